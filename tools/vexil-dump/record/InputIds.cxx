/*
 * Gives an input with secrets a keyed hash under a key kept on disk for the user. UseUserKey takes
 * the path from UserKeyFile, opens the key and, only when there is none, has MakeKey put one there
 * and opens it again. A key just made is thus read and checked the same way as an old one. The
 * bytes reach fKey once every check has passed, and Hmac reads them from there, so UseUserKey has
 * to come first.
 */
#include "record/InputIds.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "record/Manifest.h"

namespace fs = std::filesystem;

namespace vexildump {

namespace {

constexpr std::size_t kKeyBytes = 32;

// write may take fewer bytes than offered, so done moves on by what was taken: with 20 of 32 bytes
// written, the next call offers the last 12.
bool WriteAll(int fd, const std::string& bytes)
{
   std::size_t done = 0;
   while (done < bytes.size()) {
      const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += static_cast<std::size_t>(wrote);
   }
   return true;
}

// A new key, written whole under a name of this process's own and linked
// to its name: the shards starting together into one folder all end up
// with the one that was linked first.
std::string MakeKey(const fs::path& path)
{
   // The returned text is the failure; an empty one means that path now names a key, this
   // process's or another's.
   std::string key(kKeyBytes, '\0');
   for (std::size_t got = 0; got < key.size();) {
      const ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::string("no random bytes: ") + std::strerror(errno);
      got += static_cast<std::size_t>(n);
   }
   const fs::path staged = path.string() + "." + std::to_string(getpid()) + ".new";
   unlink(staged.c_str()); // left by a process of this number that was killed
   // The mode is set as the file is created, so the key is at no moment readable by others.
   const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
   if (fd < 0) return std::strerror(errno);
   const bool written = WriteAll(fd, key) && fsync(fd) == 0;
   // close and unlink below may change errno, so each failure's reason is kept before they run.
   const int writeError = errno;
   close(fd);
   // link fails on a name that exists, where rename would replace a key that another process may
   // already have used. EEXIST therefore counts as success.
   const bool linked = written && (link(staged.c_str(), path.c_str()) == 0 || errno == EEXIST);
   const int linkError = errno;
   unlink(staged.c_str());
   if (!written) return std::strerror(writeError);
   return linked ? "" : std::strerror(linkError);
}

} // namespace

bool HasSecrets(const std::string& input) { return ShownInput(input) != input; }

fs::path InputIds::UserKeyFile()
{
   const char* state = std::getenv("XDG_STATE_HOME");
   // A relative XDG_STATE_HOME is passed over as if unset, so the key never depends on the current
   // folder through it.
   if (state && *state == '/') return fs::path(state) / "vexil-dump" / "input-key";
   const char* home = std::getenv("HOME");
   if (home && *home) return fs::path(home) / ".local" / "state" / "vexil-dump" / "input-key";
   return {};
}

bool InputIds::UseUserKey(std::string& error)
{
   const fs::path path = UserKeyFile();
   if (path.empty()) {
      error = "cannot keep the key of inputs with secrets: neither XDG_STATE_HOME nor HOME is set";
      return false;
   }
   // Never blocked by a FIFO of that name.
   constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
   int fd = open(path.c_str(), kReadFlags);
   // Only a missing file leads to a new key. Any other failure, such as ELOOP for a symbolic link,
   // is reported below and leaves what is there alone.
   if (fd < 0 && errno == ENOENT) {
      std::error_code ec;
      fs::create_directories(path.parent_path().parent_path(), ec);
      // Its own folder is the user's alone (mkdir does nothing to one already there).
      if (mkdir(path.parent_path().c_str(), 0700) != 0 && errno != EEXIST) ec.assign(errno, std::generic_category());
      if (std::string made = ec ? ec.message() : MakeKey(path); !made.empty()) {
         error = "cannot make the key " + path.string() + ": " + made;
         return false;
      }
      // Read back instead of taken from MakeKey, as the key that was linked may be another
      // process's.
      fd = open(path.c_str(), kReadFlags);
   }
   if (fd < 0) {
      error = "cannot read the key " + path.string() + ": " + std::strerror(errno);
      return false;
   }
   struct stat status {};
   if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      close(fd);
      error = "cannot read the key " + path.string() + ": not a regular file";
      return false;
   }
   // One byte more than a key, so that a longer file is noticed: one of 40 bytes reads as 33, not
   // 32.
   std::string key(kKeyBytes + 1, '\0');
   ssize_t got = 0;
   do got = read(fd, key.data(), key.size());
   while (got < 0 && errno == EINTR);
   const int readError = errno;
   close(fd);
   if (got != static_cast<ssize_t>(kKeyBytes)) {
      error = "cannot read the key " + path.string() + ": " +
              (got < 0 ? std::strerror(readError) : "it is not " + std::to_string(kKeyBytes) + " bytes long");
      return false;
   }
   key.resize(kKeyBytes);
   fKey = key;
   return true;
}

std::string InputIds::Hmac(const std::string& input) const
{
   unsigned char digest[EVP_MAX_MD_SIZE];
   unsigned int length = 0;
   HMAC(EVP_sha256(), fKey.data(), static_cast<int>(fKey.size()), reinterpret_cast<const unsigned char*>(input.data()),
        input.size(), digest, &length);
   return Hex(std::string(reinterpret_cast<const char*>(digest), length));
}

} // namespace vexildump
