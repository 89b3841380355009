// The command's own checks and records against what anyone may have put in
// an output folder: deep or long values, records of the wrong shape, numbers
// out of range, FIFOs and devices where files were, documents gone.
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "CliTest.h"
#include "SmallEvent.h"
#include "record/Manifest.h"
#include "record/RecordChecks.h"
#include "record/WorkerReport.h"
#include "validation/Validate.h"

namespace clitest {
namespace {

using nlohmann::json;
using vexildump::Validation;

// Joins the faults as "file: where: what" lines, so a test can look for one by a substring such as
// "cut.json: the file: is cut short". An empty result means validation found no fault.
std::string Faults(const Validation& validation)
{
   std::string text;
   for (const auto& fault : validation.Faults()) text += fault.file + ": " + fault.where + ": " + fault.what + "\n";
   return text;
}

// A chain of MC particles, each the only daughter of the one before.
std::string McChain(int depth)
{
   // The two halves grow in step: each particle adds its opening up to "children":[ to one and the
   // matching ]} to the other. Depth 2 thus gives particle 0 holding particle 1, whose children
   // are an empty array; depth 0 gives "[]".
   std::string open, close;
   for (int i = 0; i < depth; ++i) {
      open += "{\"id\":" + std::to_string(i) + ",\"text\":\"e-  1 MeV\",\"data\":{\"start\":[0,0,0]},\"children\":[";
      close += "]}";
   }
   return "[" + open + close + "]";
}

// Gives a reference document with the first occurrence of a piece of its text replaced. A piece
// that is not there throws, since the test would otherwise go on with an unchanged document and
// say nothing about the hostile value.
std::string ReferenceWith(const std::string& document, const std::string& from, const std::string& to)
{
   std::string text = ReadFile(kChainDocuments + document);
   const std::size_t at = text.find(from);
   if (at == std::string::npos) throw std::runtime_error("no " + from + " in " + document);
   return text.replace(at, from.size(), to);
}

// The text is a function, not a string, so that documents of hundreds of kilobytes are built when
// their own test runs and not when the cases are registered.
struct Hostile {
   const char* label;
   std::function<std::string()> text;
   std::string kind;
   std::string fault; // a part of one fault line
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Hostile. Without it a failing case would be shown as the raw bytes of the struct instead of its
// label.
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.label; }

class HostileText : public testing::TestWithParam<Hostile> {};

TEST_P(HostileText, IsAFaultWithoutACrashAndShownShort)
{
   Validation validation;
   validation.CheckText("doc.json", GetParam().text(), GetParam().kind);
   const std::string faults = Faults(validation);
   // The faults shown on failure are cut to 2000 characters, as a regression here may well put a
   // whole hostile value into the message.
   EXPECT_NE(faults.find(GetParam().fault), std::string::npos) << faults.substr(0, 2000);
   // Values here run to a million characters, so a fault that quoted one whole would break the
   // bound of 400; the message has to abridge what it quotes.
   for (const auto& fault : validation.Faults()) EXPECT_LT(fault.what.size(), 400u) << fault.what.substr(0, 400);
}

// The depths lie on both sides of the limit of 200000 levels. A particle takes two levels, its
// object and its children array, so the chain of 30000 needs a little over 60000 and must be read.
// The 300000 brackets go beyond the limit and must be refused for their depth.
INSTANTIATE_TEST_SUITE_P(
   Cases, HostileText,
   testing::Values(
      // As deep as the writer goes: its leaves lack their icon, nothing else.
      Hostile{"AnMcChainOf30000Daughters", [] { return McChain(30000); }, "mc", "has no member icon"},
      Hostile{"NestingBeyondAnyDocument", [] { return std::string(300000, '[') + std::string(300000, ']'); },
              "deadarea", "nests deeper than 200000 levels"},
      Hostile{"AHugeRunNumber",
              [] {
                 // The trailing x keeps the value from being a number of any length, so the fault
                 // is about its form, and the expected text shows the run of ones cut off by dots.
                 return ReferenceWith("DumpOp.json", "\"eventNo\":\"3729\"",
                                      "\"eventNo\":\"" + std::string(200000, '1') + "x\"");
              },
              "op", "eventNo: is \"111111111111111111111111111111111111..., not of the form"},
      Hostile{"GeometryOfNestedArrays",
              [] {
                 // 100000 levels stay below the nesting limit, so the document is read and the
                 // fault is about the value of geom, shown as [[...]] and not bracket by bracket.
                 return ReferenceWith("spacepoints-cluster.json", "\"geom\":\"uboone\"",
                                      "\"geom\":" + std::string(100000, '[') + std::string(100000, ']'));
              },
              "spacepoints", "geom: is [[...]], not one of"},
      Hostile{"AHugeToken", [] { return "{\"x\":" + std::string(1 << 20, 't') + "}"; }, "spacepoints",
              "is not JSON at byte"},
      Hostile{"OnlySpaces", [] { return std::string(1 << 20, ' '); }, "", "the file: is empty: no document"}),
   [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.label); });

class Records : public CliTest {
protected:
   // The example's --all folder, and its record as parsed.
   fs::path Converted(const std::string& name)
   {
      // Each name gets a folder of its own, so what a test damages in one is not seen in another.
      // The status is checked with EXPECT because ASSERT returns without a value, which a function
      // returning a path cannot do.
      const fs::path folder = Path(name);
      const Outcome written = Dump({"--all", VEXIL_EXAMPLE_FILE, "-o", folder.string()});
      EXPECT_EQ(written.status, 0) << written.err;
      return folder;
   }
};

TEST_F(Records, ADocumentTheRecordListsIsThereWithItsSizeAndBytes)
{
   struct Case {
      const char* label;
      std::function<void(const fs::path&)> change;
      const char* fault; // "" : valid
   };
   // Each change is made so that one check has to notice it. The space added to vtx.json, for
   // instance, leaves it good JSON, and just the size, 404 against the recorded 403, gives it
   // away.
   const std::vector<Case> cases = {
      {"Untouched", [](const fs::path&) {}, ""},
      {"Removed", [](const fs::path& folder) { fs::remove(folder / "truth.json"); },
       "truth.json: the file: is listed in"},
      {"Grown", [](const fs::path& folder) { std::ofstream(folder / "vtx.json", std::ios::app) << " "; },
       "vtx.json: the file: is 404 bytes long, but the batch's record says 403"},
      {"SameSizeOtherBytes",
       [](const fs::path& folder) {
          // Changing one letter in place keeps the length, so the size still agrees with the
          // record and the bytes themselves have to be compared.
          std::string text = ReadFile(folder / "vtx.json");
          text[text.find("uboone")] = 'U';
          std::ofstream(folder / "vtx.json", std::ios::binary) << text;
       },
       "vtx.json: the file: holds other bytes than the batch wrote"},
      {"AFifoInItsPlace",
       [](const fs::path& folder) {
          // The document is removed first because mkfifo fails on a path that exists. Nothing
          // writes to this FIFO, so a validation that opened it for reading in the usual blocking
          // way would hang. The expected fault is the one a removed document gets.
          fs::remove(folder / "op.json");
          ASSERT_EQ(mkfifo((folder / "op.json").c_str(), 0644), 0);
       },
       "op.json: the file: is listed in"},
   };
   for (const Case& c : cases) {
      const fs::path folder = Converted(c.label);
      c.change(folder);
      const Outcome validated = Dump({"--validate", folder.string()});
      // The first character of the fault tells the two outcomes apart: it is the terminating zero
      // for "", which asks for status 0, and anything else asks for status 1 and the fault in the
      // output.
      EXPECT_EQ(validated.status, c.fault[0] ? 1 : 0) << c.label << "\n" << validated.out << validated.err;
      if (c.fault[0]) {
         EXPECT_NE(validated.out.find(c.fault), std::string::npos) << c.label << "\n" << validated.out;
      }
   }
}

TEST_F(Records, AMalformedRecordIsAFaultOfItsEventAndTheOthersAreStillChecked)
{
   const fs::path folder = Converted("example");
   // A folder made from one input has its record in summary.json, while the batches of two inputs
   // further down leave theirs in index.json.
   json record = json::parse(ReadFile(folder / "summary.json"));
   // This is a copy by value and has to come before the damage below, so that the second event
   // keeps a well-formed record.
   json second = record["events"][0];
   second["name"] = "second";
   // An array of one object: a record of the right shape whose file does not exist. Its fault
   // shows that checking went on past the four bad records of the first event.
   second["documents"] = json::array({{{"file", "gone.json"}, {"bytes", 5}}});
   // Four ways to be no record: a size given as text, an encoding given as a number, a size of
   // 1e30 where 64 bits end near 1.8e19, and a name of 100000 characters.
   record["events"][0]["documents"][0]["bytes"] = "12";
   record["events"][0]["documents"][1]["encoding"] = 7;
   record["events"][0]["documents"][2]["bytes"] = 1e30;
   record["events"][0]["documents"][3]["file"] = std::string(100000, 'n');
   record["events"].push_back(second);
   std::ofstream(folder / "summary.json") << record.dump();
   const Outcome validated = Dump({"--validate", folder.string()});
   EXPECT_EQ(validated.status, 1);
   for (const char* fault : {"events[0].documents[0]: is no record of a document (event example-event)",
                             "events[0].documents[1]: is no record", "events[0].documents[2]: is no record",
                             "events[0].documents[3]: is no record", "gone.json: the file: is listed in"})
      EXPECT_NE(validated.out.find(fault), std::string::npos) << fault << "\n" << validated.out.substr(0, 4000);
   // No line may reach 1000 characters, which one that repeated the name of 100000 characters
   // would do.
   std::istringstream lines(validated.out);
   for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1000u) << line.substr(0, 1000);
   EXPECT_EQ(validated.err.find("unexpected"), std::string::npos) << validated.err;
}

