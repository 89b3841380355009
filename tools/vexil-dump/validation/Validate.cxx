/*
 * Takes paths, reads the documents found there and collects faults and notes in one Validation
 * object, which RunValidate prints at the end. CheckPath sends a folder through CheckFolder and a
 * file to CheckFile, which decodes it and hands the text to CheckText for parsing, the schema and
 * the further rules. Batch records fill fRecorded, and later files are looked up there by absolute
 * path; cluster and flash documents fill maps keyed by folder. CheckListedDocuments and
 * CheckClusterIds work on what those maps hold, so they run after the paths are checked, in that
 * order, because a listed document may still add cluster ids.
 */
#include "validation/Validate.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <linux/limits.h>
#include <regex>
#include <set>

#include <xxhash.h>

#include <sys/stat.h>

#include "Documents.h"
#include "console/Console.h"
#include "output/DocumentOutput.h"
#include "validation/JsonSchema.h"
#include "validation/RecordValues.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vexildump {

namespace {

// Past this many faults in one file the rest of it is not listed.
constexpr std::size_t kMaxFaultsPerFile = 20;

// These three lists are compared by EqualLengths, where the first name present in the document
// sets the length that the others must have.
const std::vector<std::string> kSpacePointArrays = {"x", "y", "z", "q", "nq", "cluster_id", "real_cluster_id"};
const std::vector<std::string> kVertexArrays = {"x", "y", "z", "type", "flag_main", "cluster_id", "sub_cluster_ids"};
// op_nomatching_cluster_ids is left out because its length is not held against the other arrays;
// CheckText checks just its ids.
const std::vector<std::string> kFlashArrays = {"op_t",     "op_peTotal",  "op_pes",        "op_l1_t",
                                               "op_l1_pe", "op_pes_pred", "op_cluster_ids"};

const SchemaSet& Schemas()
{
   // Built on the first call and kept for the rest of the run, so each shipped schema is parsed
   // once.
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
   // The encoding's suffix has to go first, since .json is looked for at the end of what remains:
   // truth.json.gz becomes truth.json, then truth. The strict size comparisons keep a name that is
   // nothing but a suffix, such as .json, as it is.
   std::string stem = filename;
   for (const char* suffix : {".gz", ".zst"})
      if (stem.size() > std::strlen(suffix) &&
          stem.compare(stem.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
         stem.erase(stem.size() - std::strlen(suffix));
   if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".json") == 0) stem.erase(stem.size() - 5);
   return stem;
}

// StemOf changes a name just when it takes a suffix off, so notes.txt, which comes back unchanged,
// is no document.
bool IsDocumentName(const std::string& filename) { return StemOf(filename) != filename && !IsTemporaryName(filename); }

bool IsRecordName(const std::string& stem)
{
   // summary: the record of one event that --all leaves in its folder.
   static const std::regex record(R"(index(\.[0-9]+)?|summary)");
   // The whole stem must match: index and index.3 are records, index.3a is not.
   return std::regex_match(stem, record);
}

// The kind a file's name gives, or "".
std::string KindOfName(const std::string& filename)
{
   // Record names are settled before the document table is asked. The space point documents share
   // one schema and so give one kind, whatever their own names; an empty result makes CheckText
   // turn to KindOfContent.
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
   // The order decides for an object that holds several of these members: op_t wins over
   // sub_cluster_ids, and so on down. The type test asks for a string because a vertex document
   // also has a member type, which is an array there.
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

// Calls nest for inner arrays: Index(Index("op_cluster_ids", 2), 0) gives "op_cluster_ids[2][0]".
std::string Index(const std::string& name, std::size_t i) { return name + "[" + std::to_string(i) + "]"; }

// Where a fault is, or a name, its middle left out when it is long (in a deep MC chain).
std::string CutInTheMiddle(const std::string& text)
{
   // Keeps the first 80 and the last 100 bytes, so a longer text becomes 183 bytes and still shows
   // the end of the path, where the faulty member is named.
   return text.size() > 200 ? text.substr(0, 80) + "..." + text.substr(text.size() - 100) : text;
}

// An event of a record as its faults name it.
std::string EventNameOf(const json& event)
{
   // GetName throws when the name is absent, is no string or has a bad hexadecimal spelling. This
   // runs while Records is already wording a fault, so the exception is caught here and what can
   // be shown of the name is used instead.
   try {
      return CutInTheMiddle(GetName(event, "name"));
   } catch (const std::exception&) {
      return event.contains("name") ? ShownValue(event["name"]) : "without a name";
   }
}

} // namespace

// The rules a schema cannot say, for one document.
class Validation::Rules {
public:
   Rules(Validation& validation, const std::string& file) : fValidation(validation), fFile(file) {}

