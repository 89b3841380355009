/*
 * Turns the record of a batch into JSON text and back. Load parses the file and passes each event
 * through FromJson and DocumentOf to Set, which keeps it in a map under its RecordKey; Save walks
 * the same map and hands the text to WriteRecordFile. The reading helpers report a wrong shape by
 * throwing, and Load alone turns that into false and a message.
 */
#include "record/Manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "ChainSchema.h"
#include "output/DocumentOutput.h"
#include "validation/RecordValues.h"
#include "validation/Validate.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vexildump {

namespace {

// Only an absent key gives otherwise. A value that is there but is no string, null included,
// throws and so fails the whole Load.
std::string TextOf(const json& object, const char* key, const std::string& otherwise)
{
   const auto found = object.find(key);
   return found == object.end() ? otherwise : found->get<std::string>();
}

// Signed because file times before 1970 are negative; a missing key throws from at().
std::int64_t RequiredSigned(const json& object, const char* key)
{
   const std::optional<std::int64_t> value = SignedOf(object.at(key));
   if (!value) throw std::invalid_argument(std::string(key) + " is not a 64-bit integer");
   return *value;
}

// A missing encoding means the document was stored as it is. A missing xxh3 stays empty, which
// IsComplete takes as a document it cannot vouch for.
DocumentRecord DocumentOf(const json& document)
{
   DocumentRecord record;
   record.file = GetName(document, "file");
   record.bytes = RequiredCount(document, "bytes");
   record.encoding = TextOf(document, "encoding", "identity");
   if (document.contains("plain_bytes")) record.plainBytes = RequiredCount(document, "plain_bytes");
   record.plainXxh3 = TextOf(document, "plain_xxh3", "");
   record.xxh3 = TextOf(document, "xxh3", "");
   record.sha256 = TextOf(document, "sha256", "");
   record.streamedTo = TextOf(document, "streamed_to", "");
   // Counts of another shape than the command writes are not known.
   if (document.contains("counts") && IsFlatNumbers(document["counts"], true)) record.counts = document["counts"];
   return record;
}

EventRecord FromJson(const json& event)
{
   EventRecord record;
   record.input = GetName(event, "input");
   record.inputHmac = TextOf(event, "input_hmac", "");
   record.name = GetName(event, "name");
   // Any status other than "converted" counts as a failure, but the status itself must be there.
   record.converted = event.at("status").get<std::string>() == "converted";
   for (const vexil::chain::Branch* field : vexil::chain::run::kBranches)
      if (event.contains(field->name) && event[field->name].is_number())
         record.runInfo[field->name] = event[field->name];
   for (const json& document : event.at("documents")) record.documents.push_back(DocumentOf(document));
   if (event.contains("thumbnail")) {
      const json& thumbnail = event["thumbnail"];
      record.thumbnail = FileRecord{GetName(thumbnail, "file"), RequiredCount(thumbnail, "bytes"),
                                    thumbnail.at("sha256").get<std::string>()};
   }
   if (event.contains("only")) record.only = event["only"].get<std::vector<std::string> >();
   // Only a converted event can be skipped: a failed one that says "skipped": true loads with
   // false.
   record.skipped = record.converted && event.value("skipped", false);
   // Without a source the identity stays unset, and IsComplete then turns down a local input.
   if (event.contains("source")) {
      const json& source = event["source"];
      record.identity =
         InputIdentity{RequiredCount(source, "device"), RequiredCount(source, "inode"), RequiredCount(source, "bytes"),
                       RequiredSigned(source, "mtime_ns"), RequiredSigned(source, "ctime_ns")};
   }
   if (event.contains("error")) record.error = event["error"].get<std::string>();
   return record;
}

} // namespace

