// One event's record, as its summary.json and its entry of a batch's
// index.json hold it: its input as shown, its folder's name, its run
// numbers, each document with its size, encoding, digests and content
// counts, its thumbnail. The command and the Python module build it here.
#ifndef VEXIL_EVENTRECORD_H
#define VEXIL_EVENTRECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "DumpObserver.h"

namespace vexil {

struct ReportedDocument {
   std::string file;         // as written into the event's folder: NAME.json, NAME.json.gz, ...
   std::uintmax_t bytes = 0; // of the file
   std::string encoding = "identity";
   std::uintmax_t plainBytes = 0;
   std::string plainXxh3; // 16 hexadecimal digits; empty when the worker did not say
   std::string sha256;    // of the file, 64 hexadecimal digits; empty when the worker did not say
   nlohmann::json counts; // see CountsJson; null when the worker did not say
   bool operator==(const ReportedDocument& other) const
   {
      return file == other.file && bytes == other.bytes && encoding == other.encoding &&
             plainBytes == other.plainBytes && plainXxh3 == other.plainXxh3 && sha256 == other.sha256 &&
             counts == other.counts;
   }
};

// A file beside the documents: the event's thumbnail.
struct ReportedFile {
   std::string file;
   std::uintmax_t bytes = 0;
   std::string sha256;
   bool operator==(const ReportedFile& other) const
   {
      return file == other.file && bytes == other.bytes && sha256 == other.sha256;
   }
};

// A document's counts as the records hold them: {"points", "clusters",
// "charge"} of space points (charge only where the tree has it),
// {"flashes", "pe", "matched_clusters"}, {"vertices"}, {"dead_areas"} or
// {"particles"}.
nlohmann::json CountsJson(const vexil::DocumentCounts& counts);

struct DocumentRecord {
   std::string file;         // relative to the output folder
   std::uintmax_t bytes = 0; // of the file, compressed or not
   std::string encoding = "identity";
   // Of the document's own bytes, as the worker wrote them; unknown (a record
   // of an earlier version, a worker that did not say) when plainXxh3 is empty.
   std::uintmax_t plainBytes = 0;
   std::string plainXxh3;
   // The XXH3 64-bit hash of the file's bytes (compressed or not), 16
   // hexadecimal digits; empty when not known.
   std::string xxh3;
   std::string sha256;    // of the file, 64 hexadecimal digits; empty when not known
   nlohmann::json counts; // the document's content counts (CountsJson); null when not known
   // "fifo" or "device" for a document the worker streamed to one in the
   // folder, which has no size or hash to check; empty for a regular file.
   std::string streamedTo;
};

// A file of the event beside its documents: its thumbnail.
struct FileRecord {
   std::string file; // relative to the output folder
   std::uintmax_t bytes = 0;
   std::string sha256;
};

// What tells a local input from another at the same path: a file replaced,
// even by one of the same size and an older modification time, differs.
struct InputIdentity {
   std::uint64_t device = 0;
   std::uint64_t inode = 0;
   std::uint64_t bytes = 0;
   std::int64_t modifiedNs = 0;
   std::int64_t changedNs = 0;
   bool operator==(const InputIdentity& other) const
   {
      return device == other.device && inode == other.inode && bytes == other.bytes && modifiedNs == other.modifiedNs &&
             changedNs == other.changedNs;
   }
};

struct EventRecord {
   std::string input; // as shown: a URL without user name, password or query
   // For an input with those: the HMAC of the input as given, under the
   // user's key, 64 hexadecimal digits.
   std::string inputHmac;
   std::string name;
   bool converted = false;
   nlohmann::json runInfo = nlohmann::json::object(); // the branches of Trun the file has, by name
   std::vector<DocumentRecord> documents;
   std::optional<FileRecord> thumbnail;
   // The documents of --all's set the conversion was asked for (--only), by
   // name; empty: every one. Other documents in its folder are no part of it.
   std::vector<std::string> only;
   // A converted event that the last run left as it was: its documents were complete.
   bool skipped = false;
   std::string error;
   std::optional<InputIdentity> identity; // of a local input, as it was when its conversion started
};

// An event's record as the manifest holds it, its members in their order.
nlohmann::ordered_json RecordJson(const EventRecord& record);

// bytes as lower-case hexadecimal digits, two a byte.
std::string Hex(const std::string& bytes);

// An input given as a URL (root://, http://, ...), not a local path.
bool IsUrl(const std::string& input);

// The name of an input's folder: the last segment of its path (of a URL's
// path, without query or fragment) without ".root".
std::string EventName(const std::string& input);

// The input as records show it: a name with a scheme (of either case, and
// of any scheme, read or not) without its user name, password and query.
std::string ShownInput(const std::string& input);

// The record of a converted input from what its conversion delivered:
// runInfo by branch name, its documents and thumbnail; prefix goes before
// the names of its files (the event's folder, in a batch).
EventRecord ConvertedRecordOf(const std::string& input, const nlohmann::json& runInfo,
                              const std::vector<ReportedDocument>& documents,
                              const std::optional<ReportedFile>& thumbnail, const std::string& prefix = "");

// The run numbers the file has, by branch name, as a record holds them.
nlohmann::json RunInfoJson(const std::vector<std::pair<std::string, int> >& runInfo);

} // namespace vexil

#endif
