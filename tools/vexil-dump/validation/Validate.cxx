#include "validation/Validate.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>

#include <xxhash.h>

#include "Documents.h"
#include "output/DocumentOutput.h"
#include "validation/JsonSchema.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vexildump {

namespace {

// Past this many faults in one file the rest of it is not listed.
constexpr std::size_t kMaxFaultsPerFile = 20;

const std::vector<std::string> kSpacePointArrays = {"x", "y", "z", "q", "nq", "cluster_id", "real_cluster_id"};
const std::vector<std::string> kVertexArrays = {"x", "y", "z", "type", "flag_main", "cluster_id", "sub_cluster_ids"};
const std::vector<std::string> kFlashArrays = {"op_t", "op_peTotal", "op_pes", "op_l1_t", "op_l1_pe", "op_pes_pred",
                                               "op_cluster_ids"};

const SchemaSet& Schemas()
{
   static const SchemaSet schemas = [] {
      SchemaSet set;
      for (const auto& [name, text] : ShippedSchemas()) set.Add(name, json::parse(text));
      return set;
   }();
   return schemas;
}

// The document's name without the encoding's suffix and .json: "truth" of truth.json.gz.
std::string StemOf(const std::string& filename)
{
   std::string stem = filename;
   for (const char* suffix : {".gz", ".zst"})
      if (stem.size() > std::strlen(suffix) && stem.compare(stem.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
         stem.erase(stem.size() - std::strlen(suffix));
   if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".json") == 0) stem.erase(stem.size() - 5);
   return stem;
}

bool IsDocumentName(const std::string& filename)
{
   return StemOf(filename) != filename && !IsTemporaryName(filename);
}

bool IsRecordName(const std::string& stem)
{
   // summary: the record of one event that --all leaves in its folder.
   static const std::regex record(R"(index(\.[0-9]+)?|summary)");
   return std::regex_match(stem, record);
}

// The kind a file's name gives, or "".
std::string KindOfName(const std::string& filename)
{
   const std::string stem = StemOf(filename);
   if (IsRecordName(stem)) return "index";
   const vexil::Document* document = vexil::FindDocument(stem);
   if (!document) return "";
   if (vexil::IsSpacePoints(*document)) return "spacepoints";
   return document->name;
}

// The kind the content shows, for a file of another name.
std::string KindOfContent(const json& document)
{
   if (document.is_object()) {
      if (document.contains("op_t")) return "op";
      if (document.contains("sub_cluster_ids")) return "vtx";
      if (document.contains("events")) return "index";
      if (document.contains("type") && document["type"].is_string()) return "spacepoints";
   } else if (document.is_array()) {
      if (document.empty()) return "deadarea"; // also what an MC document without shown particles is: both hold
      if (document[0].is_array()) return "deadarea";
      if (document[0].is_object()) return "mc";
   }
   return "";
}

std::string Index(const std::string& name, std::size_t i) { return name + "[" + std::to_string(i) + "]"; }

std::string Shown(const json& value)
{
   std::string text = value.dump();
   return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

} // namespace

// The rules a schema cannot say, for one document.
class Validation::Rules {
public:
   Rules(Validation& validation, const std::string& file) : fValidation(validation), fFile(file) {}

   void Fault(const std::string& where, const std::string& what) { fValidation.Fault(fFile, where, what); }

   // An id as the display reads it: an integer written without a point or
   // exponent, within 32 bits, as the chain stores it.
   bool Id(const json& value, const std::string& where)
   {
      if (!value.is_number()) return false; // the schema says so
      if (!value.is_number_integer()) {
         Fault(where, "is " + Shown(value) + ", not an id written as an integer");
         return false;
      }
      const long long id = value.get<long long>();
      if (value.is_number_unsigned() ? value.get<unsigned long long>() > INT_MAX : id < INT_MIN) {
         Fault(where, "is " + Shown(value) + ", beyond the 32-bit ids of the chain");
         return false;
      }
      return true;
   }

   void Ids(const json& document, const std::string& name)
   {
      const auto list = document.find(name);
      if (list == document.end() || !list->is_array()) return;
      for (std::size_t i = 0; i < list->size(); ++i) {
         const json& value = (*list)[i];
         if (value.is_array())
            for (std::size_t k = 0; k < value.size(); ++k) Id(value[k], Index(Index(name, i), k));
         else
            Id(value, Index(name, i));
      }
   }

   void EqualLengths(const json& document, const std::vector<std::string>& names)
   {
      const std::string* first = nullptr;
      std::size_t length = 0;
      for (const std::string& name : names) {
         const auto list = document.find(name);
         if (list == document.end() || !list->is_array()) continue;
         if (!first) {
            first = &name;
            length = list->size();
         } else if (list->size() != length) {
            Fault(name, "has " + std::to_string(list->size()) + " elements, but " + *first + " has " +
                           std::to_string(length));
         }
      }
   }