   void Fault(const std::string& where, const std::string& what) { fValidation.Fault(fFile, where, what); }

   // An id as the display reads it: an integer written without a point or
   // exponent, within 32 bits, as the chain stores it. Why value is none, or "".
   static std::string IdFault(const json& value)
   {
      // A value that is no number gives no fault here, which avoids reporting it twice.
      if (!value.is_number()) return ""; // the schema says so
      // The parser stores 5.0 and 5e0 as floating point, so both are refused although their value
      // is whole.
      if (!value.is_number_integer()) return "is " + ShownValue(value) + ", not an id written as an integer";
      const long long id = value.get<long long>();
      // Unsigned values are compared as unsigned, because one above the signed 64-bit range would
      // turn negative in id and could pass. So 2147483648 fails against INT_MAX, and -2147483649
      // fails against INT_MIN.
      if (value.is_number_unsigned() ? value.get<unsigned long long>() > INT_MAX : id < INT_MIN)
         return "is " + ShownValue(value) + ", beyond the 32-bit ids of the chain";
      return "";
   }

   void Id(const json& value, const std::string& where)
   {
      const std::string what = IdFault(value);
      if (!what.empty()) Fault(where, what);
   }

   void Ids(const json& document, const std::string& name)
   {
      // find gives end() on a document that is no object, so this holds up when a file's name
      // promises another shape than its content has. The rules run even after schema faults and
      // therefore test each shape themselves.
      const auto list = document.find(name);
      if (list == document.end() || !list->is_array()) return;
      for (std::size_t i = 0; i < list->size(); ++i) {
         const json& value = (*list)[i];
         // Elements may be plain ids or arrays of ids, one level deep; both forms go through Id,
         // with the position spelled to match.
         if (value.is_array())
            for (std::size_t k = 0; k < value.size(); ++k) Id(value[k], Index(Index(name, i), k));
         else
            Id(value, Index(name, i));
      }
   }

