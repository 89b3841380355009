/*
 * Resolves a name to one of four kinds of target, then opens an output that either writes straight
 * to a descriptor or stages the document in a temporary file. Bytes collect in a DescriptorBuffer,
 * which sends them to whichever descriptor Open chose. Commit flushes that buffer and then, for a
 * staged document, renames the temporary file onto the target or copies it in. The temporary file
 * stays registered until Commit or Abandon settles it, so a stopping signal can remove it too.
 */
#include "output/DocumentOutput.h"
#include "output/Signals.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vexildump {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
constexpr int kMaxSymlinkHops = 40; // as the kernel allows before ELOOP

std::string Reason(int error) { return std::strerror(error); }

// The descriptor a name stands for: /dev/stdout, /dev/stderr, /dev/fd/N and
// /proc/self/fd/N name an open descriptor rather than a file; -1 otherwise.
int DescriptorNamed(const std::string& name)
{
   // Names are matched as text, before any lstat: on Linux these are symlinks themselves, and
   // following them would lose the fact that an open descriptor is meant.
   if (name == "/dev/stdout") return STDOUT_FILENO;
   if (name == "/dev/stderr") return STDERR_FILENO;
   for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      const std::size_t length = std::strlen(prefix);
      // At most nine digits are taken, so the sum below stays within an int: 999999999 is the
      // largest. "/dev/fd/" with nothing after it is no descriptor name either.
      if (name.compare(0, length, prefix) != 0 || name.size() == length || name.size() > length + 9) continue;
      int fd = 0;
      for (std::size_t i = length; i < name.size(); ++i) {
         if (name[i] < '0' || name[i] > '9') return -1;
         // For "/dev/fd/12", fd goes 0, 1, 12; a character that is no digit, as in "/dev/fd/1x",
         // makes the whole an ordinary name.
         fd = fd * 10 + (name[i] - '0');
      }
      return fd;
   }
   return -1;
}

// "out.json" gives ".", since an empty folder could not be passed to pathconf or joined to a
// temporary name; "a/out.json" gives "a".
std::string FolderOf(const std::string& path)
{
   const fs::path folder = fs::path(path).parent_path();
   return folder.empty() ? std::string(".") : folder.string();
}

// What a name leads to once its symlinks are followed.
struct Resolved {
   // status is filled only for targets that exist, fd only for kDescriptor; Open reads each only
   // in the cases that have it.
   enum class Kind { kNew, kRegular, kDescriptor, kOther } kind;
   std::string path;
   struct stat status {};
   int fd = -1;
};

bool Resolve(const std::string& name, Resolved& resolved, std::string& error)
{
   std::string path = name;
   for (int hops = 0;; ++hops) {
      // Tested again after each link, so a symlink that leads to /proc/self/fd/1 also ends as a
      // descriptor and not as a file to replace.
      if (const int fd = DescriptorNamed(path); fd >= 0) {
         resolved = Resolved{Resolved::Kind::kDescriptor, path};
         resolved.fd = fd;
         return true;
      }
      struct stat status {};
      if (lstat(path.c_str(), &status) != 0) {
         if (errno != ENOENT) {
            error = Reason(errno);
            return false;
         }
         resolved = Resolved{Resolved::Kind::kNew, path}; // also the target of a dangling link
         return true;
      }
      if (S_ISLNK(status.st_mode)) {
         // hops counts the links already followed: forty are followed, and a forty-first gives the
         // error, which also ends a loop of links.
         if (hops == kMaxSymlinkHops) {
            error = Reason(ELOOP);
            return false;
         }
         std::vector<char> link(PATH_MAX + 1);
         const ssize_t length = readlink(path.c_str(), link.data(), link.size());
         // readlink neither terminates the text nor reports cutting it short, so a completely
         // filled buffer is taken as a name too long.
         if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
            error = Reason(length < 0 ? errno : ENAMETOOLONG);
            return false;
         }
         const fs::path target(std::string(link.data(), static_cast<std::size_t>(length)));
         // A relative target counts from the link's own folder, not the working directory:
         // /a/b/link pointing to ../c becomes /a/b/../c.
         path = target.is_absolute() ? target.string() : (fs::path(FolderOf(path)) / target).string();
         continue;
      }
      if (S_ISDIR(status.st_mode)) {
         error = "it is a directory";
         return false;
      }
      resolved = Resolved{S_ISREG(status.st_mode) ? Resolved::Kind::kRegular : Resolved::Kind::kOther, path, status};
      return true;
   }
}

