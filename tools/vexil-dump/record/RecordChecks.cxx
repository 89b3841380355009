/*
 * Tells whether the files on disk still match their record, for a restart (IsComplete) and for a
 * merge (MergedEventFault). Both reach the files through OpenWithoutWaiting, which takes the kind
 * from the opened descriptor, so that what is judged is also what is read. Contents are hashed by
 * HashDescriptor in one pass. ListDigest stands apart: it gives a list of inputs one hash.
 */
#include "record/RecordChecks.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "Documents.h"
#include "record/OutputFolder.h"
#include "validation/RecordValues.h"
#include "xxhash.h"

namespace fs = std::filesystem;

namespace vexildump {

namespace {

// Whatever is left, such as a directory or a socket, is kOther.
FileKind KindOf(const struct stat& status)
{
   if (S_ISREG(status.st_mode)) return FileKind::kRegular;
   if (S_ISFIFO(status.st_mode)) return FileKind::kFifo;
   if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return FileKind::kDevice;
   return FileKind::kOther;
}

// Owns both states, so every early return of HashDescriptor frees them. The SHA-256 one stays null
// unless asked for.
struct Hashes {
   std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> xxh3{XXH3_createState(), XXH3_freeState};
   std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha256{nullptr, EVP_MD_CTX_free};
};

// Hashes from the descriptor's position to the end. After false the digest may be half filled,
// with bytes already changed, so it means something only after true.
bool HashDescriptor(int fd, FileDigest& digest, bool withSha256)
{
   Hashes hashes;
   XXH3_64bits_reset(hashes.xxh3.get());
   if (withSha256) {
      hashes.sha256.reset(EVP_MD_CTX_new());
      if (!hashes.sha256 || EVP_DigestInit_ex(hashes.sha256.get(), EVP_sha256(), nullptr) != 1) return false;
   }
   std::vector<char> buffer(1 << 16);
   digest.bytes = 0;
   ssize_t got;
   // Zero ends the loop as the end of the file, an interrupted read is tried again, and any other
   // error leaves got negative for the check below.
   while ((got = read(fd, buffer.data(), buffer.size())) > 0 || (got < 0 && errno == EINTR)) {
      if (got <= 0) continue;
      XXH3_64bits_update(hashes.xxh3.get(), buffer.data(), static_cast<std::size_t>(got));
      if (withSha256) EVP_DigestUpdate(hashes.sha256.get(), buffer.data(), static_cast<std::size_t>(got));
      // Counted from what was read, not from fstat, so the size and the hashes describe the same
      // bytes even if the file grows meanwhile.
      digest.bytes += static_cast<std::uintmax_t>(got);
   }
   if (got < 0) return false;
   digest.xxh3 = vexil::Xxh3Hex(XXH3_64bits_digest(hashes.xxh3.get()));
   if (withSha256) {
      unsigned char sum[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (EVP_DigestFinal_ex(hashes.sha256.get(), sum, &length) != 1) return false;
      digest.sha256 = Hex(std::string(reinterpret_cast<const char*>(sum), length));
   }
   return true;
}

} // namespace

namespace {

// path opened for reading and its kind; -1 when it cannot be opened.
int OpenWithoutWaiting(const fs::path& path, FileKind& kind, struct stat& status)
{
   // O_NONBLOCK: a FIFO opens at once, without a writer; its kind is then seen.
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   // ENOTDIR is missing too: a part of the path is a file, so nothing can lie below it. Other
   // failures, such as a refused permission, are kOther, since the file may well exist.
   if (fd < 0)
      kind = errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kOther;
   else
      kind = fstat(fd, &status) == 0 ? KindOf(status) : FileKind::kOther;
   return fd;
}

} // namespace

// kRegular comes back only when the file was hashed to its end; a read error makes it kOther.
// Callers can therefore go by the kind alone before they use digest. A FIFO or a device is opened
// but not read.
FileKind DigestRegularFile(const fs::path& path, FileDigest& digest, bool withSha256)
{
   FileKind kind;
   struct stat status {};
   const int fd = OpenWithoutWaiting(path, kind, status);
   if (fd < 0) return kind;
   if (kind == FileKind::kRegular && !HashDescriptor(fd, digest, withSha256)) kind = FileKind::kOther;
   close(fd);
   return kind;
}

// bytes is set for whatever could be opened, but is a document's size only when the result is
// kRegular.
FileKind RegularFileSize(const fs::path& path, std::uintmax_t& bytes)
{
   FileKind kind;
   struct stat status {};
   const int fd = OpenWithoutWaiting(path, kind, status);
   if (fd < 0) return kind;
   close(fd);
   bytes = static_cast<std::uintmax_t>(status.st_size);
   return kind;
}

// The empty string means that the document was not streamed; HashInto tells by it whether to keep
// the entry.
std::string StreamedToName(FileKind kind)
{
   if (kind == FileKind::kFifo) return "fifo";
   if (kind == FileKind::kDevice) return "device";
   return "";
}

// stat follows a symbolic link, so the identity is that of the file it leads to. A URL has none,
// nor has a path that cannot be looked up.
std::optional<InputIdentity> IdentityOf(const std::string& input)
{
   struct stat status {};
   if (IsUrl(input) || stat(input.c_str(), &status) != 0) return std::nullopt;
   // Seconds are widened before they are multiplied, so a narrower time_t cannot overflow: 2 s and
   // 5 ns give 2000000005.
   auto nanoseconds = [](const timespec& time) { return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; };
   return InputIdentity{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size),
                        nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

namespace {

// An empty list stands for all documents. A record of a and b covers a request for b, but not one
// for a and c, nor an empty one.
bool CoversTheChoice(const EventRecord& record, const std::vector<std::string>& only)
{
   if (record.only.empty()) return true;
   if (only.empty()) return false;
   for (const std::string& name : only)
      if (std::find(record.only.begin(), record.only.end(), name) == record.only.end()) return false;
   return true;
}

// Asked for now, a thumbnail is missing from an event with space points that has none.
bool LacksAThumbnail(const EventRecord& record)
{
   if (record.thumbnail) return false;
   for (const DocumentRecord& document : record.documents) {
      // The name up to its first dot, without folder or encoding: run1/hits.json.gz gives hits.
      const std::string stem = fs::path(document.file).filename().string();
      const vexil::Document* made = vexil::FindDocument(stem.substr(0, stem.find('.')));
      if (!made || !vexil::IsSpacePoints(*made)) continue;
      // Counts not known (an earlier version's record): it may have points.
      if (!document.counts.is_object()) return true;
      const auto points = document.counts.find("points");
      if (points == document.counts.end()) continue; // counts without points: none
      const std::optional<std::uintmax_t> count = CountOf(*points);
      // A count that cannot be read is treated as points that may be there; a count of 0 lets the
      // loop go on to the next document.
      if (!count || *count > 0) return true;
   }
   return false;
}

// The thumbnail as recorded: its size and, where the record has it, its SHA-256.
bool ThumbnailIsAsRecorded(const FileRecord& thumbnail, const fs::path& folder, bool& missing)
{
   // missing is set whatever the result, so MergedEventFault can tell a thumbnail that is gone
   // from one that differs.
   FileDigest digest;
   const FileKind kind = DigestRegularFile(folder / thumbnail.file, digest, true);
   missing = kind == FileKind::kMissing;
   return kind == FileKind::kRegular && digest.bytes == thumbnail.bytes &&
          (thumbnail.sha256.empty() || digest.sha256 == thumbnail.sha256);
}

} // namespace

// True when the event need not be converted again. Most checks that need only the record come
// first, and the documents are hashed last, as that reads each of them whole.
bool IsComplete(const EventRecord& record, const std::string& inputHmac, const fs::path& outputFolder,
                Encoding encoding, bool thumbnails, const std::vector<std::string>& only)
{
   if (!record.converted || record.documents.empty() || record.inputHmac != inputHmac || !CoversTheChoice(record, only))
      return false;
   if (thumbnails && LacksAThumbnail(record)) return false;
   bool missing = false;
   // A recorded thumbnail has to match even when none is asked for now.
   if (record.thumbnail && !ThumbnailIsAsRecorded(*record.thumbnail, outputFolder, missing)) return false;
   // A local input needs a recorded identity equal to the present one, so one that was rewritten
   // at the same size still differs by its times. One that is gone has no identity and fails as
   // well. A URL is held only to its inputHmac above.
   if (!IsUrl(record.input) && (!record.identity || !(IdentityOf(record.input) == record.identity))) return false;
   // A loop of its own, so that a change of encoding is found before any document is read.
   for (const DocumentRecord& document : record.documents)
      if (document.encoding != EncodingName(encoding)) return false;
   for (const DocumentRecord& document : record.documents) {
      FileDigest digest;
      if (document.xxh3.empty() ||
          DigestRegularFile(outputFolder / document.file, digest, false) != FileKind::kRegular ||
          digest.bytes != document.bytes || digest.xxh3 != document.xxh3)
         return false;
   }
   return true;
}

// Returns the first fault found, worded to follow the event's name, or an empty string. The
// thumbnail is hashed whole, unlike the documents.
std::string MergedEventFault(const EventRecord& event, const fs::path& folder)
{
   bool missing = false;
   if (event.thumbnail && !ThumbnailIsAsRecorded(*event.thumbnail, folder, missing))
      return "its thumbnail " + event.thumbnail->file + (missing ? " is not in the folder" : " has changed");
   for (const DocumentRecord& document : event.documents) {
      if (!document.streamedTo.empty()) continue; // nothing of it stays to check
      // Its size: a merge reads no document whole.
      std::uintmax_t bytes = 0;
      const FileKind kind = RegularFileSize(folder / document.file, bytes);
      if (kind == FileKind::kRegular && bytes == document.bytes) continue;
      return "its document " + document.file + (kind == FileKind::kMissing ? " is not in the folder" : " has changed");
   }
   return "";
}

// Sorts its own copy, so the caller's order stays and does not matter: b, a and a, b give the same
// hash. The newline after each key keeps the list a, b apart from the single key ab.
std::string ListDigest(std::vector<std::string> keys)
{
   std::sort(keys.begin(), keys.end());
   std::string list;
   for (const std::string& key : keys) list += key + "\n";
   return vexil::Xxh3Hex(XXH3_64bits(list.data(), list.size()));
}

} // namespace vexildump
