/*
 * Opens a file for reading or for writing according to its option, and takes down everything that
 * hangs on it when it closes. A successful open sets either the reader or the writer, and the
 * other accessors choose their answer by which one is there. A failed open reports an Error and
 * leaves the object a zombie, which Open turns into nullptr. Close empties the directories first,
 * then completes the writer, and drops the reader last.
 */
#include "TFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "RootioUrls.h"
#include "TError.h"
#include "TTree.h"
#include "api/DirectoryState.h"
#include "api/FileState.h"
#include "file/FileWriter.h"
#include "tree/Internals.h"
#include "tree/TreeWriter.h"

namespace rootio {
// Defined here because the header only declares FileWriter, and unique_ptr needs the complete type
// to delete it.
FileState::~FileState() = default;
} // namespace rootio

namespace {

std::string upper(const char* s)
{
   std::string out = s ? s : "";
   // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
   // char above 127 can have.
   for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
   return out;
}

bool exists(const std::string& path)
{
   struct stat st {};
   // Any failure of stat counts as absent, and a directory counts as existing.
   return ::stat(path.c_str(), &st) == 0;
}

// The file's class layouts, read when it opens as ROOT reads them, so that
// the first tree a file gives costs no more than the others.
void readLayouts(rootio::FileState& s)
{
   const rootio::FileHeader& h = s.reader->header();
   if (h.seekInfo <= 0) return;
   try {
      std::vector<uint8_t> payload;
      const rootio::KeyHeader info = s.reader->readRecord(h.seekInfo, static_cast<uint64_t>(h.nbytesInfo), payload);
      s.layouts = rootio::readStreamerInfos(payload.data(), payload.size(), static_cast<size_t>(info.keylen));
   } catch (const rootio::FileError& e) {
      // Not fatal: the file still opens, with layouts left empty because they are assigned only
      // after a complete read.
      Warning("TFile::ReadStreamerInfo", "%s: the class layouts cannot be read (%s); using rootio's own",
              s.path.c_str(), e.what());
   }
}

} // namespace

TFile::TFile(const char* fname, Option_t* option, const char* ftitle, Int_t compress)
   : TDirectoryFile(fname ? fname : "", ftitle ? ftitle : ""), fState(std::make_unique<rootio::FileState>())
{
   const std::string given = fname ? fname : "";
   // Messages and the directory's path show a URL without its user, password
   // and query, also one of a scheme that no source reads (HTTP:// is read).
   fState->path = rootio::withoutCredentials(given);
   State().file = this;
   State().path = fState->path + ":/";
   fState->compression = compress;
   // Case does not matter ("recreate" works), and a null option becomes the empty mode, which
   // reads.
   const std::string mode = upper(option);
   const std::string& path = fState->path;

   const bool remote = rootio::isRemoteName(given);

   if (mode.empty() || mode == "READ") {
      // Only local names are checked beforehand; a remote file that is missing shows up as an
      // exception from the opening below.
      if (!remote && !exists(given)) {
         Error("TFile::TFile", "file %s does not exist", path.c_str());
         return;
      }
      try {
         fState->reader = std::make_unique<rootio::FileReader>(rootio::openByteSource(fname));
         // When reading, the file's own setting replaces the compress argument.
         fState->compression = fState->reader->header().compress;
      } catch (const rootio::IOError& e) {
         if (remote)
            Error("TFile::TFile", "cannot open %s: %s", path.c_str(), e.what());
         else
            Error("TFile::Init", "%s is not a readable ROOT file: %s", path.c_str(), e.what());
         return;
      } catch (const rootio::FormatError& e) {
         Error("TFile::Init", "%s is not a readable ROOT file: %s", path.c_str(), e.what());
         return;
      }
      readLayouts(*fState);
      State().keys = fState->reader->keys();
      State().seekKeys = fState->reader->topDirectory().seekKeys;
      fZombie = kFALSE;
      return;
   }
   if (remote) {
      Error("TFile::TFile", "%s: rootio writes local files only", path.c_str());
      return;
   }
   if (mode == "RECREATE" || mode == "NEW" || mode == "CREATE") {
      if (mode != "RECREATE" && exists(given)) {
         Error("TFile::TFile", "file %s already exists", path.c_str());
         return;
      }
      try {
         fState->writer = std::make_unique<rootio::FileWriter>(given, GetName(), GetTitle(), compress);
      } catch (const rootio::FileError& e) {
         Error("TFile::TFile", "file %s can not be opened for writing: %s", path.c_str(), e.what());
         return;
      }
      fZombie = kFALSE;
      // Makes the new file current, so that trees created next attach to it. Opening for reading
      // leaves gDirectory as it was.
      cd();
      return;
   }
   Error("TFile::TFile", "option %s is not supported for file %s", option, path.c_str());
}