bool Manifest::Load(const fs::path& path, std::string& error)
{
   fEvents.clear();
   std::error_code ec;
   if (!fs::exists(path, ec)) return true;
   if (!fs::is_regular_file(path, ec)) {
      error = path.string() + " is not a manifest: not a regular file";
      return false;
   }
   std::ifstream in(path, std::ios::binary);
   if (!in) {
      error = "cannot read " + path.string() + ": " + std::strerror(errno);
      return false;
   }
   try {
      const json manifest = json::parse(in);
      if (manifest.contains("shard")) shard = manifest["shard"].get<std::string>();
      if (manifest.contains("list_xxh3")) listXxh3 = manifest["list_xxh3"].get<std::string>();
      if (manifest.contains("list_inputs")) listInputs = RequiredCount(manifest, "list_inputs");
      finished = manifest.value("finished", false);
      // When two events have the same input, the later one replaces the earlier in Set.
      for (const json& event : manifest.at("events")) Set(FromJson(event));
   } catch (const std::exception& e) { // json's, or a read error of the stream
      // Events set before the bad one are dropped too, so a failed Load leaves none behind.
      fEvents.clear();
      error = path.string() + " is not a manifest: " + e.what();
      return false;
   }
   return true;
}

// The key is copied out before the record is moved from; the other way round it would be read from
// an emptied record.
void Manifest::Set(EventRecord record)
{
   std::string key = RecordKey(record);
   fEvents[key] = std::move(record);
}

// The pointer leads into the map: it outlasts the adding of other events, but not the removal of
// its own by Load or DropOthersNamed.
const EventRecord* Manifest::Find(const std::string& key) const
{
   auto found = fEvents.find(key);
   return found == fEvents.end() ? nullptr : &found->second;
}

void Manifest::DropOthersNamed(const std::map<std::string, std::string>& keyOfName)
{
   for (auto it = fEvents.begin(); it != fEvents.end();) {
      auto named = keyOfName.find(it->second.name);
      // erase returns the next element, so the iterator moves on in just one of the two branches.
      if (named != keyOfName.end() && named->second != it->first)
         it = fEvents.erase(it);
      else
         ++it;
   }
}

// finishedNow is what gets written; the member finished keeps the value that was loaded.
bool Manifest::Save(const fs::path& path, bool finishedNow, std::string& error) const
{
   std::size_t converted = 0;
   // A bool adds 0 or 1: of 5 events with 3 converted, the head says 3 converted and 2 failed.
   for (const auto& [input, record] : fEvents) converted += record.converted;
   // The ordered form keeps the keys as listed, so the counts lead the file.
   nlohmann::ordered_json head = {{"program", "vexil-dump " VEXIL_VERSION},
                                  {"schema_version", kSchemaVersion},
                                  {"finished", finishedNow},
                                  {"events_converted", converted},
                                  {"events_failed", fEvents.size() - converted}};
   if (shard) head["shard"] = *shard;
   if (listXxh3) head["list_xxh3"] = *listXxh3;
   if (listInputs) head["list_inputs"] = *listInputs;
   std::string text = head.dump();
   text.pop_back(); // the closing brace: the events follow
   // The comma is right because the head is never empty. Joining the text by hand is what puts
   // each event on a line of its own.
   text += ",\n\"events\":[\n";
   bool first = true;
   for (const auto& [input, record] : fEvents) {
      if (!first) text += ",\n";
      first = false;
      // An error message may quote bytes of a damaged file: they are replaced.
      text += RecordJson(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
   }
   text += "\n]}\n";
   return WriteRecordFile(path, text, error);
}

bool WriteRecordFile(const fs::path& path, const std::string& text, std::string& error)
{
   // Kept on disk before it replaces the last one: a restart after a crash reads it.
   std::unique_ptr<DocumentOutput> output =
      DocumentOutput::Open(path.string(), error, DocumentOutput::Name::kFolderFile);
   const auto size = static_cast<std::streamsize>(text.size());
   // The steps stop at the first failure, so Commit is reached only with the whole text written
   // and synced.
   if (!output || output->Buffer().sputn(text.data(), size) != size || !output->Sync(error) || !output->Commit(error)) {
      // A short sputn sets no message of its own, so the reason is taken from the buffer.
      if (output && error.empty()) error = std::strerror(output->Buffer().WriteError());
      error = "cannot write " + path.string() + ": " + error;
      return false;
   }
   return true;
}

} // namespace vexildump
