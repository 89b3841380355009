#include "record/OutputFolder.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/Console.h"
#include "output/DocumentEncoding.h"
#include "output/DocumentOutput.h"
#include "record/InputIds.h"
#include "record/RecordChecks.h"

namespace fs = std::filesystem;

namespace vexildump {

namespace {

// Times a lock is taken again on the file its last holder removed meanwhile.
constexpr int kRetakes = 8;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

bool IsRecordFile(const std::string& name)
{
   static const std::regex record(R"(index(\.[0-9]+)?\.json|index\.html|viewer\.html|\.vexil-dump(\.[0-9]+)?\.lock|)"
                                  R"(\.vexil-dump\.shards|\.vexil-dump\.key|\.vexil-dump-write-check)");
   return std::regex_match(name, record) || IsTemporaryName(name);
}

std::string ParseShard(const std::string& text, Shard& shard)
{
   static const std::regex form("([0-9]{1,9})/([0-9]{1,9})");
   std::smatch parts;
   if (!std::regex_match(text, parts, form)) return "a shard is K/N, K from 0 to N-1: " + text;
   shard.index = static_cast<unsigned>(std::stoul(parts[1]));
   shard.count = static_cast<unsigned>(std::stoul(parts[2]));
   if (shard.count == 0 || shard.index >= shard.count) return "a shard is K/N, K from 0 to N-1: " + text;
   return "";
}

bool FolderLock::Open(std::string& error)
{
   fFd = open(fPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
   if (fFd < 0) {
      error =
         "cannot open " + fPath.string() + ": " + (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
      return false;
   }
   struct stat status {};
   if (fstat(fFd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
      error = "cannot use " + fPath.string() +
              " as the folder's lock: " + (S_ISREG(status.st_mode) ? "it has other links" : "not a regular file");
      close(fFd);
      fFd = -1;
      return false;
   }
   return true;
}

bool FolderLock::Take(const fs::path& path, bool exclusive, std::string& error, bool removeWhenDone)
{
   fPath = path;
   for (int retake = 0;; ++retake) {
      if (!Open(error)) return false;
      if (flock(fFd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
         const int reason = errno;
         // A file system without locks (some cluster mounts) still takes a
         // batch, as before there was a lock, with a word of warning.
         if (reason == ENOLCK || reason == ENOSYS || reason == EOPNOTSUPP || reason == EINVAL) {
            console::Warning(path.string() + " cannot be locked (" + std::strerror(reason) +
                             "): a second run into the folder would not be refused");
            return true;
         }
         char holder[256] = {};
         const ssize_t got = pread(fFd, holder, sizeof holder - 1, 0);
         std::string who = got > 0 ? std::string(holder, static_cast<std::size_t>(got)) : "";
         who = who.substr(0, who.find('\n'));
         error = reason == EWOULDBLOCK ? "another vexil-dump writes there" + (who.empty() ? "" : " (" + who + ")")
                                       : std::string(std::strerror(reason));
         return false;
      }
      // Held, but on the file that was there when it was opened: the last
      // holder may have removed it since, and another process locked the new one.
      struct stat held {
      }, named{};
      if (fstat(fFd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named)) break;
      close(fFd);
      fFd = -1;
      if (retake == kRetakes) {
         error = "cannot lock " + path.string() + ": another process keeps removing it";
         return false;
      }
   }
   fRemoveWhenDone = removeWhenDone && exclusive;
   char host[256] = {};
   gethostname(host, sizeof host - 1);
   const std::string holder = "process " + std::to_string(getpid()) + " on " + host + "\n";
   // A regular file of one link in the folder, held: only the lock's own bytes change.
   if (ftruncate(fFd, 0) == 0 && pwrite(fFd, holder.data(), holder.size(), 0) < 0) {
      // Who holds it is only for the message of a refused run.
   }
   return true;
}

int HoldingFolder(const std::string& folderName, const std::function<int()>& convert)
{
   const fs::path folder = folderName;
   std::error_code ec;
   const bool made = fs::create_directories(folder, ec);
   // No folder to hold: convert says why it cannot write there.
   if (ec || !fs::is_directory(folder, ec)) return convert();
   int status = kExitFailure;
   {
      FolderLock lock;
      std::string error;
      if (lock.Take(folder / FolderLock::FolderFile(), true, error, true))
         status = convert();
      else
         console::Error("cannot convert into " + folder.string() + ": " + error + "; nothing converted");
   }
   if (made) fs::remove(folder, ec); // only when empty
   return status;
}

FolderLock::~FolderLock()
{
   if (fFd < 0) return;
   // Removed while held, so whoever opened it meanwhile sees it gone and takes the next.
   if (fRemoveWhenDone) unlink(fPath.c_str());
   close(fFd);
}

namespace {

// The hash of the file as it lies in the folder, for the restart's check; a
// document streamed to a FIFO or a device is recorded as such, without one.
// False for a file that is not there to be read.
bool HashInto(const fs::path& path, DocumentRecord& entry)
{
   FileDigest digest;
   const FileKind kind = DigestRegularFile(path, digest, false);
   if (kind == FileKind::kRegular) {
      entry.xxh3 = digest.xxh3;
      entry.bytes = digest.bytes;
      return true;
   }
   entry.sha256.clear();
   entry.streamedTo = StreamedToName(kind);
   return !entry.streamedTo.empty();
}

} // namespace

EventRecord RecordOf(const std::string& input, const std::string& inputHmac, const ConversionOutcome& outcome,
                     const fs::path& outputFolder, const std::string& prefix, const std::vector<std::string>& only,
                     bool hashFiles)
{
   EventRecord record = vexil::ConvertedRecordOf(input, outcome.report.runInfo, outcome.report.documents,
                                                 outcome.report.thumbnail, prefix);
   record.only = only;
   record.inputHmac = inputHmac;
   record.converted = outcome.converted;
   record.error = outcome.error;
   if (hashFiles) {
      std::vector<DocumentRecord> kept;
      for (DocumentRecord& entry : record.documents)
         if (HashInto(outputFolder / entry.file, entry)) kept.push_back(std::move(entry));
      record.documents = std::move(kept);
   }
   return record;
}

} // namespace vexildump