   void EqualLengths(const json& document, const std::vector<std::string>& names)
   {
      // Points into names, which outlives the loop. With x of 3 elements, y of 3 and q of 2, x
      // sets the length and the one fault is on q: "has 2 elements, but x has 3". An absent array
      // is passed over.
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

   // The MC tree's ids, walked with a stack of its own: a chain of daughters nests deep.
   void Nodes(const json& tree)
   {
      // One level of the walk: the array being read and the index of the node to take next. The
      // depth of path is thus the depth in the tree, held on the heap and not in the call stack.
      struct Open {
         const json* nodes;
         std::size_t next;
      };
      std::vector<Open> path{{&tree, 0}};
      while (!path.empty()) {
         Open& open = path.back();
         // A level is dropped when its nodes are used up, or when children turns out to be no
         // array.
         if (!open.nodes->is_array() || open.next >= open.nodes->size()) {
            path.pop_back();
            continue;
         }
         // next is advanced before the node is looked at, so on return to this level the walk goes
         // on with the following sibling. NodeWhere counts on this and subtracts one.
         const json& node = (*open.nodes)[open.next++];
         if (!node.is_object()) continue;
         const std::string what = node.contains("id") ? IdFault(node["id"]) : "";
         // The place must be worded before the children are pushed: a new level has next at 0,
         // from which NodeWhere cannot subtract.
         if (!what.empty()) Fault(NodeWhere(path) + ".id", what);
         // push_back may move the elements of path, so open must not be used after this; node
         // stays valid, as it refers into the tree.
         if (node.contains("children")) path.push_back({&node["children"], 0});
      }
   }

private:
   // "[i].children[k]...": where the node last taken at each level of path is.
   template <class Path>
   static std::string NodeWhere(const Path& path)
   {
      std::string where;
      // With next at 1 on the outer level and 3 on the inner one, this gives "[0].children[2]".
      for (const auto& open : path) where += (where.empty() ? "[" : ".children[") + std::to_string(open.next - 1) + "]";
      return where;
   }

   // Both members are references, so a Rules object must not outlive the Validation and the file
   // name it was made with; CheckText keeps it within one call.
   Validation& fValidation;
   const std::string& fFile;
};

// Building the schemas here makes a shipped schema that does not parse throw at construction, and
// not in the middle of a check.
Validation::Validation(std::size_t maxDocumentBytes) : fMaxDocumentBytes(maxDocumentBytes) { Schemas(); }

void Validation::Fault(const std::string& file, const std::string& where, const std::string& what)
{
   fFaults.push_back({file, where, what});
   // A set, so a file counts once however many faults it has, and it stays counted when CheckText
   // cuts its list of faults.
   fFaultyFiles.insert(file);
}

namespace {

// What the parse refuses to hold: a document nested or counted beyond these
// is far past anything the command writes (an MC chain of 30,000 daughters
// nests about 60,000 deep).
constexpr int kMaxDepth = 200000;
// 64 * 1,048,576 = 67,108,864.
constexpr std::size_t kMaxValues = std::size_t(64) << 20;
// Thrown out of the parser's callback to stop the parse at once. It shares no base with the json
// exceptions, so Parse can tell it from a syntax error.
struct TooLarge {
   std::string what;
};

// The words of a parse error, without the token it quotes when that is long.
std::string ParseErrorWords(const std::string& what)
{
   // The library puts its exception id and the position before the first ": "; Parse gives the
   // byte itself, so that part is dropped. Long words are cut to 157 bytes and three dots, 160 in
   // all.
   const std::string words = what.substr(what.find(": ") + 2);
   return words.size() > 160 ? words.substr(0, 157) + "..." : words;
}

} // namespace

// Returns false after recording one fault, and then document is not to be used. The limits apply
// while the text is being read, before the whole tree has been built.
bool Validation::Parse(const std::string& file, const std::string& text, json& document)
{
   // Text of nothing but white space is caught first, so that it is called empty and not cut
   // short.
   if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      Fault(file, "the file", "is empty: no document");
      return false;
   }
   std::size_t values = 0;
   // Called for each parse event, so keys and the start and end of an array or object count as
   // well: [1,2] adds four. Returning true keeps the value in the document.
   const auto limit = [&values](int depth, json::parse_event_t, json&) {
      if (depth > kMaxDepth) throw TooLarge{"nests deeper than " + std::to_string(kMaxDepth) + " levels"};
      if (++values > kMaxValues) throw TooLarge{"holds more than " + std::to_string(kMaxValues) + " values"};
      return true;
   };
   try {
      document = json::parse(text, limit);
      return true;
   } catch (const TooLarge& e) {
      Fault(file, "the document", e.what + ", far beyond what vexil-dump writes: not checked");
   } catch (const json::parse_error& e) {
      // An error at or beyond the last byte means that the parser ran to the end of the text,
      // which is reported as a truncated file; an earlier one is reported with its byte.
      if (e.byte >= text.size())
         Fault(file, "the file",
               "is cut short after " + std::to_string(text.size()) + " bytes: the document is not complete");
      else
         Fault(file, "the file", "is not JSON at byte " + std::to_string(e.byte) + ": " + ParseErrorWords(e.what()));
   } catch (const json::out_of_range& e) {
      // For example 1e999, which the parser refuses because it would become infinite.
      Fault(file, "the file", "holds a number beyond the range of a double, which no finite value is");
   }
   return false;
}

// Walks events and their documents and hands each entry to Record. Parts of another shape are
// passed over here, as the schema check has run before.
void Validation::Records(const std::string& file, const std::string& folder, const json& document)
{
   if (!document.is_object() || !document.contains("events") || !document["events"].is_array()) return;
   const json& events = document["events"];
   for (std::size_t i = 0; i < events.size(); ++i) {
      const json& event = events[i];
      if (!event.is_object() || !event.contains("documents") || !event["documents"].is_array()) continue;
      const json& documents = event["documents"];
      // Decides whether a listed file that is missing is a fault: just the documents of a
      // converted event must be there.
      const bool converted = event.contains("status") && event["status"] == "converted";
      for (std::size_t k = 0; k < documents.size(); ++k) {
         // Record reports a bad entry by throwing. Catching inside the loop turns it into one
         // fault and goes on with the next entry.
         try {
            Record(file, folder, documents[k], converted);
         } catch (const std::exception& e) {
            Fault(file, Index(Index("events", i) + ".documents", k),
                  "is no record of a document (event " + EventNameOf(event) + "): " + e.what());
         }
      }
   }
}

// Reads one entry into fRecorded. The map is written last, so an entry that throws on the way
// leaves nothing behind.
void Validation::Record(const std::string& file, const std::string& folder, const json& recorded, bool converted)
{
   if (!recorded.is_object()) throw std::invalid_argument("not an object");
   const auto text = [&recorded](const char* key, const char* otherwise) {
      return recorded.contains(key) ? recorded.at(key).get<std::string>() : std::string(otherwise);
   };
   Recorded record;
   const std::string name = GetName(recorded, "file");
   // Bounds the name before paths are built from it.
   if (name.size() > PATH_MAX) throw std::invalid_argument("its file's name is longer than any path");
   record.bytes = RequiredCount(recorded, "bytes");
   record.encoding = text("encoding", "identity");
   // The digest is optional, but plain_xxh3 without a valid plain_bytes throws, since
   // AgainstRecord compares the two together.
   record.hasDigest = recorded.contains("plain_xxh3");
   if (record.hasDigest) {
      record.plainXxh3 = text("plain_xxh3", "");
      record.plainBytes = RequiredCount(recorded, "plain_bytes");
   }
   record.streamed = recorded.contains("streamed_to");
   record.mustExist = converted;
   record.record = file;
   // The path as shown stays relative when the folder is; an absolute name replaces the folder, as
   // path's operator/ does.
   record.shown = (fs::path(folder) / name).string();
   std::error_code ec;
   // CheckFile must form its key in the same way, absolute and lexically normal, or it would not
   // find the entry: out/./a.json and out/a.json meet in one key. Symbolic links are not resolved.
   // A path listed again takes the later entry.
   const fs::path path = fs::absolute(fs::path(folder) / name, ec);
   fRecorded[path.lexically_normal().string()] = record;
}

void Validation::CheckText(const std::string& file, const std::string& text, const std::string& kindHint)
{
   ++fChecked;
   // Marks where this document's faults begin, so the limit at the end applies to them alone.
   const std::size_t before = fFaults.size();
   json document;
   if (Parse(file, text, document)) {
      // A kind given by the caller wins over the content, so a file whose name promises one kind
      // is held to it even if it looks like another.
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
            rules.Nodes(document);
         }
         // In an output folder, cluster.json holds the event's clusters and op.json its matching.
         const std::string folder = fs::path(file).parent_path().string();
         // The stem is compared, so cluster.json.gz counts like cluster.json, while other space
         // point documents in the folder do not supply ids.
         const std::string stem = StemOf(fs::path(file).filename().string());
         if (kind == "spacepoints" && stem == "cluster" && document.is_object() && document.contains("cluster_id") &&
             document["cluster_id"].is_array()) {
            std::vector<long long>& ids = fClusterIds[folder];
            // Values that are no integers are left out here; Ids has already reported the numbers
            // among them.
            for (const json& id : document["cluster_id"])
               if (id.is_number_integer()) ids.push_back(id.get<long long>());
         }
         if (kind == "op" && stem == "op" && document.is_object()) {
            fMatchFile[folder] = file;
            // Each id is kept with its place, such as "op_cluster_ids[2][0]", because
            // CheckClusterIds words its notes after the document itself is gone.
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
         if (kind == "index") Records(file, folder, document);
      }
   }
   if (fFaults.size() - before > kMaxFaultsPerFile) {
      // With 5 faults before and 30 now, 25 are this document's: the list is cut to 25 entries and
      // the closing line makes 26.
      fFaults.resize(before + kMaxFaultsPerFile);
      Fault(file, "the document", "has further faults, not listed");
   }
}

