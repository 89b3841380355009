// What a restart and a merge hold an event's record against: the files of
// its folder as they are now. Only regular files are hashed: each is opened
// without blocking and its kind taken from the open file, so a FIFO or a
// device that a folder or a record names (itself or through a symbolic link,
// which is followed as a document's path is when it is written) costs no
// wait and no endless read.
#ifndef VEXIL_DUMP_RECORDCHECKS_H
#define VEXIL_DUMP_RECORDCHECKS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output/DocumentEncoding.h"
#include "record/Manifest.h"

namespace vexildump {

struct FileDigest {
   std::uintmax_t bytes = 0;
   std::string xxh3;   // 16 hexadecimal digits
   std::string sha256; // 64 hexadecimal digits, when asked for
};

enum class FileKind { kRegular, kMissing, kFifo, kDevice, kOther };

// The digest of path when it is a regular file that can be read to its end;
// what it is otherwise (kOther also for a read error).
FileKind DigestRegularFile(const std::filesystem::path& path, FileDigest& digest, bool withSha256);

// The size of path when it is a regular file, as DigestRegularFile opens it.
FileKind RegularFileSize(const std::filesystem::path& path, std::uintmax_t& bytes);

// How a record names a document streamed to a FIFO or a device: "fifo",
// "device"; "" for any other kind.
std::string StreamedToName(FileKind kind);

// A local input's identity now; none for a URL or a file that is not there.
std::optional<InputIdentity> IdentityOf(const std::string& input);

// A converted event whose input is the one converted (for a local file:
// the same device, inode, size, modification and change times; for one with
// secrets, the same HMAC of it as given: inputHmac) and whose
// documents are all there, in the encoding asked for now, with the bytes
// written, and were asked for: a conversion of every document covers any
// choice, one of some (only) covers those and no more. A record without
// these (an older manifest's) is not complete: its event is converted again.
bool IsComplete(const EventRecord& record, const std::string& inputHmac, const std::filesystem::path& outputFolder,
                Encoding encoding, bool thumbnails, const std::vector<std::string>& only);

// Why a merge no longer takes a converted event as converted: its thumbnail
// or a document is not in the folder, or not what the record says ("its
// document NAME has changed"); "" when all are.
std::string MergedEventFault(const EventRecord& event, const std::filesystem::path& folder);

// The digest a batch records of the list of inputs it was given, by the
// keys the record knows them by; a merge compares its parts' with it.
std::string ListDigest(std::vector<std::string> keys);

} // namespace vexildump

#endif
