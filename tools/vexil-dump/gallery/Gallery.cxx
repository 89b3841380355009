/*
 * Turns a batch folder's index.json into index.html by putting a reduced copy of the record into a
 * page template as script-safe JSON. WriteGallery drives it: ParsedManifest drops the members the
 * page does not show, GalleryData shapes the rest, and GalleryPage puts the result in place of the
 * template's marker. When the viewer template is not empty, viewer.html is written beside it from
 * its own template. The display URL is process-wide state, so SetDisplayUrlTemplate has to run
 * before WriteGallery for the pages to carry it. Parsing and shaping report a bad record by
 * throwing, which WriteGallery turns into an error text.
 */
#include "gallery/Gallery.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "Geometry.h"
#include "console/Console.h"
#include "record/Manifest.h"
#include "validation/RecordValues.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vexildump {

namespace {

// The data goes where this text first occurs in the page template, so the two spellings must match
// exactly.
constexpr const char* kDataMarker = "{{gallery-data}}";
constexpr const char* kViewerMarker = "{{viewer-config}}";

std::string& DisplayUrl()
{
   // A local static is built at the first call, so it does not depend on the order in which
   // globals are initialised. It stays empty until SetDisplayUrlTemplate assigns through the
   // returned reference.
   static std::string displayUrl;
   return displayUrl;
}

// A number or name of the record as it is; anything nested, which the command
// never writes there, is not shown.
json ScalarOf(const json& record, const char* key)
{
   // A missing key and a nested value both give null, so callers need no check of their own.
   const auto found = record.find(key);
   return found != record.end() && found->is_primitive() ? *found : json();
}

// The display's geometry name of Trun's detector code; null when the record has none.
json GeometryOf(const json& record)
{
   // A code stored as a string or a fraction counts as no code and gives null, so get<int> runs on
   // whole numbers only.
   const json code = ScalarOf(record, "detector");
   return code.is_number_integer() ? json(vexil::GeometryName(code.get<int>())) : json();
}

// When the event's first document was written, in seconds since 1970; null
// when it cannot be told. A rerun leaves an unchanged event's files as they were.
json WrittenAt(const fs::path& folder, const json& documents)
{
   struct stat status;
   // The check for no documents must come before front(), which is undefined on an empty array.
   if (folder.empty() || documents.empty()) return json();
   const fs::path file = folder / GetName(documents.front(), "file");
   if (::stat(file.c_str(), &status) != 0) return json();
   return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

// Whether the file at path holds text already: the viewer's page is the
// same at every rewrite of the manifest while a batch runs.
bool Holds(const fs::path& path, const std::string& text)
{
   // Comparing sizes first avoids reading a file that cannot match. A missing file ends here too,
   // as file_size then reports an error.
   std::error_code error;
   if (fs::file_size(path, error) != text.size() || error) return false;
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), {}) == text;
}

// "NAME/rec_simple.json.gz" is of the kind rec_simple.
std::string DocumentKind(const std::string& file)
{
   const std::string base = fs::path(file).filename().string();
   // Cuts at the first dot, so both suffixes of a compressed file go; a name without a dot is kept
   // whole.
   return base.substr(0, base.find('.'));
}

std::string StatusOf(const json& event)
{
   // The skipped flag counts only for a converted event; with another status the event is failed
   // whatever the flag says.
   if (event.at("status").get<std::string>() != "converted") return "failed";
   return event.value("skipped", false) ? "skipped" : "converted";
}

// Builds the manifest's tree in one pass without the members the page does
// not show (the hashes and where each input came from are most of a large
// one), at any depth: their values are read past, never stored.
class ShownMembers : public json::json_sax_t {
public:
   json& Result() { return fResult; }