void Validation::CheckFile(const std::string& path)
{
   std::string plain, error;
   Encoding encoding = Encoding::kIdentity;
   const std::string filename = fs::path(path).filename().string();
   std::error_code ec;
   // Looked up before the text is checked. A batch record read by CheckText may add entries to
   // fRecorded, but insertion into a std::map leaves this iterator valid.
   const auto record = fRecorded.find(fs::absolute(path, ec).lexically_normal().string());
   // Set before reading, so that a file that cannot be read is not tried and reported again by
   // CheckListedDocuments.
   if (record != fRecorded.end()) record->second.checked = true;
   if (!ReadDocumentFile(path, plain, encoding, error, fMaxDocumentBytes)) {
      // CheckText does the counting for files that reach it; the two early returns have to count
      // for themselves.
      ++fChecked;
      Fault(path, "the file", error);
      return;
   }
   // The encoding that the name claims is compared with the one ReadDocumentFile reports, so plain
   // JSON under the name truth.json.gz is a fault and its content is not checked further.
   const std::string named = filename.size() > 3 && filename.compare(filename.size() - 3, 3, ".gz") == 0 ? "gzip"
                             : filename.size() > 4 && filename.compare(filename.size() - 4, 4, ".zst") == 0
                                ? "zstd"
                                : "identity";
   if (named != EncodingName(encoding)) {
      ++fChecked;
      Fault(path, "the file", "is named as " + named + " but holds " + EncodingName(encoding));
      return;
   }
   CheckText(path, plain, KindOfName(filename));
   // Runs after CheckText has cut its list, so a difference from the record is still reported for
   // a document with many faults.
   if (record != fRecorded.end()) {
      const std::string what = AgainstRecord(record->second, path, plain, encoding);
      if (!what.empty()) Fault(path, "the file", what);
   }
}