TEST_F(Records, ANameThatIsNoUtf8IsCheckedThroughItsHexadecimalSpelling)
{
   vexildump::Manifest manifest;
   vexildump::EventRecord event;
   // The byte 0xff occurs in no UTF-8 text, so JSON cannot carry this name as it is. A \x escape
   // takes in every hexadecimal digit after it; the names here go on with a dot or a slash, and
   // one going on with a digit or a letter from a to f would need the literal split.
   event.input = "/data/bad\xff.root";
   event.name = "bad\xff";
   event.converted = true;
   event.documents.push_back({"bad\xff/truth.json", 10, "identity", 0, "", "", "", json(), ""});
   manifest.Set(event);
   std::string error;
   // The event's folder is made but not its truth.json, so the listed document is missing. The
   // fault is expected under the raw bytes of the name, which shows that the spelling in the
   // record was turned back into the real path.
   fs::create_directories(Path("out") / "bad\xff");
   ASSERT_TRUE(manifest.Save(Path("out") / "index.json", true, error)) << error;
   Validation validation;
   validation.CheckPath(Path("out").string());
   validation.CheckListedDocuments();
   EXPECT_NE(Faults(validation).find("bad\xff/truth.json: the file: is listed in"), std::string::npos)
      << Faults(validation);
}

