#include "file/ByteSource.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rootio {

namespace {

// A URL's scheme is of either case (HTTP://, Root://), as URLs are.
bool startsWith(const std::string& s, const char* prefix)
{
   const std::size_t length = std::strlen(prefix);
   return s.size() >= length && strncasecmp(s.c_str(), prefix, length) == 0;
}
bool isXrootdName(const std::string& name) { return startsWith(name, "root://") || startsWith(name, "xroot://"); }
bool isHttpName(const std::string& name) { return startsWith(name, "http://") || startsWith(name, "https://"); }

// The name with its scheme in lower case, as the network libraries take it.
std::string withLowerCaseScheme(std::string name)
{
   const std::size_t end = name.find("://");
   for (std::size_t i = 0; i < end; ++i) name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
   return name;
}

// Owns its descriptor from construction to destruction. The size is taken once at opening, so
// growth of the file afterwards does not show in size().
class LocalSource : public ByteSource {
public:
   explicit LocalSource(const std::string& path) : fName(path)
   {
      fFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fFd < 0) throw IOError("", errno);
      struct stat st {};
      // size() and reads by offset rely on a regular file, so folders and pipes are refused. A
      // constructor that throws does not run the destructor, hence the close here.
      if (::fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode)) {
         ::close(fFd);
         throw IOError("not a regular file");
      }
      fSize = static_cast<uint64_t>(st.st_size);
   }
   ~LocalSource() override { ::close(fFd); }

   const std::string& name() const override { return fName; }
   uint64_t size() const override { return fSize; }
   bool remote() const override { return false; }

   using ByteSource::read;
   void read(const ByteRange* ranges, size_t count) override
   {
      for (size_t i = 0; i < count; ++i) {
         const ByteRange& r = ranges[i];
         size_t done = 0;
         while (done < r.size) {
            // pread may deliver less than asked: with 100 bytes wanted and 60 received, the next
            // turn asks for 40 at offset + 60.
            const ssize_t got = ::pread(fFd, r.out + done, r.size - done, static_cast<off_t>(r.offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw IOError("read failed", errno);
            // The file ended inside the range; without this throw the loop would repeat forever.
            if (got == 0) throw IOError("read failed: end of file");
            done += static_cast<size_t>(got);
         }
         // Counts one call for each completed range, however many preads it took.
         ++readCalls;
         bytesRead += r.size;
      }
   }

private:
   std::string fName;
   int fFd = -1;
   uint64_t fSize = 0;
};

} // namespace

bool isRemoteName(const std::string& name) { return isXrootdName(name) || isHttpName(name); }

std::unique_ptr<ByteSource> openByteSource(const std::string& name)
{
   // A wrong VEXIL_NET_TIMEOUT or VEXIL_NET_WHOLE_FILE_BYTES is refused before any request is made.
   if (isXrootdName(name) || isHttpName(name)) {
      networkTimeoutSeconds();
      wholeFileBytes();
   }
   if (isXrootdName(name)) return openXrootdSource(withLowerCaseScheme(name));
   if (isHttpName(name)) return openHttpSource(withLowerCaseScheme(name));
   return openLocalSource(startsWith(name, "file://") ? name.substr(7) : name);
}

std::unique_ptr<ByteSource> openLocalSource(const std::string& path) { return std::make_unique<LocalSource>(path); }

namespace {

// A remote source's module, loaded at the first name of its kind: XRootD's
// client and libcurl bring dozens of libraries that a process reading
// local files alone need not load.
class SourceModule {
public:
   SourceModule(const char* file, const char* entry)
   {
      // The module lies in the folder rootio/ beside this library, in the build and when installed.
      Dl_info self{};
      if (!dladdr(reinterpret_cast<void*>(&openLocalSource), &self) || !self.dli_fname) {
         fFailure = "this library's folder is unknown";
         return;
      }
      std::string path = self.dli_fname;
      path = path.substr(0, path.rfind('/') + 1) + "rootio/" + file;
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
         fFailure = dlerror();
         return;
      }
      fOpen = reinterpret_cast<Open>(dlsym(module, entry));
      if (!fOpen) fFailure = std::string(file) + " has no " + entry;
   }