   void Nodes(const json& nodes, const std::string& where)
   {
      if (!nodes.is_array()) return;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
         const json& node = nodes[i];
         if (!node.is_object()) continue;
         const std::string at = where + "[" + std::to_string(i) + "]";
         if (node.contains("id")) Id(node["id"], at + ".id");
         if (node.contains("children")) Nodes(node["children"], at + ".children");
      }
   }

private:
   Validation& fValidation;
   const std::string& fFile;
};

Validation::Validation() { Schemas(); }

void Validation::Fault(const std::string& file, const std::string& where, const std::string& what)
{
   fFaults.push_back({file, where, what});
   fFaultyFiles.insert(file);
}

bool Validation::Parse(const std::string& file, const std::string& text, json& document)
{
   if (text.empty()) {
      Fault(file, "the file", "is empty: no document");
      return false;
   }
   try {
      document = json::parse(text);
      return true;
   } catch (const json::parse_error& e) {
      if (e.byte >= text.size())
         Fault(file, "the file", "is cut short after " + std::to_string(text.size()) + " bytes: the document is not complete");
      else
         Fault(file, "the file", "is not JSON at byte " + std::to_string(e.byte) + ": " +
                                    std::string(e.what()).substr(std::string(e.what()).find(": ") + 2));
   } catch (const json::out_of_range& e) {
      Fault(file, "the file", "holds a number beyond the range of a double, which no finite value is");
   }
   return false;
}

void Validation::CheckText(const std::string& file, const std::string& text, const std::string& kindHint)
{
   ++fChecked;
   const std::size_t before = fFaults.size();
   json document;
   if (Parse(file, text, document)) {
      const std::string kind = kindHint.empty() ? KindOfContent(document) : kindHint;
      if (kind.empty()) {
         Fault(file, "the document", "is of no known kind (space points, vtx, op, deadarea, mc or a batch record)");
      } else {
         std::vector<SchemaFault> faults;
         Schemas().Check(kind + ".schema.json", document, faults, kMaxFaultsPerFile);
         for (const SchemaFault& fault : faults) Fault(file, fault.where, fault.what);
         Rules rules(*this, file);
         if (kind == "spacepoints") {
            rules.EqualLengths(document, kSpacePointArrays);
            rules.Ids(document, "cluster_id");
            rules.Ids(document, "real_cluster_id");
         } else if (kind == "vtx") {
            rules.EqualLengths(document, kVertexArrays);
            for (const char* name : {"type", "flag_main", "cluster_id", "sub_cluster_ids"}) rules.Ids(document, name);
         } else if (kind == "op") {
            rules.EqualLengths(document, kFlashArrays);
            rules.Ids(document, "op_cluster_ids");
            rules.Ids(document, "op_nomatching_cluster_ids");
         } else if (kind == "mc") {
            rules.Nodes(document, "");
         }
         // In an output folder, cluster.json holds the event's clusters and op.json its matching.
         const std::string folder = fs::path(file).parent_path().string();
         const std::string stem = StemOf(fs::path(file).filename().string());
         if (kind == "spacepoints" && stem == "cluster" && document.is_object() && document.contains("cluster_id") &&
             document["cluster_id"].is_array()) {
            std::vector<long long>& ids = fClusterIds[folder];
            for (const json& id : document["cluster_id"])
               if (id.is_number_integer()) ids.push_back(id.get<long long>());
         }
         if (kind == "op" && stem == "op" && document.is_object()) {
            fMatchFile[folder] = file;
            auto& matched = fMatchedIds[folder];
            if (document.contains("op_cluster_ids") && document["op_cluster_ids"].is_array())
               for (std::size_t i = 0; i < document["op_cluster_ids"].size(); ++i) {
                  const json& flash = document["op_cluster_ids"][i];
                  if (flash.is_array())
                     for (std::size_t k = 0; k < flash.size(); ++k)
                        if (flash[k].is_number_integer())
                           matched.emplace_back(Index(Index("op_cluster_ids", i), k), flash[k].get<long long>());
               }
            if (document.contains("op_nomatching_cluster_ids") && document["op_nomatching_cluster_ids"].is_array())
               for (std::size_t i = 0; i < document["op_nomatching_cluster_ids"].size(); ++i)
                  if (document["op_nomatching_cluster_ids"][i].is_number_integer())
                     matched.emplace_back(Index("op_nomatching_cluster_ids", i),
                                          document["op_nomatching_cluster_ids"][i].get<long long>());
         }
         if (kind == "index" && document.is_object() && document.contains("events") && document["events"].is_array())
            for (const json& event : document["events"])
               if (event.is_object() && event.contains("documents") && event["documents"].is_array())
                  for (const json& recorded : event["documents"]) {
                     if (!recorded.is_object() || !recorded.contains("file") || !recorded["file"].is_string()) continue;
                     Recorded record;
                     record.bytes = recorded.value("bytes", std::uintmax_t(0));
                     record.encoding = recorded.value("encoding", "identity");
                     record.hasDigest = recorded.contains("plain_xxh3") && recorded["plain_xxh3"].is_string();
                     if (record.hasDigest) {
                        record.plainXxh3 = recorded["plain_xxh3"].get<std::string>();
                        record.plainBytes = recorded.value("plain_bytes", std::uintmax_t(0));
                     }
                     std::error_code ec;
                     const fs::path path = fs::absolute(fs::path(folder) / recorded["file"].get<std::string>(), ec);
                     fRecorded[path.lexically_normal().string()] = record;
                  }
      }
   }
   if (fFaults.size() - before > kMaxFaultsPerFile) {
      fFaults.resize(before + kMaxFaultsPerFile);
      Fault(file, "the document", "has further faults, not listed");
   }
}

