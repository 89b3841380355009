// The record of a batch, OUTDIR/index.json (index.K.json for shard K): per
// input its event numbers, the documents in its folder with their content
// counts, its thumbnail and, for a failure, why. One event a line, so it
// reads and greps line by line too. One-file --all writes the same form,
// with one event, as FOLDER/summary.json.
#ifndef VEXIL_DUMP_MANIFEST_H
#define VEXIL_DUMP_MANIFEST_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "validation/RecordValues.h"

namespace vexildump {

struct DocumentRecord {
   std::string file; // relative to the output folder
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
      return device == other.device && inode == other.inode && bytes == other.bytes &&
             modifiedNs == other.modifiedNs && changedNs == other.changedNs;
   }
};

struct EventRecord {
   std::string input; // as shown: a URL without user name, password or query
   // For an input with those: the HMAC of the input as given (InputIds.h),
   // 64 hexadecimal digits.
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

// What the record knows an event's input by: the input as shown. A URL
// given again with another password or signed anew is the same event, whose
// one record says by inputHmac what it was converted from.
inline std::string RecordKey(const EventRecord& record) { return record.input; }

// An event's record as the manifest holds it, its members in their order.
nlohmann::ordered_json RecordJson(const EventRecord& record);

// bytes as lower-case hexadecimal digits, two a byte.
std::string Hex(const std::string& bytes);

class Manifest {
public:
   // What path holds; an absent file is an empty manifest. False (and
   // error) when it cannot be read as one.
   bool Load(const std::filesystem::path& path, std::string& error);

   void Set(EventRecord record);
   const EventRecord* Find(const std::string& key) const;
   // Forgets the records of another input under one of names (name: the input's RecordKey).
   void DropOthersNamed(const std::map<std::string, std::string>& keyOfName);
   const std::map<std::string, EventRecord>& Events() const { return fEvents; }

   // Written under a temporary name and renamed, so path always holds a
   // whole manifest. finished: the batch ran to its end.
   bool Save(const std::filesystem::path& path, bool finished, std::string& error) const;

   std::optional<std::string> shard; // "K/N" for a part
   // Of the whole sorted list a batch or a shard's task was given: its
   // XXH3 64-bit hash (of the inputs, each ended by a newline) and length;
   // not known in the record of an earlier version.
   std::optional<std::string> listXxh3;
   std::optional<std::size_t> listInputs;
   bool finished = false;            // as loaded

private:
   std::map<std::string, EventRecord> fEvents; // by RecordKey, so in the sorted order of the inputs
};

// text into path, a file of its folder's own (never followed), under a
// temporary name renamed when it is on disk.
bool WriteRecordFile(const std::filesystem::path& path, const std::string& text, std::string& error);

} // namespace vexildump

#endif