   bool null() override { return Value(nullptr); }
   bool boolean(bool value) override { return Value(value); }
   bool number_integer(number_integer_t value) override { return Value(value); }
   bool number_unsigned(number_unsigned_t value) override { return Value(value); }
   bool number_float(number_float_t value, const string_t&) override { return Value(value); }
   bool string(string_t& value) override { return Value(std::move(value)); }
   bool binary(binary_t& value) override { return Value(std::move(value)); }
   bool start_object(std::size_t) override { return Open(json::object()); }
   bool start_array(std::size_t) override { return Open(json::array()); }
   bool end_object() override { return Close(); }
   bool end_array() override { return Close(); }
   bool key(string_t& name) override
   {
      static const std::set<std::string> unshown = {"sha256",      "xxh3",     "plain_xxh3",
                                                    "plain_bytes", "encoding", "source"};
      // Names inside a skipped value must change neither fKey nor fSkipNext, or the skip would
      // leak into the member that follows it.
      if (fSkippedDepth > 0) return true;
      fSkipNext = unshown.count(name) > 0;
      fKey = std::move(name);
      return true;
   }
   // Throwing hands the parser's own message to the catch in WriteGallery.
   bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override { throw error; }

private:
   // Where the next value goes: the open array's end, or the open object's member fKey.
   json& Slot()
   {
      json& parent = *fOpen.back();
      if (parent.is_array()) {
         // The null is a placeholder that the caller overwrites through the returned reference.
         parent.push_back(nullptr);
         return parent.back();
      }
      // A name repeated in one object reuses its slot, so the later value replaces the earlier
      // one.
      return parent[fKey];
   }
   bool Skipped()
   {
      // Inside a skipped container the depth alone decides. Otherwise the flag is used up here, so
      // that exactly one value is dropped after an unshown name.
      if (fSkippedDepth > 0) return true;
      if (!fSkipNext) return false;
      fSkipNext = false;
      return true;
   }
   bool Value(json value)
   {
      if (Skipped()) return true;
      (fOpen.empty() ? fResult : Slot()) = std::move(value);
      return true;
   }
   bool Open(json empty)
   {
      if (Skipped()) {
         // For "source": {"a": [1]} the depth goes 1 at the object, 2 at the array, then 1 and 0
         // as they close; fOpen is not touched meanwhile.
         ++fSkippedDepth;
         return true;
      }
      json& slot = fOpen.empty() ? fResult : Slot();
      slot = std::move(empty);
      // The pointer stays valid while it is on the stack: the parent array grows again only after
      // this child has closed and been popped.
      fOpen.push_back(&slot);
      return true;
   }
   bool Close()
   {
      // Mirrors Open: a skipped container was counted but not pushed, so closing it must not pop
      // an open parent.
      if (fSkippedDepth > 0)
         --fSkippedDepth;
      else
         fOpen.pop_back();
      return true;
   }

   json fResult;
   std::vector<json*> fOpen; // the arrays and objects being filled, the innermost last
   // One key is enough at any depth, because Slot uses it as soon as the value starts, before an
   // inner key can replace it.
   std::string fKey;
   bool fSkipNext = false;        // the value of an unshown member comes next
   std::size_t fSkippedDepth = 0; // inside the value of an unshown member
};

json ParsedManifest(const std::string& text)
{
   ShownMembers shown;
   // The returned flag is not needed: the callbacks return true, and a syntax error leaves by
   // exception.
   json::sax_parse(text, &shown);
   return std::move(shown.Result());
}

std::string Title(const fs::path& folder)
{
   const fs::path absolute = fs::absolute(folder).lexically_normal();
   const std::string name = absolute.filename().string();
   // A trailing slash or "." leaves an empty last component: "runs/" becomes "/w/runs/", whose
   // parent path ends in "runs".
   return name.empty() ? absolute.parent_path().filename().string() : name;
}

} // namespace

std::string PercentEncodedPath(const std::string& path)
{
   static const char digits[] = "0123456789ABCDEF";
   std::string encoded;
   // Bytes must be unsigned, or one above 0x7f would give a negative index into digits. Byte 0xC3
   // becomes "%C3".
   for (unsigned char c : path) {
      // The slash is kept so that a relative path still separates its folders. The NUL test is
      // needed because strchr also finds the terminator of its list.
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        (c != '\0' && std::strchr("-._~/", c));
      if (kept) {
         encoded += static_cast<char>(c);
      } else {
         encoded += '%';
         encoded += digits[c >> 4];
         encoded += digits[c & 15];
      }
   }
   return encoded;
}

std::string ScriptSafeJson(const json& value)
{
   // Invalid UTF-8 in a name is replaced rather than thrown on. Other non-ASCII text stays as raw
   // bytes, which is why the line separators are looked for as bytes below.
   const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
   std::string safe;
   safe.reserve(text.size() + text.size() / 16);
   for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // Outside strings JSON has none of these, so every one is in a string.
      if (c == '<') {
         // A "</script>" inside a name would otherwise end the script element early; the escape
         // reads back as the same character.
         safe += "\\u003c";
      } else if (c == '>') {
         safe += "\\u003e";
      } else if (c == '&') {
         safe += "\\u0026";
      } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
         // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. JSON allows them raw in strings,
         // but older JavaScript takes them for line ends.
         safe += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
         // With the loop's own step this passes all three bytes.
         i += 2;
      } else {
         safe += c;
      }
   }
   return safe;
}

void SetDisplayUrlTemplate(const std::string& displayUrl) { DisplayUrl() = displayUrl; }

std::string DisplayUrlProblem(const std::string& text)
{
   static const std::set<std::string> known = {"folder", "event", "run", "subrun", "evt"};
   // An empty result means that the template is usable. Each search stops at the next brace of
   // either kind, so a closing one met here has no partner.
   for (std::size_t at = text.find_first_of("{}"); at != std::string::npos; at = text.find_first_of("{}", at + 1)) {
      if (text[at] == '}') return "has a } without its {";
      const std::size_t close = text.find('}', at);
      if (close == std::string::npos) return "has a { without its }";
      // The name runs to the first closing brace, so a nested "{a{b}" yields "a{b" and is refused
      // as unknown.
      const std::string name = text.substr(at + 1, close - at - 1);
      if (!known.count(name)) return "has {" + name + "}; it fills {folder}, {event}, {run}, {subrun} and {evt}";
      at = close;
   }
   return std::string();
}

