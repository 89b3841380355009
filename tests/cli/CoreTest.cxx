// The pieces of vexil-dump's inside, without a process: event folder names,
// shards, temporary names, the batch's record and a worker's report.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliTest.h"
#include "batch/Batch.h"
#include "batch/WorkerPool.h"
#include "output/DocumentOutput.h"
#include "record/Manifest.h"
#include "record/WorkerReport.h"

namespace fs = std::filesystem;

namespace {

using namespace vexildump;

TEST(EventName, IsTheLastSegmentOfThePathWithoutRoot)
{
   const std::vector<std::pair<std::string, std::string> > cases = {
      {"event.root", "event"},
      {"run/7/event-12.root", "event-12"},
      {"/data/event.root/", "event"},
      {"event.ROOT", "event.ROOT"}, // only .root, as spelt
      {".root", ".root"},           // nothing would be left
      {"events.root.gz", "events.root.gz"},
      {"root://host:1094//store/run/event.root", "event"},
      {"https://user:secret@host/files/e.root?token=a/b#part", "e"},
      {"http://host", ""},
      {"http://host/", ""},
   };
   for (const auto& [input, name] : cases) EXPECT_EQ(EventName(input), name) << input;
}

TEST(ParseShard, TakesKOfNWithKBelowN)
{
   struct Case {
      std::string text;
      bool valid;
      unsigned index, count;
   };
   const std::vector<Case> cases = {
      {"0/1", true, 0, 1},   {"3/16", true, 3, 16}, {"15/16", true, 15, 16}, {"16/16", false, 0, 0},
      {"0/0", false, 0, 0},  {"1", false, 0, 0},    {"-1/4", false, 0, 0},   {"1/4/2", false, 0, 0},
      {" 1/4", false, 0, 0}, {"a/4", false, 0, 0},  {"", false, 0, 0},       {"1234567890/9", false, 0, 0},
   };
   for (const Case& c : cases) {
      Shard shard;
      const std::string error = ParseShard(c.text, shard);
      EXPECT_EQ(error.empty(), c.valid) << c.text << ": " << error;
      if (c.valid) {
         EXPECT_EQ(shard.index, c.index) << c.text;
         EXPECT_EQ(shard.count, c.count) << c.text;
      } else {
         EXPECT_NE(error.find(c.text), std::string::npos) << error; // the message quotes what was given
      }
   }
}

TEST(TemporaryNames, FitTheFileSystemsLimitAndAreKnownAgain)
{
   struct Case {
      std::string target;
      std::size_t limit;
   };
   const std::string longName(300, 'a');
   const std::string accents = std::string(100, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9.json"; // é, two bytes each
   const std::vector<Case> cases = {{"truth.json", 255}, {longName, 255}, {accents, 112}, {accents, 113}, {"x", 16}};
   for (const Case& c : cases) {
      const std::string pattern = TemporaryNamePattern(c.target, c.limit);
      SCOPED_TRACE(pattern);
      EXPECT_LE(pattern.size(), c.limit);
      EXPECT_EQ(pattern.substr(pattern.size() - 6), "XXXXXX");
      const std::string made = pattern.substr(0, pattern.size() - 6) + "a1B2c3"; // as mkstemp fills it
      EXPECT_TRUE(IsTemporaryName(made));
      // No half of a UTF-8 character before the mark.
      const std::size_t mark = made.rfind(".partial-");
      ASSERT_NE(mark, std::string::npos);
      if (mark > 1) {
         EXPECT_NE(static_cast<unsigned char>(made[mark - 1]) & 0xE0, 0xC0u) << "a lead byte without its tail";
      }
   }
   EXPECT_EQ(TemporaryNamePattern("truth.json", 255), ".truth.json.partial-XXXXXX");
   for (const std::string name :
        {"truth.json", ".truth.json", "truth.json.partial-a1B2c3", ".partial-a1B2c", ".x.partial-a1B2c3.json"})
      EXPECT_FALSE(IsTemporaryName(name)) << name;
}

class ManifestFile : public clitest::CliTest {};

TEST_F(ManifestFile, ReadsBackWhatItWrote)
{
   Manifest manifest;
   manifest.shard = "2/5";
   EventRecord converted;
   converted.input = "/data/a b/event \"1\".root";
   converted.name = "event \"1\"";
   converted.converted = true;
   converted.runInfo = {{"runNo", 7}, {"subRunNo", -1}, {"eventNo", 2147483647}};
   const std::string sha256(64, 'a');
   converted.documents = {{"event \"1\"/truth.json",
                           1234,
                           "identity",
                           1234,
                           "00112233445566ff",
                           "00112233445566ff",
                           sha256,
                           {{"points", 3}, {"clusters", 1}, {"charge", 12.5}},
                           ""},
                          {"event \"1\"/mc.json.gz",
                           0,
                           "gzip",
                           9,
                           "ffeeddccbbaa9988",
                           "0123456789abcdef",
                           sha256,
                           {{"particles", 0}},
                           "fifo"}};
   converted.thumbnail = FileRecord{"event \"1\"/thumbnail.png", 3210, std::string(64, 'b')};
   converted.skipped = true;
   EventRecord secret; // a URL recorded without its password, with the HMAC of it as given
   secret.input = "https://host/x.root";
   secret.inputHmac = std::string(64, 'c');
   secret.name = "x";
   secret.converted = true;
   EventRecord failed;
   failed.input = "root://host//x/\xc3\xa9v.root";
   failed.name = "\xc3\xa9v";
   failed.error = "cannot open it: no such file; warning: a\nb";
   manifest.Set(converted);
   manifest.Set(failed);
   manifest.Set(secret);
   std::string error;
   ASSERT_TRUE(manifest.Save(Path("index.2.json"), true, error)) << error;

   Manifest loaded;
   ASSERT_TRUE(loaded.Load(Path("index.2.json"), error)) << error;
   EXPECT_EQ(loaded.shard, manifest.shard);
   EXPECT_TRUE(loaded.finished);
   ASSERT_EQ(loaded.Events().size(), 3u);
   // Known by its input as shown, whatever secret it was given with; its HMAC says which.
   ASSERT_NE(loaded.Find(secret.input), nullptr);
   EXPECT_EQ(loaded.Find(secret.input)->inputHmac, secret.inputHmac);
   for (const EventRecord* wanted : {&converted, &failed, &secret}) {
      const EventRecord* got = loaded.Find(RecordKey(*wanted));
      ASSERT_NE(got, nullptr) << wanted->input;
      EXPECT_EQ(got->input, wanted->input);
      EXPECT_EQ(got->inputHmac, wanted->inputHmac);
      EXPECT_EQ(got->name, wanted->name);
      EXPECT_EQ(got->converted, wanted->converted);
      EXPECT_EQ(got->skipped, wanted->skipped);
      EXPECT_EQ(got->runInfo, wanted->runInfo);
      EXPECT_EQ(got->error, wanted->error);
      ASSERT_EQ(got->thumbnail.has_value(), wanted->thumbnail.has_value());
      if (wanted->thumbnail) {
         EXPECT_EQ(got->thumbnail->file, wanted->thumbnail->file);
         EXPECT_EQ(got->thumbnail->bytes, wanted->thumbnail->bytes);
         EXPECT_EQ(got->thumbnail->sha256, wanted->thumbnail->sha256);
      }
      ASSERT_EQ(got->documents.size(), wanted->documents.size());
      for (std::size_t i = 0; i < got->documents.size(); ++i) {
         const DocumentRecord &back = got->documents[i], &record = wanted->documents[i];
         EXPECT_EQ(back.file, record.file);
         EXPECT_EQ(back.bytes, record.bytes);
         EXPECT_EQ(back.encoding, record.encoding);
         EXPECT_EQ(back.plainBytes, record.plainBytes);
         EXPECT_EQ(back.plainXxh3, record.plainXxh3);
         EXPECT_EQ(back.xxh3, record.xxh3);
         EXPECT_EQ(back.sha256, record.sha256);
         EXPECT_EQ(back.counts, record.counts);
         EXPECT_EQ(back.streamedTo, record.streamedTo);
      }
   }
   for (const auto& entry : fs::directory_iterator(fDir))
      EXPECT_FALSE(IsTemporaryName(entry.path().filename().string()));
}

// A worker's report, through a real pipe as a batch reads it.
TEST(WorkerReportRecord, ReadsBackWhatTheWorkerWrote)
{
   const std::vector<ReportedDocument> documents =
      {{"truth.json", 42, "identity", 42, "00112233445566ff", std::string(64, 'a'), {{"points", 2}, {"clusters", 1}}},
       {"mc.json.gz", 0, "gzip", 7, "ffeeddccbbaa9988", std::string(64, 'b'), {{"particles", 0}}}};
   const ReportedFile thumbnail{"thumbnail.png", 99, std::string(64, 'c')};
   int pipeFds[2];
   ASSERT_EQ(pipe(pipeFds), 0);
   {
      WorkerReportWriter writer(pipeFds[1]);
      writer.RunInfo({{"runNo", 12}, {"eventNo", -3}});
      writer.Document(documents[0]);
      writer.Message("op not written: data was lost; \"op.json\" is left as it was");
      writer.Document(documents[1]);
      writer.Thumbnail(thumbnail);
      writer.Message("warning: x");
      writer.PeakMemory();
   }
   close(pipeFds[1]);
   std::string text;
   char buffer[4096];
   for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
   close(pipeFds[0]);

   const WorkerReport report = WorkerReport::Parse(text + "{\"message\":\"cut sh"); // a worker stopped mid-line
   EXPECT_EQ(report.runInfo, nlohmann::json({{"runNo", 12}, {"eventNo", -3}}));
   EXPECT_EQ(report.documents, documents);
   EXPECT_EQ(report.thumbnail, thumbnail);
   EXPECT_EQ(report.Messages(), "op not written: data was lost; \"op.json\" is left as it was; warning: x");
   EXPECT_GT(report.peakMemoryKiB, 0);
   EXPECT_EQ(WorkerReport::Parse("").runInfo, nlohmann::json::object());
}

// What a batch records of a worker comes from its exit status and its
// report; its standard error, whatever it says, only for a crash.
TEST(WorkerOutcomeOf, ComesFromTheReportNotTheWords)
{
   const std::string report = "{\"runInfo\":{\"runNo\":1}}\n{\"message\":\"cannot open x.root: no such file\"}\n";
   const std::string reworded = "vexil-dump: x.root is nowhere to be found\nvexil-dump: skipping op\n";
   struct Case {
      const char* what;
      int status;
      std::string report, errorText;
      WorkerStop stop;
      bool converted;
      std::string error;
   };
   const std::vector<Case> cases = {
      {"failed", W_EXITCODE(1, 0), report, reworded, WorkerStop::No, false, "cannot open x.root: no such file"},
      {"failed, said nothing", W_EXITCODE(1, 0), "", reworded, WorkerStop::No, false, "the conversion failed"},
      {"converted", W_EXITCODE(0, 0), report, reworded, WorkerStop::No, true, ""},
      {"odd status", W_EXITCODE(3, 0), report, reworded, WorkerStop::No, false,
       "the worker ended with status 3 (cannot open x.root: no such file)"},
      {"crashed after reporting", SIGSEGV, report, "Segmentation fault\n", WorkerStop::No, false,
       "the worker was killed by signal " + std::to_string(SIGSEGV) + " (" + strsignal(SIGSEGV) +
          ") (cannot open x.root: no such file)"},
      {"crashed before reporting", SIGSEGV, "", "vexil-dump: a\nAddressSanitizer: SEGV\n", WorkerStop::No, false,
       "the worker was killed by signal " + std::to_string(SIGSEGV) + " (" + strsignal(SIGSEGV) +
          ") (AddressSanitizer: SEGV)"},
      {"timed out", SIGTERM, "", "", WorkerStop::Timeout, false, "timed out after 2.5 s; the worker was stopped"},
      {"interrupted", SIGTERM, "", "", WorkerStop::Batch, false, "interrupted"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const WorkerOutcome outcome = OutcomeOf(c.status, c.report, c.errorText, c.stop, 2.5);
      EXPECT_EQ(outcome.converted, c.converted);
      EXPECT_EQ(outcome.error, c.error);
      EXPECT_EQ(outcome.interrupted, c.stop == WorkerStop::Batch);
   }
   EXPECT_EQ(OutcomeOf(W_EXITCODE(1, 0), report, reworded, WorkerStop::No, 0).report.runInfo,
             nlohmann::json({{"runNo", 1}}));
}

} // namespace