// A file of the folder's own, never followed: a regular file of one link
// is written as one (its mode kept), a FIFO or a device there directly; a
// symlink, or a file of other links, is replaced.
bool ResolveFolderFile(const std::string& name, Resolved& resolved, std::string& error)
{
   struct stat status {};
   if (lstat(name.c_str(), &status) != 0 && errno != ENOENT) {
      error = Reason(errno);
      return false;
   }
   if (S_ISDIR(status.st_mode)) {
      error = "it is a directory";
      return false;
   }
   // With a second hard link, st_nlink is 2 and the file is treated as new: the rename then
   // replaces this one name, and the content under the other name stays.
   if (S_ISREG(status.st_mode) && status.st_nlink == 1)
      resolved = Resolved{Resolved::Kind::kRegular, name, status};
   else if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode) || errno == ENOENT)
      resolved = Resolved{Resolved::Kind::kNew, name};
   else
      resolved = Resolved{Resolved::Kind::kOther, name, status};
   return true;
}

} // namespace

namespace {
const std::string kTemporaryMark = ".partial-";
constexpr std::size_t kUniqueLength = 6; // the XXXXXX of mkstemp
} // namespace

std::string TemporaryNamePattern(const std::string& targetName, std::size_t maxNameLength)
{
   const std::string suffix = kTemporaryMark + std::string(kUniqueLength, 'X');
   // The 1 is for the leading dot. The suffix has 15 bytes, so a limit of 255 leaves room for 239:
   // a 300-byte name is cut to 239, and 1 + 239 + 15 is 255 again.
   const std::size_t room = maxNameLength > suffix.size() + 1 ? maxNameLength - suffix.size() - 1 : 0;
   std::size_t kept = std::min(targetName.size(), room);
   // Bytes of the form 10xxxxxx continue a character. While the first byte to be dropped is one,
   // the cut moves back, until it falls just before a character's start.
   while (kept > 0 && kept < targetName.size() && (static_cast<unsigned char>(targetName[kept]) & 0xC0) == 0x80)
      --kept; // no half of a UTF-8 character
   return "." + targetName.substr(0, kept) + suffix;
}

bool IsTemporaryName(const std::string& filename)
{
   const std::size_t tail = kTemporaryMark.size() + kUniqueLength;
   // Any six characters may follow the mark, as mkstemp chooses them; a name needs at least 16
   // bytes, the dot included.
   return filename.size() > tail && filename[0] == '.' &&
          filename.compare(filename.size() - tail, kTemporaryMark.size(), kTemporaryMark) == 0;
}

void RemoveTemporaryFiles(const std::string& folder)
{
   std::error_code ec;
   for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec))
      if (IsTemporaryName(entry->path().filename().string())) {
         // A file that cannot be removed gets its own error code, so it does not end the loop,
         // which stops on ec.
         std::error_code ignored;
         fs::remove(entry->path(), ignored);
      }
}

DescriptorBuffer::DescriptorBuffer(int fd) : fFd(fd), fBuffer(kBufferSize)
{
   setp(fBuffer.data(), fBuffer.data() + fBuffer.size());
}

bool DescriptorBuffer::WriteAll(const char* data, std::size_t size)
{
   // After one failure nothing more is written, so the output never continues past a gap.
   if (fWriteError) return false;
   while (size > 0) {
      const ssize_t written = write(fFd, data, size);
      if (written < 0) {
         if (errno == EINTR) continue;
         fWriteError = errno;
         return false;
      }
      // write may take only part of the bytes; the loop goes on with the rest, and fSent counts
      // what was taken even if a later round fails.
      data += written;
      size -= static_cast<std::size_t>(written);
      fSent += static_cast<std::size_t>(written);
   }
   return true;
}

bool DescriptorBuffer::Flush()
{
   const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
   // The put area is emptied before the write, while the bytes stay in fBuffer for WriteAll. After
   // a failure they are not tried again; with nothing pending, the earlier error is still
   // reported.
   setp(fBuffer.data(), fBuffer.data() + fBuffer.size());
   if (fWithheld) return true;
   return pending == 0 ? fWriteError == 0 : WriteAll(fBuffer.data(), pending);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c)
{
   if (!Flush()) return traits_type::eof();
   if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
   }
   return traits_type::not_eof(c);
}

