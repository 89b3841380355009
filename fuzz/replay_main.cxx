// Runs a fuzz target's entry point over saved inputs (files, or every file
// of a directory), so that inputs which once crashed stay tested without
// libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the fuzz target that this main is linked with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void replay(const std::filesystem::path& path)
{
   std::ifstream in(path, std::ios::binary);
   // The extra parentheses keep this from being parsed as a function declaration.
   const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   std::printf("replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
   // Flushed before the call, so the input's name is already out if the target crashes the
   // process.
   std::fflush(stdout);
   LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
   int replayed = 0;
   for (int i = 1; i < argc; ++i) {
      const std::filesystem::path arg = argv[i];
      if (std::filesystem::is_directory(arg)) {
         std::vector<std::filesystem::path> files;
         for (const auto& entry : std::filesystem::directory_iterator(arg))
            if (entry.is_regular_file()) files.push_back(entry.path());
         // Directory iteration has no specified order; sorting by path makes runs repeatable.
         // Subdirectories are not entered.
         std::sort(files.begin(), files.end());
         for (const auto& f : files) replay(f);
         replayed += static_cast<int>(files.size());
      } else if (std::filesystem::is_regular_file(arg)) {
         replay(arg);
         ++replayed;
      } else {
         // Stops at the first argument that is neither; inputs named before it have already run.
         std::fprintf(stderr, "no such input: %s\n", argv[i]);
         return 1;
      }
   }
   std::printf("%d inputs replayed\n", replayed);
   return 0;
}