TFile* TFile::Open(const char* fname, Option_t* option, const char* ftitle, Int_t compress)
{
   auto* file = new TFile(fname, option, ftitle, compress);
   if (file->IsZombie()) {
      delete file;
      return nullptr;
   }
   return file;
}

TFile::~TFile() { Close(); }

// After Close both pointers are null, so this is false although fZombie stays false.
Bool_t TFile::IsOpen() const { return !fZombie && (fState->reader || fState->writer); }
Int_t TFile::GetCompressionSettings() const { return fState->compression; }

Long64_t TFile::GetSize() const
{
   if (fState->reader) return static_cast<Long64_t>(fState->reader->size());
   if (fState->writer) return static_cast<Long64_t>(fState->writer->end());
   return 0;
}

Long64_t TFile::GetBytesRead() const
{
   return fState->reader ? static_cast<Long64_t>(fState->reader->source().bytesRead) : 0;
}

Int_t TFile::GetReadCalls() const
{
   return fState->reader ? static_cast<Int_t>(fState->reader->source().readCalls) : 0;
}

Int_t TFile::GetVersion() const
{
   return fState->reader ? fState->reader->header().rootVersion() : rootio::FileWriter::kVersion;
}

namespace {

// Deletes what dir and its subdirectories hold, as ROOT does when their file
// closes: what was not written is lost.
void closeDirectory(TDirectoryFile& dir)
{
   rootio::DirectoryState& s = dir.State();
   // Subdirectories are emptied first, while this directory still owns them; they are destroyed
   // further down.
   for (auto& [id, sub] : s.subdirectories) closeDirectory(*sub);
   std::vector<TTree*> written;
   // The loop runs over a local list, so nothing that deleting a tree does to treesWritten can
   // disturb it.
   written.swap(s.treesWritten);
   for (TTree* tree : written) {
      rootio::detachFromDirectory(*tree);
      delete tree;
   }
   for (auto& [id, tree] : s.trees) rootio::detachFromDirectory(*tree);
   s.trees.clear();
   // These are plain pointers to trees and subdirectories, so they must not outlive them.
   s.current.clear();
   s.keys.clear();
   // The list does not own its keys, so it is emptied before keyObjects deletes them.
   s.keyList.Clear();
   s.keyObjects.clear();
   s.subdirectories.clear();
   if (gDirectory == &dir) gDirectory = nullptr;
}

} // namespace

void TFile::Close(Option_t*)
{
   rootio::FileState& s = *fState;
   // Goes first, so that the trees are deleted while the reader or writer still exists.
   closeDirectory(*this);
   if (s.writer) {
      try {
         s.writer->close(rootio::streamerInfosFor(s.writer->classesUsed()));
      } catch (const rootio::FileError& e) {
         // Reported rather than thrown, since the destructor also comes through here. The writer
         // is dropped either way, so a second Close does not try again.
         Error("TFile::Close", "file %s could not be completed: %s", s.path.c_str(), e.what());
      }
      s.writer.reset();
   }
   s.reader.reset();
}