TEST_F(Records, EveryRecordTheCommandWritesValidatesUnderItsOwnSchema)
{
   // One value for each of the three events below. JSON has no number for infinity or NaN, so
   // charge and pe reach the file in another form, which the schema has to accept.
   const double kNotFinite[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::nan("")};
   vexildump::Manifest manifest;
   manifest.listInputs = std::numeric_limits<std::size_t>::max();
   manifest.listXxh3 = "0123456789abcdef";
   for (int i = 0; i < 3; ++i) {
      vexildump::EventRecord event;
      event.input = "/in/" + std::to_string(i) + ".root";
      event.name = std::to_string(i);
      event.converted = true;
      event.runInfo = {{"runNo", std::numeric_limits<int>::min()}, {"eventNo", std::numeric_limits<int>::max()}};
      // Both ends of what the fields can hold: ~0ull is 18446744073709551615, the largest unsigned
      // 64-bit value, and the last two are the smallest and largest signed ones. A schema with a
      // narrower range would refuse the command's own record.
      event.identity = vexildump::InputIdentity{~0ull, ~0ull, ~0ull, std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max()};
      const json spacePoints = {{"points", ~0ull}, {"clusters", 0}, {"charge", kNotFinite[i]}};
      const json flashes = {{"flashes", 1}, {"pe", kNotFinite[i]}, {"matched_clusters", ~0ull}};
      event.documents.push_back({event.name + "/truth.json", ~0ull, "identity", ~0ull, std::string(16, 'f'),
                                 std::string(16, '0'), std::string(64, 'a'), spacePoints, ""});
      // The opposite of the document above: sizes of zero, empty hashes and a document that went
      // to a FIFO.
      event.documents.push_back({event.name + "/op.json", 0, "gzip", 0, "", "", "", flashes, "fifo"});
      manifest.Set(event);
   }
   std::string error;
   ASSERT_TRUE(manifest.Save(Path("index.json"), true, error)) << error;
   Validation validation;
   validation.CheckText(Path("index.json").string(), ReadFile(Path("index.json")), "index");
   EXPECT_EQ(Faults(validation), "");
   // The loader has to accept the same extremes as the schema, or a valid record could not be
   // taken up again.
   vexildump::Manifest loaded;
   EXPECT_TRUE(loaded.Load(Path("index.json"), error)) << error;
}

