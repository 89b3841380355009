// The gallery page's data: escaped so no name or message becomes markup,
// links that reach the files whatever bytes their names hold, and the table
// of events the page sorts and filters.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "CliTest.h"
#include "gallery/Gallery.h"
#include "record/Manifest.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace vexildump;

// Overlapping matches count too, because each search resumes one byte after the last hit: "aa" is
// found twice in "aaa". The callers compare the count for a page with the count for its template,
// so the result is the same only when the inlined data added no match of its own.
std::size_t Occurrences(const std::string& text, const std::string& part)
{
   std::size_t count = 0;
   for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
   return count;
}

// The data the page holds, as its script reads it.
json InlinedData(const std::string& page)
{
   // The opening tag is matched byte for byte, attributes and their order included, so a change to
   // it in the page's template has to be made here as well.
   const std::string open = "<script type=\"application/json\" id=\"gallery-data\">";
   const std::size_t start = page.find(open);
   EXPECT_NE(start, std::string::npos);
   // The first closing tag after the opening one ends the data, as it does for a browser. An
   // unescaped one inside a name would cut the JSON short and make the parse below throw. The
   // checks are EXPECT and not ASSERT because ASSERT needs a function that returns void.
   const std::size_t end = page.find("</script>", start);
   EXPECT_NE(end, std::string::npos);
   return json::parse(page.substr(start + open.size(), end - start - open.size()));
}

TEST(ScriptSafeJson, HoldsNoTextThatEndsTheElementAndReadsBackTheSame)
{
   // The bytes e2 80 a8 and e2 80 a9 are U+2028 and U+2029, which JSON allows raw in a string but
   // older JavaScript takes as line ends. The last text is ordinary accented UTF-8, which has to
   // come through unharmed.
   const std::vector<std::string> hostile = {
      "<img src=x onerror=alert(1)>.root",
      "</script><script>alert(1)</script>",
      "</SCRIPT >",
      "<!-- <script>",
      "a&amp;b&lt;",
      "line\xe2\x80\xa8separator\xe2\x80\xa9paragraph",
      "\"quoted\" \\ back\nslash",
      "\xc3\xa9v\xc3\xa8nement \xe2\x82\xac",
   };
   for (const std::string& text : hostile) {
      // The text stands both as a member's value and inside an array, next to a number and a null,
      // so that the round trip covers nesting and not only a bare string.
      const json value = {{"name", text}, {"list", {text, 1, nullptr}}};
      const std::string safe = ScriptSafeJson(value);
      for (const std::string forbidden : {"<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9"})
         EXPECT_EQ(safe.find(forbidden), std::string::npos) << text << " gave " << safe;
      EXPECT_EQ(json::parse(safe), value) << text;
   }
}

TEST(ScriptSafeJson, ReplacesBytesThatAreNoUtf8)
{
   // By default nlohmann's dump() throws on bytes that are not UTF-8, so one odd file name could
   // cost the whole page. Here ff and fe each become U+FFFD, the bytes ef bf bd, and the "<" after
   // them is still escaped and read back.
   const std::string safe = ScriptSafeJson(json{{"name", std::string("bad\xff\xfe<")}});
   EXPECT_EQ(json::parse(safe)["name"], "bad\xef\xbf\xbd\xef\xbf\xbd<");
}

TEST(PercentEncodedPath, KeepsOnlyUnreservedBytesAndSlashes)
{
   // Encoding works byte by byte with uppercase digits, so the two bytes of an accented letter
   // give two escapes, %C3%A9. A percent sign is itself encoded, "100%" giving "100%25", so a path
   // must be passed raw and only once. The last case passes its length because a plain C string
   // would end at the NUL.
   const std::vector<std::pair<std::string, std::string> > cases = {
      {"event-0000/truth.json", "event-0000/truth.json"},
      {"a b/c#d?e.json", "a%20b/c%23d%3Fe.json"},
      {"100%/x~y_z.json.gz", "100%25/x~y_z.json.gz"},
      {"<img src=x onerror=alert(1)>/mc.json", "%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E/mc.json"},
      {"\xc3\xa9v/op.json", "%C3%A9v/op.json"},
      {"bad\xff/vtx.json", "bad%FF/vtx.json"},
      {"q\"'&;:@+,/x", "q%22%27%26%3B%3A%40%2B%2C/x"},
      {std::string("nul\0x", 5), "nul%00x"},
   };
   for (const auto& [path, encoded] : cases) EXPECT_EQ(PercentEncodedPath(path), encoded) << path;
}

