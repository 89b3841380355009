/*
 * Builds an event's record from what its conversion reported, and turns records into ordered JSON.
 * ConvertedRecordOf fills the struct, taking the name from the input as given but storing the
 * input without its credentials; RecordJson writes such a struct, converted or failed. Optional
 * facts that are not known are left out rather than written empty, while a missing run number
 * becomes null. File and input names pass through PutName, since a JSON string cannot hold
 * arbitrary bytes.
 */
#include "EventRecord.h"

#include <algorithm>

#include "ChainSchema.h"
#include "RootioUrls.h"

using nlohmann::json;

namespace vexil {

namespace {

bool IsUtf8(const std::string& text)
{
   // Plain ASCII, the common name, without a trial dump: the record is written every few seconds.
   if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
   // dump checks UTF-8 in its default strict mode and throws type_error on a bad byte; the text it
   // makes is discarded, only success counts.
   try {
      (void)json(text).dump();
      return true;
   } catch (const json::type_error&) {
      return false;
   }
}

// A path is any bytes, a JSON string only UTF-8: a name that is not UTF-8
// is written with its invalid bytes replaced, for people, and in full as
// hexadecimal under KEY_hex, which is what is read back.
void PutName(nlohmann::ordered_json& event, const std::string& key, const std::string& name)
{
   if (IsUtf8(name)) {
      event[key] = name;
      return;
   }
   // Dumping with replace puts U+FFFD in place of invalid bytes, and parsing that text back yields
   // a string that a later strict dump accepts.
   event[key] = json::parse(json(name).dump(-1, ' ', false, json::error_handler_t::replace));
   event[key + "_hex"] = Hex(name);
}

} // namespace

// Written with its members in this order, the input first, for people who read it.
nlohmann::ordered_json RecordJson(const EventRecord& record)
{
   nlohmann::ordered_json event;
   PutName(event, "input", record.input);
   if (!record.inputHmac.empty()) event["input_hmac"] = record.inputHmac;
   PutName(event, "name", record.name);
   event["status"] = record.converted ? "converted" : "failed";
   // Each run branch gets its key, with null where runInfo lacks it, so the same members appear in
   // every record.
   for (const vexil::chain::Branch* field : vexil::chain::run::kBranches)
      event[field->name] = record.runInfo.contains(field->name) ? record.runInfo[field->name] : json();
   nlohmann::ordered_json documents = nlohmann::ordered_json::array();
   for (const DocumentRecord& document : record.documents) {
      nlohmann::ordered_json entry;
      PutName(entry, "file", document.file);
      entry["bytes"] = document.bytes;
      entry["encoding"] = document.encoding;
      if (!document.xxh3.empty()) entry["xxh3"] = document.xxh3;
      // The hash, not the size, tells whether these two are known: an empty document has a valid
      // size of 0.
      if (!document.plainXxh3.empty()) {
         entry["plain_bytes"] = document.plainBytes;
         entry["plain_xxh3"] = document.plainXxh3;
      }
      if (!document.sha256.empty()) entry["sha256"] = document.sha256;
      if (!document.streamedTo.empty()) entry["streamed_to"] = document.streamedTo;
      // Null counts mean not known and are left out; an empty object is still written.
      if (document.counts.is_object()) entry["counts"] = document.counts;
      documents.push_back(entry);
   }
   if (record.identity) {
      const InputIdentity& identity = *record.identity;
      event["source"] = {{"device", identity.device},
                         {"inode", identity.inode},
                         {"bytes", identity.bytes},
                         {"mtime_ns", identity.modifiedNs},
                         {"ctime_ns", identity.changedNs}};
   }
   event["documents"] = documents;
   if (record.thumbnail) {
      nlohmann::ordered_json thumbnail;
      PutName(thumbnail, "file", record.thumbnail->file);
      thumbnail["bytes"] = record.thumbnail->bytes;
      thumbnail["sha256"] = record.thumbnail->sha256;
      event["thumbnail"] = thumbnail;
   }
   if (!record.only.empty()) event["only"] = record.only;
   // A failed record never carries skipped, but it gets an error member even when the text is
   // empty.
   if (record.converted && record.skipped) event["skipped"] = true;
   if (!record.converted) event["error"] = record.error;
   return event;
}

std::string Hex(const std::string& bytes)
{
   static const char digits[] = "0123456789abcdef";
   std::string hex;
   // Unsigned, because a negative char would shift to a negative index; byte 0xe9 gives e9.
   for (unsigned char byte : bytes) {
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
   }
   return hex;
}

nlohmann::json CountsJson(const DocumentCounts& counts)
{
   using Kind = DocumentCounts::Kind;
   nlohmann::ordered_json json = nlohmann::ordered_json::object();
   switch (counts.kind) {
   case Kind::kSpacePoints:
      json["points"] = counts.points;
      json["clusters"] = counts.clusters;
      // Leaving the key out keeps a tree without charge distinct from one whose charge sums to 0.
      if (counts.hasCharge) json["charge"] = counts.charge;
      break;
   case Kind::kFlashes:
      json["flashes"] = counts.flashes;
      json["pe"] = counts.pe;
      json["matched_clusters"] = counts.matchedClusters;
      break;
   case Kind::kVertices: json["vertices"] = counts.vertices; break;
   case Kind::kDeadAreas: json["dead_areas"] = counts.deadAreas; break;
   case Kind::kParticles: json["particles"] = counts.particles; break;
   case Kind::kNone: break;
   }
   return json;
}

bool IsUrl(const std::string& input) { return input.find("://") != std::string::npos; }

std::string EventName(const std::string& input)
{
   std::string path = input;
   if (IsUrl(input)) {
      // After the scheme, host/data/ev7.root?x=a/b loses its query first, so that a slash in there
      // cannot pass for part of the path; then the host goes, leaving /data/ev7.root and in the
      // end ev7. A URL with a host alone gives an empty name, not the host's.
      path = input.substr(input.find("://") + 3);
      path = path.substr(0, path.find_first_of("?#"));
      const auto slash = path.find('/');
      path = slash == std::string::npos ? "" : path.substr(slash);
   }
   while (!path.empty() && path.back() == '/') path.pop_back();
   // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is the
   // name.
   std::string name = path.substr(path.find_last_of('/') + 1);
   const std::string extension = ".root";
   // Strictly longer, so a file called just .root keeps its name instead of ending up with none.
   if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      name.erase(name.size() - extension.size());
   return name;
}

std::string ShownInput(const std::string& input) { return rootio::withoutCredentials(input); }

EventRecord ConvertedRecordOf(const std::string& input, const nlohmann::json& runInfo,
                              const std::vector<ReportedDocument>& documents,
                              const std::optional<ReportedFile>& thumbnail, const std::string& prefix)
{
   EventRecord record;
   record.input = ShownInput(input);
   record.name = EventName(input);
   record.converted = true;
   record.runInfo = runInfo;
   // The braces fill DocumentRecord by position, so its member order matters here; xxh3 and
   // streamedTo stay empty. prefix is joined as it is and must bring its own slash: ev7/ and
   // a.json give ev7/a.json.
   for (const ReportedDocument& document : documents)
      record.documents.push_back({prefix + document.file, document.bytes, document.encoding, document.plainBytes,
                                  document.plainXxh3, "", document.sha256, document.counts, ""});
   if (thumbnail) record.thumbnail = FileRecord{prefix + thumbnail->file, thumbnail->bytes, thumbnail->sha256};
   return record;
}

nlohmann::json RunInfoJson(const std::vector<std::pair<std::string, int> >& runInfo)
{
   json object = json::object();
   // A name that occurs twice keeps its last value; an empty list gives an empty object, not null.
   for (const auto& [name, value] : runInfo) object[name] = value;
   return object;
}

} // namespace vexil