std::streamsize DescriptorBuffer::xsputn(const char* data, std::streamsize size)
{
   const auto length = static_cast<std::size_t>(size);
   if (length <= static_cast<std::size_t>(epptr() - pptr())) {
      std::memcpy(pptr(), data, length);
      pbump(static_cast<int>(length));
      return size;
   }
   // What is buffered goes out first, to keep the bytes in order. A piece below 64 KiB then fits
   // the emptied buffer, so the call below recurses only once; a larger one skips the buffer.
   if (!Flush()) return 0;
   if (length < fBuffer.size()) return xsputn(data, size);
   // Withheld bytes are reported as taken, so the stream in front does not go bad.
   if (fWithheld) return size;
   return WriteAll(data, length) ? size : 0;
}

std::unique_ptr<DocumentOutput> DocumentOutput::Open(const std::string& name, std::string& error, Name kind)
{
   // Every early return below destroys this object, whose destructor closes an owned descriptor
   // and removes a file already staged.
   std::unique_ptr<DocumentOutput> output(new DocumentOutput());
   Resolved target{};
   if (kind == Name::kFolderFile) {
      if (!ResolveFolderFile(name, target, error)) return nullptr;
   } else if (name == "-") {
      target.kind = Resolved::Kind::kDescriptor;
      target.fd = STDOUT_FILENO;
   } else if (!Resolve(name, target, error)) {
      return nullptr;
   }

   switch (target.kind) {
   case Resolved::Kind::kDescriptor: {
      // Shows both that the descriptor is open and how it was opened. It belongs to the process,
      // so fOwnsFd stays false and it is not closed here.
      const int flags = fcntl(target.fd, F_GETFL);
      if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
         error = flags < 0 ? Reason(errno) : "the descriptor is open for reading only";
         return nullptr;
      }
      output->fFd = target.fd;
      break;
   }
   case Resolved::Kind::kOther:
      // The path has been resolved already, so O_NOFOLLOW refuses a symlink put there since;
      // O_NOCTTY keeps a terminal from becoming the controlling one.
      output->fFd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
      if (output->fFd < 0) {
         error = Reason(errno);
         return nullptr;
      }
      output->fOwnsFd = true;
      break;
   case Resolved::Kind::kNew: {
      if (!output->StageBeside(target.path, error)) return nullptr;
      // mkstemp makes the file private; give it the mode a new file gets.
      const mode_t mask = umask(0);
      // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
      // the new file 0644.
      umask(mask);
      fchmod(output->fFd, 0666 & ~mask);
      output->fMode = Mode::kRenamed;
      break;
   }
   case Resolved::Kind::kRegular: {
      const struct stat& status = target.status;
      // The kernel's own judgement, for the effective user: root may write a read-only file.
      if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
         error = Reason(errno) + "; it is left as it is";
         return nullptr;
      }
      std::string besideError;
      bool renamed = status.st_nlink == 1; // a rename would part the file from its other links
      if (!output->StageBeside(target.path, besideError)) {
         // A writable file in a folder this user cannot write: staged elsewhere, then copied in.
         std::error_code ec;
         const fs::path temporaryFolder = fs::temp_directory_path(ec);
         if (ec || !output->StageBeside((temporaryFolder / fs::path(target.path).filename()).string(), error)) {
            // The reason given is that of the target's own folder, not of the fallback.
            error = besideError;
            return nullptr;
         }
         renamed = false;
      }
      // Where the owner or group cannot be given to the staged file, a rename would change them,
      // so the content is copied into the existing file instead.
      if (renamed && (status.st_uid != geteuid() || status.st_gid != getegid()))
         renamed = fchown(output->fFd, status.st_uid, status.st_gid) == 0;
      if (renamed) fchmod(output->fFd, status.st_mode & 07777); // after fchown, which drops set-id bits
      output->fMode = renamed ? Mode::kRenamed : Mode::kCopiedInPlace;
      break;
   }
   }
   output->fTarget = target.path;
   output->fBuffer = std::make_unique<DescriptorBuffer>(output->fFd);
   return output;
}