// A manifest in the form index.json has, with every field of a record.
json ManifestOfThreeEvents()
{
   // The three events differ on purpose: a has every field, with a text among its counts; b is
   // converted but marked skipped and has no thumbnail; c failed and has neither run numbers nor a
   // detector. Tests that change the manifest work on their own copy, since each call parses it
   // afresh.
   return json::parse(R"({"program": "vexil-dump test", "finished": true, "events": [
      {"input": "/data/a.root", "name": "a", "status": "converted", "runNo": 7, "subRunNo": 1, "eventNo": 42,
       "detector": 0, "thumbnail": {"file": "a/thumbnail.png", "bytes": 900, "sha256": "00"},
       "documents": [
         {"file": "a/rec_simple.json.gz", "bytes": 1200, "encoding": "gzip",
          "counts": {"points": 5000, "clusters": 12, "charge": 1.5e6}},
         {"file": "a/op.json", "bytes": 300, "encoding": "identity",
          "counts": {"flashes": 3, "pe": 812.25, "matched_clusters": 2, "note": "not a count"}},
         {"file": "a/mc.json", "bytes": 80, "encoding": "identity"}]},
      {"input": "/data/b.root", "name": "b", "status": "converted", "skipped": true, "runNo": 7, "subRunNo": 1,
       "eventNo": 43, "detector": 0, "documents": [
         {"file": "b/rec_simple.json.gz", "bytes": 40, "encoding": "gzip", "counts": {"points": 0, "clusters": 0}}]},
      {"input": "/data/c.root", "name": "c", "status": "failed", "documents": [],
       "error": "cannot open /data/c.root: no such file"}]})");
}

// The columns checked at the end are ordered by kind and then by count name. The points of
// rec_simple occur in both a and b but give a single column, and the text under "note" gives none.
TEST(GalleryData, HasACardOfEveryEventWithWhatItsRecordHolds)
{
   const json data = GalleryData(ManifestOfThreeEvents(), "production");
   EXPECT_EQ(data["title"], "production");
   EXPECT_EQ(data["finished"], true);
   ASSERT_EQ(data["events"].size(), 3u);
   const json& a = data["events"][0];
   const json& b = data["events"][1];
   const json& c = data["events"][2];
   EXPECT_EQ(a["status"], "converted");
   // The record of b says "converted" and "skipped": true at once; the flag decides what the card
   // shows.
   EXPECT_EQ(b["status"], "skipped");
   EXPECT_EQ(c["status"], "failed");
   EXPECT_EQ(json::array({a["run"], a["subrun"], a["event"], a["detector"]}), json::array({7, 1, 42, 0}));
   // The data is const here, and operator[] on a const json needs the key to exist, so run and
   // event must be present and hold null. The thumbnail and the error are instead left out when
   // there is none, hence contains() below.
   EXPECT_TRUE(c["run"].is_null() && c["event"].is_null()) << c;
   EXPECT_EQ(a["thumbnail"], "a/thumbnail.png");
   EXPECT_FALSE(b.contains("thumbnail"));
   EXPECT_FALSE(a.contains("error"));
   EXPECT_EQ(c["error"], "cannot open /data/c.root: no such file");
   EXPECT_EQ(c["documents"], json::array());

   ASSERT_EQ(a["documents"].size(), 3u);
   // The kind is the file's name without its folder and extensions: "a/rec_simple.json.gz" gives
   // "rec_simple". The whole object is compared, so an additional member, such as the encoding,
   // would fail the test.
   EXPECT_EQ(a["documents"][0], json::parse(R"({"kind": "rec_simple", "href": "a/rec_simple.json.gz", "bytes": 1200,
                                               "counts": {"points": 5000, "clusters": 12, "charge": 1.5e6}})"));
   // Only numbers are counts; a document without counts has none.
   EXPECT_EQ(a["documents"][1]["counts"], json::parse(R"({"flashes": 3, "pe": 812.25, "matched_clusters": 2})"));
   // A document without counts still carries an empty object, not null, so a reader can look a
   // count up without first checking for the member.
   EXPECT_EQ(a["documents"][2]["counts"], json::object());
   EXPECT_EQ(a["documents"][2]["kind"], "mc");

   // Every count of every event, once, to sort by.
   EXPECT_EQ(data["columns"],
             json::parse(R"([{"kind": "op", "count": "flashes"}, {"kind": "op", "count": "matched_clusters"},
      {"kind": "op", "count": "pe"}, {"kind": "rec_simple", "count": "charge"}, {"kind": "rec_simple", "count": "clusters"},
      {"kind": "rec_simple", "count": "points"}])"));
}