// Goes from the cheapest comparison to the dearest and returns the first difference: the encoding,
// the size on disk, then the digest of the decoded text.
std::string Validation::AgainstRecord(const Recorded& expected, const std::string& path, const std::string& plain,
                                      Encoding encoding)
{
   std::error_code ec;
   const std::uintmax_t bytes = fs::file_size(path, ec);
   if (expected.encoding != EncodingName(encoding))
      return "is " + EncodingName(encoding) + ", but the batch's record says " + expected.encoding;
   // The size on disk is that of the encoded file; the comparison is left out when the size cannot
   // be read.
   if (!ec && bytes != expected.bytes)
      return "is " + std::to_string(bytes) + " bytes long, but the batch's record says " +
             std::to_string(expected.bytes);
   // An entry without a digest is accepted on encoding and size alone.
   if (!expected.hasDigest) return "";
   vexil::PlainDigest digest{plain.size(), XXH3_64bits(plain.data(), plain.size())};
   if (digest.bytes == expected.plainBytes && digest.Hex() == expected.plainXxh3) return "";
   return "holds other bytes than the batch wrote (" + std::to_string(digest.bytes) + " bytes, XXH3 " + digest.Hex() +
          "; recorded " + std::to_string(expected.plainBytes) + " bytes, XXH3 " + ShownText(expected.plainXxh3) + ")";
}