TEST_F(Records, TheReferenceEventsFolderValidatesWithANoteOfItsUnheldClusters)
{
   const fs::path folder = Path("chain");
   ASSERT_EQ(Dump({"--all", kChainFile, "-o", folder.string()}).status, 0);
   const Outcome validated = Dump({"--validate", folder.string()});
   EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
   // The note about the clusters goes to the error stream and leaves the status at 0; the standard
   // output, where the other tests look for faults, stays empty.
   EXPECT_EQ(validated.out, "");
   EXPECT_NE(validated.err.find("which the event's cluster document does not hold"), std::string::npos)
      << validated.err;
}

// Numbers and members a worker's report or a record may lack or hold out of range.
TEST(HostileReport, LinesOfTheWrongShapeAreLeftOutAndTheRestRead)
{
   // Follows each bad line, so finding it shows that parsing went on after the bad one.
   const std::string good = R"({"document":"truth.json","bytes":12,"encoding":"identity"})";
   // A line is dropped whole: one with a good bytes but a plain_bytes of 1e30 leaves no document,
   // and a thumbnail lacking either its size or its sha256 leaves no thumbnail. The last two are
   // good JSON but no objects.
   for (const std::string bad :
        {R"({"document":"a.json"})", R"({"document":"a.json","bytes":1e30})", R"({"document":"a.json","bytes":-1e300})",
         R"({"document":"a.json","bytes":-1})", R"({"document":"a.json","bytes":"12"})",
         R"({"document":"a.json","bytes":1,"plain_bytes":1e30})", R"({"thumbnail":"t.png","bytes":5})",
         R"({"thumbnail":"t.png","sha256":"ab"})", R"({"peakMemoryKiB":1e300})", R"([1,2])", R"("document")"}) {
      const vexildump::WorkerReport report = vexildump::WorkerReport::Parse(bad + "\n" + good + "\n");
      ASSERT_EQ(report.documents.size(), 1u) << bad;
      EXPECT_EQ(report.documents[0].file, "truth.json");
      EXPECT_EQ(report.documents[0].bytes, 12u);
      EXPECT_FALSE(report.thumbnail) << bad;
      EXPECT_EQ(report.peakMemoryKiB, 0) << bad;
   }
   // A value nested 100000 deep is not taken over: runInfo stays an empty object.
   const auto deep = vexildump::WorkerReport::Parse(R"({"runInfo":)" + std::string(100000, '[') +
                                                    std::string(100000, ']') + "}\n" + good + "\n");
   EXPECT_EQ(deep.runInfo, json::object());
}

// Adds nothing to CliTest; it gives the tests below a suite name of their own.
class HostileRecord : public CliTest {};

TEST_F(HostileRecord, NumbersOutOfRangeMakeItNoManifest)
{
   // Leaves the documents array and the event open. Each case closes both, and the wrapper written
   // in the loop closes the rest, so the file is well-formed JSON and is refused for its content.
   // The last case is 2^64-1 as a time, which is beyond the signed maximum of 9223372036854775807.
   const std::string event = R"({"input":"/a.root","name":"a","status":"converted","documents":[)";
   for (const std::string& bad :
        {event + R"({"file":"a/t.json","bytes":1e30}]})", event + R"({"file":"a/t.json","bytes":-1e300}]})",
         event + R"({"file":"a/t.json","bytes":1,"plain_bytes":-5}]})",
         event + R"(],"thumbnail":{"file":"a/t.png","bytes":1.5,"sha256":""}})",
         event + R"(],"source":{"device":1,"inode":1,"bytes":1,"mtime_ns":1e300,"ctime_ns":0}})",
         event + R"(],"source":{"device":1,"inode":1,"bytes":1,"mtime_ns":18446744073709551615,"ctime_ns":0}})"}) {
      // The stream is a temporary, closed at the end of this statement, so the file is complete
      // before Load reads it. Opening it again empties it for the next case.
      std::ofstream(Path("index.json")) << R"({"finished":true,"events":[)" << bad << "]}";
      vexildump::Manifest manifest;
      std::string error;
      EXPECT_FALSE(manifest.Load(Path("index.json"), error)) << bad;
      EXPECT_NE(error.find("is not a manifest"), std::string::npos) << error;
   }
}

