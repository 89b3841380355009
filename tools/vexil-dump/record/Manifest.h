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

#include "EventRecord.h"
#include "validation/RecordValues.h"

namespace vexildump {

// An event's record, as the library builds it.
using vexil::DocumentRecord;
using vexil::EventRecord;
using vexil::FileRecord;
using vexil::Hex;
using vexil::InputIdentity;
using vexil::RecordJson;

// What the record knows an event's input by: the input as shown. A URL
// given again with another password or signed anew is the same event, whose
// one record says by inputHmac what it was converted from.
inline std::string RecordKey(const EventRecord& record) { return record.input; }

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
   bool finished = false; // as loaded

private:
   std::map<std::string, EventRecord> fEvents; // by RecordKey, so in the sorted order of the inputs
};

// text into path, a file of its folder's own (never followed), under a
// temporary name renamed when it is on disk.
bool WriteRecordFile(const std::filesystem::path& path, const std::string& text, std::string& error);

} // namespace vexildump

#endif
