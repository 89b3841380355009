#include "record/OutputFolder.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "console/Console.h"
#include "output/DocumentEncoding.h"
#include "record/InputIds.h"
#include "record/RecordChecks.h"

namespace fs = std::filesystem;

namespace vexildump {

bool IsUrl(const std::string& input) { return input.find("://") != std::string::npos; }

std::string EventName(const std::string& input)
{
   std::string path = input;
   if (IsUrl(input)) {
      path = input.substr(input.find("://") + 3);
      path = path.substr(0, path.find_first_of("?#"));
      const auto slash = path.find('/');
      path = slash == std::string::npos ? "" : path.substr(slash);
   }
   while (!path.empty() && path.back() == '/') path.pop_back();
   std::string name = path.substr(path.find_last_of('/') + 1);
   const std::string extension = ".root";
   if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      name.erase(name.size() - extension.size());
   return name;
}

bool IsRecordFile(const std::string& name)
{
   static const std::regex record(
      R"(index(\.[0-9]+)?\.json|index\.html|viewer\.html|\.vexil-dump(\.[0-9]+)?\.lock|\.vexil-dump\.shards|\.vexil-dump\.key)");
   return std::regex_match(name, record);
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

bool FolderLock::Take(const fs::path& path, bool exclusive, std::string& error)
{
   fFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
   if (fFd < 0) {
      error = "cannot open " + path.string() + ": " + std::strerror(errno);
      return false;
   }
   if (flock(fFd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      const int reason = errno;
      // A file system without locks (some cluster mounts) still takes a
      // batch, as before there was a lock, with a word of warning.
      if (reason == ENOLCK || reason == ENOSYS || reason == EOPNOTSUPP || reason == EINVAL) {
         console::Warning("" + path.string() + " cannot be locked (" + std::strerror(reason) +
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
   char host[256] = {};
   gethostname(host, sizeof host - 1);
   const std::string holder = "process " + std::to_string(getpid()) + " on " + host + "\n";
   if (ftruncate(fFd, 0) == 0 && pwrite(fFd, holder.data(), holder.size(), 0) < 0) {
      // Who holds it is only for the message of a refused run.
   }
   return true;
}

FolderLock::~FolderLock()
{
   if (fFd >= 0) close(fFd);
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
   EventRecord record;
   record.only = only;
   record.runInfo = outcome.report.runInfo;
   record.input = ShownInput(input);
   record.inputHmac = inputHmac;
   record.name = EventName(input);
   record.converted = outcome.converted;
   record.error = outcome.error;
   for (const ReportedDocument& document : outcome.report.documents) {
      DocumentRecord entry{prefix + document.file, document.bytes,     document.encoding,
                           document.plainBytes,    document.plainXxh3, "",
                           document.sha256,        document.counts,    ""};
      if (hashFiles && !HashInto(outputFolder / entry.file, entry)) continue;
      record.documents.push_back(entry);
   }
   if (const auto& thumbnail = outcome.report.thumbnail)
      record.thumbnail = FileRecord{prefix + thumbnail->file, thumbnail->bytes, thumbnail->sha256};
   return record;
}

EventRecord ConvertedRecordOf(const std::string& input, const std::vector<std::pair<std::string, int> >& runInfo,
                              const std::vector<ReportedDocument>& documents,
                              const std::optional<ReportedFile>& thumbnail, const std::vector<std::string>& only)
{
   ConversionOutcome outcome;
   outcome.converted = true;
   for (const auto& [name, value] : runInfo) outcome.report.runInfo[name] = value;
   outcome.report.documents = documents;
   outcome.report.thumbnail = thumbnail;
   return RecordOf(input, "", outcome, "", "", only, false);
}

} // namespace vexildump