json GalleryData(const json& manifest, const std::string& title, const fs::path& folder)
{
   json events = json::array();
   // A set keeps each pair of kind and count once, sorted, however many events have it.
   std::set<std::pair<std::string, std::string> > columns;
   for (const json& record : manifest.at("events")) {
      json event = {{"name", record.at("name").get<std::string>()},
                    {"input", record.at("input").get<std::string>()},
                    {"status", StatusOf(record)},
                    {"run", ScalarOf(record, "runNo")},
                    {"subrun", ScalarOf(record, "subRunNo")},
                    {"event", ScalarOf(record, "eventNo")},
                    {"detector", ScalarOf(record, "detector")},
                    {"geometry", GeometryOf(record)},
                    {"folder", PercentEncodedPath(GetName(record, "name")) + "/"}};
      // The contains test is required: operator[] on a const object is undefined for a missing
      // key.
      if (record.contains("error")) event["error"] = record["error"].get<std::string>();
      if (record.contains("thumbnail")) event["thumbnail"] = PercentEncodedPath(GetName(record["thumbnail"], "file"));
      json documents = json::array();
      for (const json& document : record.at("documents")) {
         const std::string file = GetName(document, "file");
         json counts = json::object();
         if (document.contains("counts"))
            for (const auto& [name, value] : document["counts"].items())
               if (value.is_number()) counts[name] = value;
         const std::string kind = DocumentKind(file);
         // The column names must be taken before counts is moved into the document below.
         for (const auto& [name, value] : counts.items()) columns.emplace(kind, name);
         documents.push_back({{"kind", kind},
                              {"href", PercentEncodedPath(file)},
                              {"bytes", RequiredCount(document, "bytes")},
                              {"counts", std::move(counts)}});
      }
      // An event of this run was written now; one left as it was tells when it was.
      if (event["status"] == "skipped") event["written_at"] = WrittenAt(folder, record.at("documents"));
      event["documents"] = std::move(documents);
      events.push_back(std::move(event));
   }
   json columnList = json::array();
   for (const auto& [kind, count] : columns) columnList.push_back({{"kind", kind}, {"count", count}});
   return {{"title", title},
           {"finished", manifest.value("finished", false)},
           {"columns", std::move(columnList)},
           {"viewer", !ViewerTemplate().empty()},
           {"display_url", DisplayUrl()},
           {"events", std::move(events)}};
}

std::string GalleryPage(const json& data)
{
   const std::string& page = GalleryTemplate();
   const std::size_t marker = page.find(kDataMarker);
   return page.substr(0, marker) + ScriptSafeJson(data) + page.substr(marker + std::strlen(kDataMarker));
}

std::string ViewerPage(const std::string& displayUrl)
{
   const std::string& page = ViewerTemplate();
   // An empty page tells WriteGallery that there is no viewer to write, in step with the "viewer"
   // flag in GalleryData.
   if (page.empty()) return page;
   json detectors = json::object();
   for (const vexil::DetectorExtent& extent : vexil::kDetectorExtents)
      detectors[extent.geometry] = {{"low", extent.low}, {"high", extent.high}};
   const json config = {{"displayUrl", displayUrl}, {"detectors", std::move(detectors)}};
   const std::size_t marker = page.find(kViewerMarker);
   return page.substr(0, marker) + ScriptSafeJson(config) + page.substr(marker + std::strlen(kViewerMarker));
}

bool WriteGallery(const fs::path& folder, std::string& error)
{
   const fs::path manifestPath = folder / "index.json";
   std::ifstream in(manifestPath, std::ios::binary);
   if (!in) {
      error = "cannot read " + manifestPath.string() + ": " + std::strerror(errno);
      return false;
   }
   const std::string text(std::istreambuf_iterator<char>(in), {});
   std::string page;
   try {
      // The page is built in full before anything is written, so a malformed manifest leaves the
      // existing pages as they are.
      page = GalleryPage(GalleryData(ParsedManifest(text), Title(folder), folder));
   } catch (const std::exception& e) { // json's, or a name's hexadecimal spelling that is none
      error = manifestPath.string() + " is not a manifest: " + e.what();
      return false;
   }
   const std::string viewer = ViewerPage(DisplayUrl());
   const fs::path viewerPath = folder / "viewer.html";
   // The viewer goes first: index.html, which tells whether there is one, is written only once
   // viewer.html is in place or not wanted.
   return (viewer.empty() || Holds(viewerPath, viewer) || WriteRecordFile(viewerPath, viewer, error)) &&
          WriteRecordFile(folder / "index.html", page, error);
}

int RunGallery(const std::string& folder)
{
   std::string error;
   if (!WriteGallery(folder, error)) {
      console::Error(error);
      return kExitFailure;
   }
   console::Note("wrote " + (fs::path(folder) / "index.html").string());
   return kExitSuccess;
}

} // namespace vexildump