bool DocumentOutput::StageBeside(const std::string& target, std::string& error)
{
   const std::string folder = FolderOf(target);
   // pathconf gives -1 when it fails or there is no limit; NAME_MAX then stands in.
   const long maxName = pathconf(folder.c_str(), _PC_NAME_MAX);
   const std::string pattern =
      (fs::path(folder) / TemporaryNamePattern(fs::path(target).filename().string(),
                                               maxName > 0 ? static_cast<std::size_t>(maxName) : NAME_MAX))
         .string();
   std::vector<char> name(pattern.begin(), pattern.end());
   name.push_back('\0');
   // The X's are replaced in place, which is why the name is a writable, terminated array; from
   // here on it holds the real name.
   const int fd = mkostemp(name.data(), O_CLOEXEC);
   if (fd < 0) {
      error = Reason(errno);
      return false;
   }
   if (!fTemporary.Register(name.data())) {
      // An unregistered file is unknown to fTemporary, so it has to be removed here.
      unlink(name.data());
      close(fd);
      error = "too many temporary files at once";
      return false;
   }
   fFd = fd;
   fOwnsFd = true;
   return true;
}

bool DocumentOutput::CopyIntoTarget(std::string& error)
{
   const SignalsHeldBack held;
   // Writing into the existing file keeps its inode, and with it the owner, the mode and the other
   // hard links.
   const int out = open(fTarget.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
   if (out < 0) {
      error = Reason(errno) + "; it is left as it is";
      return false;
   }
   // The staged descriptor stands at the end of what was written; reading starts from the
   // beginning.
   if (lseek(fFd, 0, SEEK_SET) != 0) {
      error = Reason(errno);
      close(out);
      return false;
   }
   DescriptorBuffer copy(out);
   std::vector<char> chunk(1 << 20);
   for (;;) {
      const ssize_t got = read(fFd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
         error = Reason(errno) + " (reading the staged document back); the file is now incomplete";
         close(out);
         return false;
      }
      if (got == 0) break;
      // A short count means a failed write, which copy remembers, so the Flush after the loop
      // reports it.
      if (copy.sputn(chunk.data(), got) != got) break;
   }
   const bool copied = copy.Flush();
   const int closed = close(out);
   if (!copied || closed != 0) {
      error = Reason(copied ? errno : copy.WriteError()) + "; the file is now incomplete";
      return false;
   }
   return true;
}

bool DocumentOutput::Commit(std::string& error)
{
   if (!fBuffer->Flush()) {
      error = Reason(fBuffer->WriteError());
      Abandon();
      return false;
   }
   bool delivered = true;
   // The copy reads the staged file through fFd, so it comes before the close.
   if (fMode == Mode::kCopiedInPlace) delivered = CopyIntoTarget(error);
   if (fOwnsFd) {
      const int closed = close(fFd);
      // For a copied document the staged file has served its purpose, so a failed close of it does
      // not matter.
      if (closed != 0 && delivered && fMode != Mode::kCopiedInPlace) {
         error = Reason(errno); // a late write error, as network file systems report them
         delivered = false;
      }
      fOwnsFd = false;
   }
   if (delivered && fMode == Mode::kRenamed && rename(fTemporary.Path().c_str(), fTarget.c_str()) != 0) {
      error = Reason(errno);
      delivered = false;
   }
   // After a rename the temporary name is gone and only its registration is given up; otherwise
   // the file itself goes too. For direct output there is none, and Remove does nothing.
   if (delivered && fMode == Mode::kRenamed)
      fTemporary.Forget();
   else
      fTemporary.Remove();
   fCommitted = delivered;
   return delivered;
}

// For a staged document this syncs the temporary file; the target gets its content only in Commit.
bool DocumentOutput::Sync(std::string& error)
{
   if (!fBuffer->Flush()) {
      error = Reason(fBuffer->WriteError());
      return false;
   }
   if (fsync(fFd) != 0 && errno != EINVAL) { // EINVAL: a pipe or device, which holds nothing to sync
      error = Reason(errno);
      return false;
   }
   return true;
}

// What is still buffered is dropped, not written. A second call does nothing, as the first clears
// fOwnsFd and the temporary's path.
void DocumentOutput::Abandon()
{
   if (fOwnsFd) close(fFd);
   fOwnsFd = false;
   fTemporary.Remove();
}

DocumentOutput::~DocumentOutput()
{
   if (!fCommitted) Abandon();
}

} // namespace vexildump