TEST_F(HostileRecord, OnlyRegularFilesAreHashedAndAThumbnailIsHeldToItsSha256)
{
   ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
   fs::create_symlink(Path("fifo"), Path("link"));
   std::ofstream(Path("file")) << "abc";
   using vexildump::FileKind;
   // The link is expected to be reported as the FIFO it points to, so links are followed. Reading
   // instead of looking at the kind would never end: the FIFO has no writer and /dev/zero has no
   // end.
   const std::vector<std::pair<fs::path, FileKind> > kinds = {{Path("fifo"), FileKind::kFifo},
                                                              {"/dev/zero", FileKind::kDevice},
                                                              {Path("link"), FileKind::kFifo},
                                                              {Path("none"), FileKind::kMissing},
                                                              {Path("file"), FileKind::kRegular}};
   for (const auto& [path, kind] : kinds) {
      vexildump::FileDigest digest;
      EXPECT_EQ(vexildump::DigestRegularFile(path, digest, true), kind) << path;
   }
   vexildump::FileDigest digest;
   vexildump::DigestRegularFile(Path("file"), digest, true);
   // The published SHA-256 of the three bytes "abc".
   EXPECT_EQ(digest.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

   // A record naming a device or a FIFO is no complete event; nor is one whose thumbnail changed at its size.
   vexildump::EventRecord record;
   record.input = "https://host/x.root";
   record.converted = true;
   record.documents.push_back({"file", 3, "identity", 0, "", digest.xxh3, "", json(), ""});
   // The record has to be complete before anything is changed, or the refusals further down would
   // prove nothing.
   EXPECT_TRUE(vexildump::IsComplete(record, record.inputHmac, fDir, vexildump::Encoding::kIdentity, false, {}));
   record.thumbnail = vexildump::FileRecord{"file", 3, digest.sha256};
   EXPECT_TRUE(vexildump::IsComplete(record, record.inputHmac, fDir, vexildump::Encoding::kIdentity, false, {}));
   // Still three bytes, so the size agrees and the content alone differs. The same file is listed
   // as document and as thumbnail, hence the check below that the fault names the thumbnail.
   std::ofstream(Path("file")) << "abd";
   EXPECT_FALSE(vexildump::IsComplete(record, record.inputHmac, fDir, vexildump::Encoding::kIdentity, false, {}));
   EXPECT_EQ(vexildump::MergedEventFault(record, fDir), "its thumbnail file has changed");
   // Both names are absolute, so joining them to the folder "/" yields the names themselves.
   for (const std::string& named : {std::string("/dev/zero"), Path("fifo").string()}) {
      // The thumbnail would be a fault of its own by now; without it the document is what makes
      // the event incomplete.
      record.thumbnail.reset();
      record.documents = {{named, 3, "identity", 0, "", digest.xxh3, "", json(), ""}};
      EXPECT_FALSE(vexildump::IsComplete(record, record.inputHmac, "/", vexildump::Encoding::kIdentity, false, {}))
         << named;
      EXPECT_EQ(vexildump::MergedEventFault(record, "/"), "its document " + named + " has changed");
   }
}

// What validation holds is bounded: a document larger than the limit, plain or
// once decompressed, is a fault of its file, and the other files are checked.
TEST_F(HostileRecord, ADocumentBeyondTheLimitIsAFaultOfItsFileAlone)
{
   const fs::path folder = Path("folder");
   fs::create_directories(folder);
   const std::string spaces(1 << 20, ' ');
   // Three MiB of spaces compress to a few kilobytes, so the file on disk is far below the limit
   // and just its decompressed size goes beyond it.
   gzFile bomb = gzopen((folder / "bomb.json.gz").c_str(), "wb9");
   ASSERT_NE(bomb, nullptr);
   for (int i = 0; i < 3; ++i) ASSERT_EQ(gzwrite(bomb, spaces.data(), static_cast<unsigned>(spaces.size())), 1 << 20);
   // Closing writes out what zlib still holds, so it has to succeed before the folder is checked.
   ASSERT_EQ(gzclose(bomb), Z_OK);
   // Spaces before {} are good JSON, which leaves the size of a little over 2 MiB as the fault.
   std::ofstream(folder / "large.json") << spaces << spaces << "{}";
   std::ofstream(folder / "cut.json") << "{\"x\":";
   fs::copy_file(kChainDocuments + "DumpVtx.json", folder / "vtx.json");
   Validation validation(1 << 20);
   validation.CheckPath(folder.string());
   const std::string faults = Faults(validation);
   for (const char* fault :
        {"bomb.json.gz: the file: larger than 1 MiB once decompressed",
         "large.json: the file: is larger than 1 MiB: not read", "cut.json: the file: is cut short"})
      EXPECT_NE(faults.find(fault), std::string::npos) << fault << "\n" << faults;
   // Files refused for their size still count as checked: bomb, large, cut and vtx make four, and
   // all but vtx are faulty.
   EXPECT_EQ(validation.DocumentsChecked(), 4u);
   EXPECT_EQ(validation.DocumentsFaulty(), 3u) << faults;
}

// A restart converts again an event whose thumbnail changed at its size.
TEST_F(HostileRecord, ARestartHoldsAThumbnailToItsSha256)
{
   const fs::path out = Path("out");
   WriteSmallEvent(Path("a.root").string(), 1);
   WriteSmallEvent(Path("b.root").string(), 2);
   const std::vector<std::string> args{"--all",      "--thumbnails",          "-o",
                                       out.string(), Path("a.root").string(), Path("b.root").string()};
   ASSERT_EQ(Dump(args).status, 0);
   const fs::path thumbnail = out / "a" / "thumbnail.png";
   std::string bytes = ReadFile(thumbnail);
   ASSERT_GT(bytes.size(), 100u);
   // Flipping the lowest bit changes the byte whatever its value and keeps the size, so a restart
   // that compared sizes would keep the thumbnail.
   bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
   std::ofstream(thumbnail, std::ios::binary) << bytes;
   const Outcome again = Dump(args);
   ASSERT_EQ(again.status, 0) << again.err;
   // Event b is kept and a is converted again; the changed thumbnail costs its own event and not
   // the batch.
   EXPECT_NE(again.err.find("1 already converted, 1 to convert"), std::string::npos) << again.err;
   EXPECT_NE(ReadFile(thumbnail), bytes);
}

// The batch hashes what its workers wrote: a document streamed into a FIFO
// the folder held is recorded as such, not read (which would wait for ever).
TEST_F(HostileRecord, ADocumentStreamedIntoAFifoIsRecordedAsSuchAndNotRead)
{
   const fs::path out = Path("out");
   WriteSmallEvent(Path("a.root").string(), 1);
   WriteSmallEvent(Path("b.root").string(), 2);
   fs::create_directories(out / "a");
   const fs::path fifo = out / "a" / "truth.json";
   // Has to stand in the folder before the batch starts, so that the worker finds it where its
   // document goes.
   ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
   std::string streamed;
   // Opening a FIFO blocks until its other end is opened too, so the reader needs a thread beside
   // the batch. It reads until the writer closes.
   std::thread reader([&] {
      std::ifstream in(fifo, std::ios::binary);
      streamed.assign(std::istreambuf_iterator<char>(in), {});
   });
   const Outcome batch = Dump({"--all", "-q", "-o", out.string(), Path("a.root").string(), Path("b.root").string()});
   // Joined before the status is asserted: an ASSERT that returned earlier would destroy a running
   // thread, which ends the program. The join is also what makes it right to read streamed here
   // without a lock.
   reader.join();
   ASSERT_EQ(batch.status, 0) << batch.err;
   // The document must have gone through the FIFO and not have replaced it with a regular file.
   EXPECT_TRUE(fs::is_fifo(fifo));
   EXPECT_NE(streamed.find("\"type\":\"truth\""), std::string::npos) << streamed.substr(0, 200);
   const json record = json::parse(ReadFile(out / "index.json"));
   // Without this flag the loops would pass when the record does not list the document at all.
   bool recorded = false;
   for (const json& event : record["events"])
      for (const json& document : event["documents"])
         if (document["file"] == "a/truth.json") {
            recorded = true;
            EXPECT_EQ(document.value("streamed_to", ""), "fifo") << document;
            EXPECT_FALSE(document.contains("xxh3")) << document;
         }
   EXPECT_TRUE(recorded) << record.dump();
   // A FIFO recorded as such is valid, unlike the one put in place of a document recorded as a
   // regular file.
   const Outcome validated = Dump({"--validate", out.string()});
   EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
}

} // namespace
} // namespace clitest
