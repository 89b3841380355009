/*
 * Holds one record per input and turns the set to and from a JSON manifest. Load fills fEvents
 * from disk through FromJson, and Set, Find and DropOthersNamed work on it in memory. Save then
 * writes the whole set anew through ToJson, so what a later Load sees is what was in memory at the
 * last successful Save. ToJson and FromJson have to agree on keys and defaults, or records change
 * on the way through a restart.
 */
#include "Manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "ChainSchema.h"
#include "DocumentOutput.h"
#include "Validate.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vexildump {

namespace {

// Written with its members in this order, the input first, for people who read it.
nlohmann::ordered_json ToJson(const EventRecord& record)
{
   nlohmann::ordered_json event = {{"input", record.input}, {"name", record.name},
                 {"status", record.converted ? "converted" : "failed"}};
   // Every field of kBranches gets a key, null where the run information lacks it, so all events
   // have the same columns. FromJson leaves the nulls out again.
   for (const vexil::chain::Branch* field : vexil::chain::run::kBranches)
      event[field->name] = record.runInfo.contains(field->name) ? record.runInfo[field->name] : json();
   nlohmann::ordered_json documents = nlohmann::ordered_json::array();
   for (const DocumentRecord& document : record.documents) {
      nlohmann::ordered_json entry = {{"file", document.file}, {"bytes", document.bytes}, {"encoding", document.encoding}};
      // The hash decides for both plain_* keys: without it neither is written, and FromJson falls
      // back to 0 and an empty string.
      if (!document.plainXxh3.empty()) {
         entry["plain_bytes"] = document.plainBytes;
         entry["plain_xxh3"] = document.plainXxh3;
      }
      documents.push_back(entry);
   }
   event["documents"] = documents;
   if (!record.converted) event["error"] = record.error;
   return event;
}

// Inverse of ToJson. at() throws on a missing required key and get() on a wrong type; Load catches
// both. Any status other than "converted" counts as failed.
EventRecord FromJson(const json& event)
{
   EventRecord record;
   record.input = event.at("input").get<std::string>();
   record.name = event.at("name").get<std::string>();
   record.converted = event.at("status").get<std::string>() == "converted";
   for (const vexil::chain::Branch* field : vexil::chain::run::kBranches)
      if (event.contains(field->name) && !event[field->name].is_null()) record.runInfo[field->name] = event[field->name];
   for (const json& document : event.at("documents"))
      record.documents.push_back({document.at("file").get<std::string>(), document.at("bytes").get<std::uintmax_t>(),
                                  document.value("encoding", "identity"), document.value("plain_bytes", std::uintmax_t(0)),
                                  document.value("plain_xxh3", "")});
   if (event.contains("error")) record.error = event["error"].get<std::string>();
   return record;
}

} // namespace

bool Manifest::Load(const fs::path& path, std::string& error)
{
   fEvents.clear();
   std::error_code ec;
   // No manifest yet is a normal first start: success with no events.
   if (!fs::exists(path, ec)) return true;
   std::ifstream in(path, std::ios::binary);
   if (!in) {
      error = "cannot read " + path.string() + ": " + std::strerror(errno);
      return false;
   }
   try {
      const json manifest = json::parse(in);
      if (manifest.contains("shard")) shard = manifest["shard"].get<std::string>();
      finished = manifest.value("finished", false);
      // Through Set, so of two events with the same input the later one stays.
      for (const json& event : manifest.at("events")) Set(FromJson(event));
   } catch (const json::exception& e) {
      // An exception can come after some events were stored; none of them are kept.
      fEvents.clear();
      error = path.string() + " is not a manifest: " + e.what();
      return false;
   }
   return true;
}

void Manifest::Set(EventRecord record)
{
   // The key is a copy because the record, its input included, is moved from in the next
   // statement.
   std::string input = record.input;
   fEvents[input] = std::move(record);
}

const EventRecord* Manifest::Find(const std::string& input) const
{
   auto found = fEvents.find(input);
   return found == fEvents.end() ? nullptr : &found->second;
}

// Drops records whose name now belongs to another input. With inputOfName {"a": "y/a"}, a record
// of "x/a" named "a" goes, while one of "y/a" stays. Names not in the map are left alone.
void Manifest::DropOthersNamed(const std::map<std::string, std::string>& inputOfName)
{
   for (auto it = fEvents.begin(); it != fEvents.end();) {
      auto named = inputOfName.find(it->second.name);
      if (named != inputOfName.end() && named->second != it->first)
         it = fEvents.erase(it);
      else
         ++it;
   }
}

bool Manifest::Save(const fs::path& path, bool finishedNow, std::string& error) const
{
   std::size_t converted = 0;
   for (const auto& [input, record] : fEvents) converted += record.converted;
   nlohmann::ordered_json head = {{"program", "vexil-dump " VEXIL_VERSION},
                {"schema_version", kSchemaVersion},
                {"finished", finishedNow},
                {"events_converted", converted},
                {"events_failed", fEvents.size() - converted}};
   if (shard) head["shard"] = *shard;
   std::string text = head.dump();
   // The head is dumped compactly and reopened, so each event gets a line of its own. The head
   // always has members, which makes the comma that follows valid.
   text.pop_back(); // the closing brace: the events follow
   text += ",\n\"events\":[\n";
   bool first = true;
   for (const auto& [input, record] : fEvents) {
      if (!first) text += ",\n";
      first = false;
      text += ToJson(record).dump();
   }
   text += "\n]}\n";

   // Kept on disk before it replaces the last one: a restart after a crash reads it.
   std::unique_ptr<DocumentOutput> output = DocumentOutput::Open(path.string(), error);
   const auto size = static_cast<std::streamsize>(text.size());
   // The order matters: Commit is reached only once all bytes are written and synced.
   if (!output || output->Buffer().sputn(text.data(), size) != size || !output->Sync(error) ||
       !output->Commit(error)) {
      // A short write sets no message itself, so the buffer's error number supplies it.
      if (output && error.empty()) error = std::strerror(output->Buffer().WriteError());
      error = "cannot write " + path.string() + ": " + error;
      return false;
   }
   return true;
}

} // namespace vexildump