// What a card says beyond the record's numbers: the geometry by the name the
// documents give it, the event's folder to link the display to, and for an
// event a rerun left as it was, when its documents were written.
TEST(GalleryData, NamesTheGeometryAndTheFolderAndWhenAnUnchangedEventWasWritten)
{
   // The process number keeps test processes that run at the same time out of each other's folder.
   const fs::path folder = fs::path(::testing::TempDir()) / ("gallery-times-" + std::to_string(::getpid()));
   fs::create_directories(folder / "b");
   std::ofstream(folder / "b" / "rec_simple.json.gz") << "x";
   const auto written = fs::last_write_time(folder / "b" / "rec_simple.json.gz");
   // The folder has to exist until this call returns, since the time for b is taken from its file
   // there; the result holds plain values and outlives the removal on the next line.
   const json data = GalleryData(ManifestOfThreeEvents(), "production", folder);
   fs::remove_all(folder);
   const json& a = data["events"][0];
   const json& b = data["events"][1];
   const json& c = data["events"][2];
   EXPECT_EQ(a["geometry"], "uboone");
   // A record without a detector gives null, while a number with no known geometry, 77 further
   // down, gives "unknown".
   EXPECT_TRUE(c["geometry"].is_null());
   EXPECT_EQ(a["folder"], "a/");
   EXPECT_FALSE(a.contains("written_at")) << "converted by this run";
   ASSERT_TRUE(b["written_at"].is_number_integer()) << b;
   // The file clock may count from another epoch than the system clock, so the file's age on its
   // own clock is added to the system's present time. The two clocks are read one after the other
   // and the result is cut to whole seconds, which is why the check allows a difference of 2.
   const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      written - fs::file_time_type::clock::now() + std::chrono::system_clock::now().time_since_epoch());
   EXPECT_NEAR(b["written_at"].get<double>(), static_cast<double>(seconds.count()), 2);

   json manifest = ManifestOfThreeEvents();
   manifest["events"][0]["detector"] = 2;
   manifest["events"][1]["detector"] = 77;
   // Only the name changes and the documents stay under "a/", so the folder expected below shows
   // that it is built from the event's name, percent-encoded, with a slash added.
   manifest["events"][0]["name"] = "a b#?";
   const json other = GalleryData(manifest, "production");
   EXPECT_EQ(other["events"][0]["geometry"], "protodune");
   EXPECT_EQ(other["events"][1]["geometry"], "unknown");
   EXPECT_EQ(other["events"][0]["folder"], "a%20b%23%3F/");
   EXPECT_TRUE(other["events"][1]["written_at"].is_null()) << "no folder to look in";
}

TEST(DisplayUrl, TakesOnlyTheFieldsThePagesFill)
{
   // The second text is a part the message must contain; when empty, the template must be
   // accepted, as is the empty template. Field names are case-sensitive. A field runs from its "{"
   // to the next "}", so "{{event}}" is reported as the unknown field "{{event}", while in
   // "{event}}" the field is good and the last brace is left over.
   const std::vector<std::pair<std::string, std::string> > cases = {
      {"https://host/display/?folder={folder}&run={run}&sub={subrun}&evt={evt}#{event}", ""},
      {"/display/index.html", ""},
      {"", ""},
      {"/d/?e={events}", "{events}"},
      {"/d/?e={Event}", "{Event}"},
      {"/d/?e={event", "without its }"},
      {"/d/?e=event}", "without its {"},
      {"/d/?e={event}}", "without its {"},
      {"/d/?e={{event}}", "{{event}"},
      {"/d/?e={}", "{}"},
   };
   for (const auto& [text, problem] : cases) {
      const std::string said = DisplayUrlProblem(text);
      if (problem.empty())
         EXPECT_EQ(said, "") << text;
      else
         EXPECT_NE(said.find(problem), std::string::npos) << text << ": " << said;
   }
}

