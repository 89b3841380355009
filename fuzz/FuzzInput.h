// The fuzz input as a file: rootio opens files by name, so each input is
// written into one in-memory file of this process, reached through /proc.
#ifndef VEXIL_FUZZ_FUZZINPUT_H
#define VEXIL_FUZZ_FUZZINPUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vexilfuzz {

class InputFile {
public:
   InputFile()
   {
      fFd = memfd_create("vexil-fuzz-input", MFD_CLOEXEC);
      if (fFd < 0) {
         std::perror("memfd_create");
         std::abort();
      }
      fPath = "/proc/self/fd/" + std::to_string(fFd);
   }
   ~InputFile() { ::close(fFd); }
   InputFile(const InputFile&) = delete;
   InputFile& operator=(const InputFile&) = delete;

   // Replaces the file's content with the input; returns its path.
   const char* hold(const uint8_t* data, size_t size)
   {
      if (::ftruncate(fFd, 0) != 0) std::abort();
      size_t done = 0;
      while (done < size) {
         const ssize_t n = ::pwrite(fFd, data + done, size - done, static_cast<off_t>(done));
         if (n <= 0) std::abort();
         done += static_cast<size_t>(n);
      }
      return fPath.c_str();
   }

private:
   int fFd = -1;
   std::string fPath;
};

} // namespace vexilfuzz

#endif
