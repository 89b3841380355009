// Fuzz target: any bytes as a batch's record (index.json) in an empty output
// folder: loaded, saved and loaded again (which must read back), each event
// put through the restart's and the merge's checks, and the gallery's data
// taken from it. A record is anyone's file: it may be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "gallery/Gallery.h"
#include "record/Manifest.h"
#include "record/RecordChecks.h"

namespace fs = std::filesystem;

namespace {

// A folder of this process's own under TMPDIR, removed at its exit.
const fs::path& Folder()
{
   static const struct Owned {
      fs::path path;
      Owned()
      {
         const char* tmp = std::getenv("TMPDIR");
         std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexil-fuzz-manifest-XXXXXX";
         if (!mkdtemp(pattern.data())) std::abort();
         path = pattern;
      }
      ~Owned()
      {
         std::error_code ec;
         fs::remove_all(path, ec);
      }
   } folder;
   return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   const std::string text(reinterpret_cast<const char*>(data), size);
   const fs::path record = Folder() / "index.json";
   std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
   vexildump::Manifest manifest;
   std::string error;
   if (manifest.Load(record, error)) {
      for (const auto& [key, event] : manifest.Events()) {
         (void)vexildump::IsComplete(event, event.inputHmac, Folder(), vexildump::Encoding::kIdentity, true, {});
         (void)vexildump::MergedEventFault(event, Folder());
      }
      const fs::path again = Folder() / "index.0.json";
      if (!manifest.Save(again, true, error)) std::abort();
      vexildump::Manifest loaded;
      if (!loaded.Load(again, error) || loaded.Events().size() != manifest.Events().size()) std::abort();
   }
   try {
      (void)vexildump::GalleryPage(vexildump::GalleryData(nlohmann::json::parse(text), "fuzz", Folder()));
   } catch (const std::exception&) {
      // Not a record the page can show: refused.
   }
   return 0;
}