void Validation::CheckFile(const std::string& path)
{
   std::string plain, error;
   Encoding encoding = Encoding::kIdentity;
   const std::string filename = fs::path(path).filename().string();
   if (!ReadDocumentFile(path, plain, encoding, error)) {
      ++fChecked;
      Fault(path, "the file", error);
      return;
   }
   const std::string named = filename.size() > 3 && filename.compare(filename.size() - 3, 3, ".gz") == 0 ? "gzip"
                             : filename.size() > 4 && filename.compare(filename.size() - 4, 4, ".zst") == 0 ? "zstd"
                                                                                                            : "identity";
   if (named != EncodingName(encoding)) {
      ++fChecked;
      Fault(path, "the file", "is named as " + named + " but holds " + EncodingName(encoding));
      return;
   }
   CheckText(path, plain, KindOfName(filename));
   std::error_code ec;
   const auto record = fRecorded.find(fs::absolute(path, ec).lexically_normal().string());
   if (record != fRecorded.end()) {
      const Recorded& expected = record->second;
      const std::uintmax_t bytes = fs::file_size(path, ec);
      std::string what;
      if (expected.encoding != EncodingName(encoding))
         what = "is " + EncodingName(encoding) + ", but the batch's record says " + expected.encoding;
      else if (!ec && bytes != expected.bytes)
         what = "is " + std::to_string(bytes) + " bytes long, but the batch's record says " + std::to_string(expected.bytes);
      else if (expected.hasDigest) {
         PlainDigest digest{plain.size(), XXH3_64bits(plain.data(), plain.size())};
         if (digest.bytes != expected.plainBytes || digest.Hex() != expected.plainXxh3)
            what = "holds other bytes than the batch wrote (" + std::to_string(digest.bytes) + " bytes, XXH3 " +
                   digest.Hex() + "; recorded " + std::to_string(expected.plainBytes) + " bytes, XXH3 " +
                   expected.plainXxh3 + ")";
      }
      if (!what.empty()) Fault(path, "the file", what);
   }
}

void Validation::CheckClusterIds()
{
   for (const auto& [folder, matched] : fMatchedIds) {
      const auto clusters = fClusterIds.find(folder);
      if (clusters == fClusterIds.end()) continue; // no cluster document to hold them against
      const std::set<long long> known(clusters->second.begin(), clusters->second.end());
      std::size_t shown = 0;
      for (const auto& [where, id] : matched) {
         if (known.count(id)) continue;
         if (++shown > kMaxFaultsPerFile) break;
         Fault(fMatchFile[folder], where,
               "names cluster " + std::to_string(id) + ", which the event's cluster document does not hold");
      }
   }
   fMatchedIds.clear();
}

void Validation::CheckFolder(const std::string& folder)
{
   std::vector<std::string> records, documents;
   std::error_code ec;
   for (fs::recursive_directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
      if (!entry->is_regular_file()) continue;
      const std::string filename = entry->path().filename().string();
      if (!IsDocumentName(filename)) continue;
      (KindOfName(filename) == "index" ? records : documents).push_back(entry->path().string());
   }
   if (ec) {
      Fault(folder, "the folder", "cannot be read: " + ec.message());
      return;
   }
   if (records.empty() && documents.empty()) {
      Fault(folder, "the folder", "holds no documents");
      return;
   }
   // The records first, so each document is held against what they say of it.
   std::sort(records.begin(), records.end());
   std::sort(documents.begin(), documents.end());
   for (const std::string& path : records) CheckFile(path);
   for (const std::string& path : documents) CheckFile(path);
}

void Validation::CheckPath(const std::string& path)
{
   std::error_code ec;
   if (fs::is_directory(path, ec))
      CheckFolder(path);
   else if (fs::exists(path, ec))
      CheckFile(path);
   else
      Fault(path, "the file", "does not exist");
}

int RunValidate(const std::vector<std::string>& paths)
{
   Validation validation;
   for (const std::string& path : paths) validation.CheckPath(path);
   validation.CheckClusterIds();
   for (const ValidationFault& fault : validation.Faults())
      std::cout << fault.file << ": " << fault.where << ": " << fault.what << "\n";
   std::cout.flush();
   const std::size_t checked = validation.DocumentsChecked();
   if (validation.Faults().empty()) {
      std::cerr << "vexil-dump: " << checked << " document" << (checked == 1 ? "" : "s") << " valid\n";
      return 0;
   }
   std::cerr << "vexil-dump: " << validation.DocumentsFaulty() << " of " << checked << " documents have faults\n";
   return 1;
}

} // namespace vexildump