// The viewer's settings are data too: a template that tries to end the
// element stays in it, and reads back the same.
TEST(ViewerPage, HoldsTheTemplateAndTheDetectorsAsData)
{
   if (ViewerTemplate().empty()) GTEST_SKIP() << "built without the viewer page";
   const std::string hostile = "/d/?x=</script><script>alert(1)</script>&folder={folder}";
   const auto configOf = [](const std::string& page) {
      const std::string open = "<script type=\"application/json\" id=\"viewer-config\">";
      const std::size_t start = page.find(open);
      EXPECT_NE(start, std::string::npos);
      return json::parse(page.substr(start + open.size(), page.find("</script>", start) - start - open.size()));
   };
   const std::string page = ViewerPage(hostile);
   // The hostile template holds two closing tags; had they reached the page unescaped, its count
   // would exceed the template's by two.
   EXPECT_EQ(Occurrences(page, "</script>"), Occurrences(ViewerTemplate(), "</script>"));
   const json config = configOf(page);
   EXPECT_EQ(config["displayUrl"], hostile);
   // The f suffix matters: 1036.8f widens to 1036.800048828125, which is not equal to the double
   // 1036.8. The check holds only if the page prints the float with enough digits to read back the
   // same value.
   EXPECT_EQ(config["detectors"]["uboone"]["high"][2], 1036.8f);
   EXPECT_EQ(configOf(ViewerPage(""))["displayUrl"], "") << "no template, no link";
}

TEST(GalleryData, RefusesAManifestOfTheWrongShape)
{
   // In turn: no events at all, an event lacking required members, documents that are no list, and
   // a name that is no text. GalleryData throws for these, whereas WriteGallery returns false and
   // reports through its error text.
   for (const std::string text : {R"({})", R"({"events": [{"name": "a"}]})",
                                  R"({"events": [{"input": "a", "name": "a", "status": "converted", "documents": 3}]})",
                                  R"({"events": [{"input": "a", "name": 5, "status": "converted", "documents": []}]})"})
      EXPECT_THROW(GalleryData(json::parse(text), "t"), json::exception) << text;
}

// WriteGallery is given fDir and reads the index.json that the tests put there through Path().
class GalleryFile : public clitest::CliTest {};

// The page of a manifest as the batch writes it: a hostile name stays text,
// a name that is no UTF-8 shows replaced and links to its real bytes.
DocumentRecord Document(const std::string& file, std::uintmax_t bytes)
{
   DocumentRecord document;
   document.file = file;
   document.bytes = bytes;
   return document;
}

TEST_F(GalleryFile, IsWrittenFromTheManifestWithItsNamesAsData)
{
   Manifest manifest;
   EventRecord hostile;
   hostile.input = "/data/<img src=x onerror=alert(1)>.root";
   hostile.name = "<img src=x onerror=alert(1)>";
   hostile.converted = true;
   hostile.documents = {Document(hostile.name + "/truth.json", 10)};
   EventRecord notUtf8;
   notUtf8.input = "/data/bad\xff.root";
   notUtf8.name = "bad\xff";
   // This record never sets converted, and the page is expected to show it as failed even though
   // it has a document.
   notUtf8.error = "</script><script>alert(2)</script>\xe2\x80\xa8";
   notUtf8.documents = {Document(notUtf8.name + "/vtx.json", 20)};
   manifest.Set(hostile);
   manifest.Set(notUtf8);
   std::string error;
   ASSERT_TRUE(manifest.Save(Path("index.json"), true, error)) << error;
   ASSERT_TRUE(WriteGallery(fDir, error)) << error;

   const std::string page = clitest::ReadFile(Path("index.html"));
   EXPECT_EQ(Occurrences(page, "</script>"), Occurrences(GalleryTemplate(), "</script>"));
   EXPECT_EQ(Occurrences(page, "<img"), Occurrences(GalleryTemplate(), "<img"));
   EXPECT_EQ(page.find("\xe2\x80\xa8"), std::string::npos);
   const json data = InlinedData(page);
   EXPECT_EQ(data["title"], fDir.filename().string());
   ASSERT_EQ(data["events"].size(), 2u);
   const json& first = data["events"][0]; // by input: "/data/<img..." sorts first
   EXPECT_EQ(first["name"], hostile.name);
   EXPECT_EQ(first["documents"][0]["href"], "%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E/truth.json");
   const json& second = data["events"][1];
   EXPECT_EQ(second["name"], "bad\xef\xbf\xbd");
   // JSON text cannot hold the byte ff, so the manifest must keep it in some other form through
   // saving and loading. The name shown has the replacement character, but a link built from that
   // would point to no file.
   EXPECT_EQ(second["documents"][0]["href"], "bad%FF/vtx.json");
   EXPECT_EQ(second["error"], "</script><script>alert(2)</script>\xe2\x80\xa8");
   EXPECT_EQ(second["status"], "failed");
}