   // what: the protocol, for the message when the module cannot be had.
   std::unique_ptr<ByteSource> open(const char* what, const std::string& url) const
   {
      if (!fOpen) throw IOError(std::string("this rootio cannot read ") + what + ": " + fFailure);
      // The module returns a raw pointer, and the caller owns the source from here on.
      return std::unique_ptr<ByteSource>(fOpen(url));
   }

private:
   using Open = ByteSource* (*)(const std::string&);
   Open fOpen = nullptr;
   std::string fFailure;
};

} // namespace

std::unique_ptr<ByteSource> openXrootdSource(const std::string& url)
{
   // A local static is built once, even when threads arrive together, so the module is loaded at
   // the first call only.
   static const SourceModule module("librootio-xrootd.so", "rootioOpenXrootdSource");
   return module.open("XRootD", url);
}

std::unique_ptr<ByteSource> openHttpSource(const std::string& url)
{
   static const SourceModule module("librootio-http.so", "rootioOpenHttpSource");
   return module.open("HTTP", url);
}

int networkTimeoutSeconds()
{
   constexpr int kDefault = 60;
   const char* text = std::getenv("VEXIL_NET_TIMEOUT");
   if (!text || !*text) return kDefault;
   char* end = nullptr;
   // strtol reports overflow through errno and leaves it alone on success, so an old value must be
   // cleared.
   errno = 0;
   const long seconds = std::strtol(text, &end, 10);
   // XRootD takes its timeouts as 16-bit seconds.
   if (end == text || *end != '\0' || errno == ERANGE || seconds <= 0 || seconds > 65535)
      throw IOError("VEXIL_NET_TIMEOUT is \"" + std::string(text) +
                    "\": it takes a whole number of seconds from 1 to 65535");
   return static_cast<int>(seconds);
}

uint64_t wholeFileBytes()
{
   constexpr uint64_t kDefault = 1 << 20;
   const char* text = std::getenv("VEXIL_NET_WHOLE_FILE_BYTES");
   if (!text || !*text) return kDefault;
   char* end = nullptr;
   errno = 0;
   const unsigned long long bytes = std::strtoull(text, &end, 10);
   // strtoull accepts a minus sign and wraps the value, turning "-1" into the largest number;
   // requiring a leading digit refuses that.
   if (end == text || *end != '\0' || errno == ERANGE || *text < '0' || *text > '9')
      throw IOError("VEXIL_NET_WHOLE_FILE_BYTES is \"" + std::string(text) + "\": it takes a whole number of bytes");
   return bytes;
}

uint64_t openingRequestBytes()
{
   // Within what any server takes as a range's end, and what a request's
   // deadline can count.
   constexpr uint64_t kLargest = uint64_t(1) << 40;
   // The default setting gives 1 MiB, a setting of 0 gives kOpeningHeadBytes, and anything above 1
   // TiB is cut to 1 TiB.
   return std::min(std::max<uint64_t>(wholeFileBytes(), kOpeningHeadBytes), kLargest);
}

std::string timeoutMessage()
{
   return "the server did not answer within " + std::to_string(networkTimeoutSeconds()) + " s (VEXIL_NET_TIMEOUT)";
}

std::string withoutCredentials(const std::string& url)
{
   const size_t scheme = url.find("://");
   if (scheme == std::string::npos) return url;
   const size_t hostStart = scheme + 3;
   // The authority ends where the path, the query or the fragment starts.
   const size_t authorityEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
   // Searches backwards from the authority's last character, so a user part that itself contains
   // '@' is removed whole.
   const size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
   std::string out = url;
   // Query strings carry tokens and signatures.
   const size_t query = out.find('?', authorityEnd);
   // The query is cut first, because erasing the user part would shift the index found for it.
   // After the scheme, "u:p@host/a?k=v" becomes "host/a".
   if (query != std::string::npos) out.resize(query);
   if (at != std::string::npos && at >= hostStart && at < authorityEnd) out.erase(hostStart, at + 1 - hostStart);
   return out;
}

} // namespace rootio