void Validation::CheckListedDocuments()
{
   // CheckFile may read another batch record and add entries during this loop; a std::map allows
   // that without invalidating the iteration.
   for (auto& [path, record] : fRecorded) {
      if (record.checked || record.streamed) continue;
      struct stat status {};
      // lstat looks at the link itself, so a link whose target is gone counts as present and is
      // left to CheckFile to report.
      if (lstat(path.c_str(), &status) != 0) {
         // An event that was not converted may list files that were not written.
         if (!record.mustExist) continue;
         ++fChecked;
         Fault(record.shown, "the file", "is listed in " + record.record + " but is not there");
      } else if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
         ++fChecked;
         Fault(record.shown, "the file", "is listed in " + record.record + " as a document but is not a regular file");
      } else {
         CheckFile(record.shown);
      }
   }
}

void Validation::CheckClusterIds()
{
   // Works folder by folder, comparing each id the matching names with those of the cluster
   // document there.
   for (const auto& [folder, matched] : fMatchedIds) {
      const auto clusters = fClusterIds.find(folder);
      if (clusters == fClusterIds.end()) continue; // no cluster document to hold them against
      // A set, as the same cluster id can stand at many points and is looked up once per matched
      // id.
      const std::set<long long> known(clusters->second.begin(), clusters->second.end());
      std::size_t shown = 0;
      for (const auto& [where, id] : matched) {
         if (known.count(id)) continue;
         // The limit is per folder: after 20 notes the remaining ids are dropped without a closing
         // line.
         if (++shown > kMaxFaultsPerFile) break;
         fNotes.push_back(
            {fMatchFile[folder], where,
             "names cluster " + std::to_string(id) + ", which the event's cluster document does not hold"});
      }
   }
   // Keeps a second call from repeating these notes. The cluster ids stay, for flash documents
   // checked later.
   fMatchedIds.clear();
}

void Validation::CheckFolder(const std::string& folder)
{
   std::vector<std::string> records, documents;
   std::error_code ec;
   // Descends into subfolders but not through links to directories, which is the iterator's
   // default. An error ends the loop and is reported below.
   for (fs::recursive_directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
      if (!entry->is_regular_file()) continue;
      const std::string filename = entry->path().filename().string();
      if (!IsDocumentName(filename)) continue;
      (KindOfName(filename) == "index" ? records : documents).push_back(entry->path().string());
   }
   // A folder that could not be walked to its end is one fault, and none of the files collected so
   // far is checked.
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
   // Directory order is unspecified, so sorting makes the output the same from run to run.
   std::sort(documents.begin(), documents.end());
   for (const std::string& path : records) CheckFile(path);
   for (const std::string& path : documents) CheckFile(path);
}

void Validation::CheckPath(const std::string& path)
{
   std::error_code ec;
   // A file named directly is checked whatever it is called; the filter on document names applies
   // to folders alone.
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
   validation.CheckListedDocuments();
   validation.CheckClusterIds();
   for (const ValidationFault& fault : validation.Faults())
      std::cout << fault.file << ": " << CutInTheMiddle(fault.where) << ": " << fault.what << "\n";
   // Flushed before the notes go to standard error, so that the faults come out ahead of them
   // where both streams share a terminal.
   std::cout.flush();
   for (const ValidationFault& note : validation.Notes())
      console::Note(note.file + ": " + CutInTheMiddle(note.where) + ": " + note.what);
   const std::size_t checked = validation.DocumentsChecked();
   // Notes do not change the result, and an empty list of paths gives 0 documents and a return of
   // 0.
   if (validation.Faults().empty()) {
      std::cerr << "vexil-dump: " << checked << " document" << (checked == 1 ? "" : "s") << " valid\n";
      return 0;
   }
   std::cerr << "vexil-dump: " << validation.DocumentsFaulty() << " of " << checked << " documents have faults\n";
   return 1;
}

} // namespace vexildump