// The viewer's page beside the gallery, written again only when it differs
// from what the folder holds (a batch rewrites its pages every few seconds).
TEST_F(GalleryFile, TheViewerPageIsWrittenBesideItWhenItDiffers)
{
   if (ViewerTemplate().empty()) GTEST_SKIP() << "built without the viewer page";
   std::string error;
   ASSERT_TRUE(Manifest().Save(Path("index.json"), true, error)) << error;
   ASSERT_TRUE(WriteGallery(fDir, error)) << error;
   const std::string page = clitest::ReadFile(Path("viewer.html"));
   // WriteGallery was given no display template here, so the page must equal the one made from an
   // empty one.
   EXPECT_EQ(page, ViewerPage(""));
   struct stat before {};
   ASSERT_EQ(::stat(Path("viewer.html").c_str(), &before), 0);
   ASSERT_TRUE(WriteGallery(fDir, error)) << error;
   struct stat same {};
   ASSERT_EQ(::stat(Path("viewer.html").c_str(), &same), 0);
   // A new file created while the old one still exists gets another inode number, so an equal
   // number shows the page was not replaced. Modification times could be too coarse to tell two
   // quick writes apart.
   EXPECT_EQ(same.st_ino, before.st_ino) << "the same page is left as it is";

   std::string other = page;
   // Changing just the last byte, to whichever of x and y it is not, keeps the size equal, so a
   // comparison by size alone would wrongly leave this page in place.
   other.back() = other.back() == 'x' ? 'y' : 'x';
   std::ofstream(Path("viewer.html"), std::ios::binary) << other;
   ASSERT_TRUE(WriteGallery(fDir, error)) << error;
   EXPECT_EQ(clitest::ReadFile(Path("viewer.html")), page) << "one of the same size but other bytes is replaced";
}

// What the page leaves out of a manifest as it reads it (hashes, sources)
// may be of any shape, and a member after it still counts.
TEST_F(GalleryFile, ReadsPastMembersItDoesNotShowWhateverTheyHold)
{
   const std::vector<std::string> unshown = {
      R"("source": {"device": 1, "inode": [2, {"sha256": [3]}], "bytes": {}})",
      R"("source": [[[]], {"a": {"b": null}}, "x"])",
      R"("sha256": "00", "xxh3": null, "encoding": true)",
      R"("plain_xxh3": {"documents": [{"file": "not/this.json", "bytes": 1}]})",
   };
   for (const std::string& members : unshown) {
      // The members are put in at three levels, in the document, in the event and at the top, each
      // time ahead of or between members that are shown. Losing the place after one of them would
      // drop the status, the bytes or the counts. The last set nests a "documents" list that must
      // not be taken for the event's own.
      const std::string text = R"({"finished": false, "events": [{"input": "/d/a.root", "name": "a", )" + members +
                               R"(, "status": "converted", "runNo": 3, "documents": [{"file": "a/mc.json", )" +
                               members + R"(, "bytes": 7, "counts": {"tracks": 2}}]}], )" + members + "}";
      std::ofstream(Path("index.json")) << text;
      std::string error;
      ASSERT_TRUE(WriteGallery(fDir, error)) << members << ": " << error;
      // The expected data comes from a full parse of the same text, so the page's reading of the
      // file must agree with GalleryData. The same title and folder are passed because both affect
      // the result.
      EXPECT_EQ(InlinedData(clitest::ReadFile(Path("index.html"))),
                GalleryData(json::parse(text), fDir.filename().string(), fDir))
         << members;
   }
}

TEST_F(GalleryFile, IsNotWrittenWithoutAManifest)
{
   struct Case {
      const char* label;
      const char* manifest; // nullptr: none
      const char* message;
   };
   for (const Case& c : {Case{"none", nullptr, "cannot read"}, Case{"not JSON", "{\"events\": [", "is not a manifest"},
                         Case{"no events", "{\"finished\": true}", "is not a manifest"}}) {
      // The manifest of the previous case is removed first, and each temporary stream closes at
      // the end of its statement, so the contents are on file before WriteGallery reads them.
      fs::remove(Path("index.json"));
      if (c.manifest) std::ofstream(Path("index.json")) << c.manifest;
      std::ofstream(Path("index.html")) << "the page before";
      std::string error;
      EXPECT_FALSE(WriteGallery(fDir, error)) << c.label;
      EXPECT_NE(error.find(c.message), std::string::npos) << c.label << ": " << error;
      // A failed run must leave the earlier page whole, so the manifest has to be read and checked
      // before index.html is touched.
      EXPECT_EQ(clitest::ReadFile(Path("index.html")), "the page before") << c.label;
   }
}

} // namespace
