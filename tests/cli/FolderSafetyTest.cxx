// An output folder is served, shared and run into again: no name in it
// leads the command out of it, two runs never write one folder at once,
// --only never leaves two inputs' documents side by side, and the names and
// options that would break a later run are refused up front.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CliTest.h"
#include "SmallEvent.h"
#include "TFile.h"
#include "TTree.h"

namespace clitest {
namespace {

using nlohmann::json;

// No wait here comes near this; reaching it is a failure, not a hang.
constexpr std::chrono::seconds kPatience{60};

class FolderSafety : public CliTest {
protected:
   void SetUp() override
   {
      CliTest::SetUp();
      fs::create_directories(Path("inputs"));
      fs::create_directories(Path("outside"));
   }
   // A small event at inputs/NAME.root, its content set by seed.
   std::string Event(const std::string& name, int seed)
   {
      const fs::path path = Path("inputs") / (name + ".root");
      WriteSmallEvent(path.string(), seed);
      return path.string();
   }
   // args with OUT standing for the output folder.
   std::vector<std::string> With(std::vector<std::string> args, const fs::path& out)
   {
      for (std::string& arg : args)
         if (arg == "OUT") arg = out.string();
      return args;
   }
};

struct PlantCase {
   const char* label;
   const char* planted;          // a name in the output folder, made a link to a file outside it
   bool hardLink;                // a hard link rather than a symlink
   std::vector<std::string> run; // A and B stand for two inputs, OUT for the folder
   int status;
   const char* said; // in standard error, when not empty
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.label; }

class PlantedNames : public FolderSafety, public testing::WithParamInterface<PlantCase> {};

// A name of the folder's own that leads out of it (a symlink, or a hard link
// to a file elsewhere) writes and truncates nothing there: a lock is refused,
// any other file replaces the link.
TEST_P(PlantedNames, WriteNothingOutsideTheFolder)
{
   const PlantCase& c = GetParam();
   const std::string a = Event("a", 1);
   const std::string b = Event("b", 2);
   const fs::path out = Path("out");
   const fs::path victim = Path("outside/victim.txt");
   std::ofstream(victim) << "the user's own file\n";
   fs::create_directories((out / c.planted).parent_path());
   if (c.hardLink)
      fs::create_hard_link(victim, out / c.planted);
   else
      fs::create_symlink(fs::relative(victim, (out / c.planted).parent_path()), out / c.planted);
   std::vector<std::string> args = With(c.run, out);
   for (std::string& arg : args)
      if (arg == "A" || arg == "B") arg = arg == "A" ? a : b;

   const Outcome run = Dump(args);
   EXPECT_EQ(run.status, c.status) << run.err;
   if (*c.said) EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
   EXPECT_EQ(ReadFile(victim), "the user's own file\n");
   if (c.status == 0) {
      struct stat planted {};
      ASSERT_EQ(lstat((out / c.planted).c_str(), &planted), 0);
      EXPECT_TRUE(S_ISREG(planted.st_mode) && planted.st_nlink == 1) << c.planted << " is still a link";
   }
}

const std::vector<std::string> kBatch = {"--all", "A", "B", "-o", "OUT", "--thumbnails", "-q"};
const std::vector<std::string> kShard = {"--all", "A", "B", "-o", "OUT", "--shard", "0/2", "-q"};
const std::vector<std::string> kAlone = {"--all", "A", "-o", "OUT", "--thumbnails", "-q"};

INSTANTIATE_TEST_SUITE_P(
   Cases, PlantedNames,
   testing::Values(PlantCase{"BatchLock", ".vexil-dump.lock", false, kBatch, 1, "it is a symbolic link"},
                   PlantCase{"BatchLockHardLinked", ".vexil-dump.lock", true, kBatch, 1, "it has other links"},
                   PlantCase{"ShardLock", ".vexil-dump.0.lock", false, kShard, 1, "it is a symbolic link"},
                   PlantCase{"AloneLock", ".vexil-dump.lock", false, kAlone, 1, "it is a symbolic link"},
                   PlantCase{"Record", "index.json", false, kBatch, 0, ""},
                   PlantCase{"ShardRecord", "index.0.json", false, kShard, 0, ""},
                   PlantCase{"Page", "index.html", true, kBatch, 0, ""},
                   PlantCase{"EventDocument", "a/truth.json", false, kBatch, 0, ""},
                   PlantCase{"EventThumbnail", "b/thumbnail.png", true, kBatch, 0, ""},
                   PlantCase{"AloneDocument", "rec_simple.json", false, kAlone, 0, ""},
                   PlantCase{"AloneSummary", "summary.json", true, kAlone, 0, ""}),
   [](const testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.label); });

// Waits until check() holds; false when it did not within kPatience.
template <class Check>
bool WaitUntil(Check check)
{
   const auto deadline = std::chrono::steady_clock::now() + kPatience;
   while (!check()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return true;
}

// A process of the test's own, killed however the test ends.
struct KilledAtEnd {
   pid_t pid;
   ~KilledAtEnd()
   {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      WaitFor(pid);
   }
};

// One input's --all holds its folder as a batch does: a second run into it,
// alone or a batch, is refused naming the first, instead of removing the
// first one's documents as an earlier run's. A run that ends leaves no lock
// file behind in the folder of one input.
TEST_F(FolderSafety, OneInputsAllHoldsItsFolder)
{
   const std::string a = Event("a", 1);
   const std::string b = Event("b", 2);
   const fs::path out = Path("out");
   // A FIFO nobody writes keeps the first run reading its input.
   const fs::path hanging = Path("inputs/hanging.root");
   ASSERT_EQ(mkfifo(hanging.c_str(), 0600), 0);
   Launch first;
   first.args = {"--all", hanging.string(), "-o", out.string()};
   const pid_t held = Start(first, Path("first.out"), Path("first.err"));
   KilledAtEnd guard{held};
   ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(out / ".vexil-dump.lock").find("process " + std::to_string(held)) == 0; }));
   for (const std::vector<std::string>& second :
        {std::vector<std::string>{"--all", a, "-o", out.string()},
         std::vector<std::string>{"--all", a, b, "-o", out.string()},
         std::vector<std::string>{"--all", a, "-o", out.string(), "--timeout", "60"}}) {
      const Outcome refused = Dump(second);
      EXPECT_EQ(refused.status, 1) << refused.err;
      EXPECT_NE(refused.err.find("another vexil-dump writes there (process " + std::to_string(held)), std::string::npos)
         << refused.err;
   }
   EXPECT_EQ(FilesIn(out), std::set<std::string>{".vexil-dump.lock"});
   kill(held, SIGTERM);
   guard.pid = -1;
   EXPECT_TRUE(WIFSIGNALED(WaitFor(held)));

   const Outcome alone = Dump({"--all", a, "-o", out.string(), "-q"});
   EXPECT_EQ(alone.status, 0) << alone.err;
   EXPECT_EQ(FilesIn(out).count(".vexil-dump.lock"), 0u);
   EXPECT_TRUE(fs::exists(out / "summary.json"));
}

struct OnlyIntoCase {
   const char* label;
   bool batch;         // the runs are batches (the event's folder OUT/x) rather than one input's
   const char* second; // what the second run converts: "same", "changed" or "other"
   bool othersRemoved; // the first run's other documents go
};
void PrintTo(const OnlyIntoCase& c, std::ostream* os) { *os << c.label; }

class OnlyIntoAFolder : public FolderSafety, public testing::WithParamInterface<OnlyIntoCase> {};

// --only keeps the set's other documents only beside the same input,
// unchanged; into the folder of another input, or of this one changed since,
// it removes them and says so: a folder never holds two events' documents.
TEST_P(OnlyIntoAFolder, KeepsTheOthersOnlyOfTheSameInputUnchanged)
{
   const OnlyIntoCase& c = GetParam();
   fs::create_directories(Path("inputs/one"));
   fs::create_directories(Path("inputs/two"));
   const std::string first = (Path("inputs/one") / "x.root").string();
   WriteSmallEvent(first, 1);
   std::string second = first;
   const fs::path out = Path("out");
   const fs::path event = c.batch ? out / "x" : out;
   // A batch of the one input (a list makes it one), or the input alone.
   auto convert = [&](const std::string& input, const std::vector<std::string>& extra) {
      std::vector<std::string> args{"--all", "-o", out.string()};
      if (c.batch) {
         std::ofstream(Path("list.txt")) << input << "\n";
         args.insert(args.end(), {"--from", Path("list.txt").string()});
      } else {
         args.push_back(input);
      }
      args.insert(args.end(), extra.begin(), extra.end());
      return Dump(args);
   };
   ASSERT_EQ(convert(first, {}).status, 0);
   const std::set<std::string> everything = FilesIn(event);
   const std::string secondName = c.second;
   if (secondName == "other") {
      second = (Path("inputs/two") / "x.root").string();
      WriteSmallEvent(second, 2);
   } else if (secondName == "changed") {
      WriteSmallEvent(first, 2);
      // Changed later than its documents were written, whatever the clock's grain.
      fs::last_write_time(first, fs::last_write_time(event / "truth.json") + std::chrono::seconds(2));
   }
   const Outcome run = convert(second, {"--only", "truth"});
   ASSERT_EQ(run.status, 0) << run.err;
   const fs::path alone = Path("alone-truth.json");
   ASSERT_EQ(Dump({"-d", "truth", second, "-o", alone.string()}).status, 0);
   EXPECT_EQ(ReadFile(event / "truth.json"), ReadFile(alone));
   if (c.othersRemoved) {
      std::set<std::string> left = FilesIn(event);
      left.erase("summary.json");
      EXPECT_EQ(left, std::set<std::string>{"truth.json"});
      EXPECT_NE(run.err.find("of another input, or of an earlier version of this one"), std::string::npos) << run.err;
   } else {
      EXPECT_EQ(FilesIn(event), everything);
      EXPECT_EQ(run.err.find("removed"), std::string::npos) << run.err;
   }
   const Outcome valid = Dump({"--validate", out.string()});
   EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, OnlyIntoAFolder,
                         testing::Values(OnlyIntoCase{"AloneSame", false, "same", false},
                                         OnlyIntoCase{"AloneChanged", false, "changed", true},
                                         OnlyIntoCase{"AloneOther", false, "other", true},
                                         OnlyIntoCase{"BatchSame", true, "same", false},
                                         OnlyIntoCase{"BatchChanged", true, "changed", true},
                                         OnlyIntoCase{"BatchOther", true, "other", true}),
                         [](const testing::TestParamInfo<OnlyIntoCase>& info) {
                            return std::string(info.param.label);
                         });

struct RefusedCase {
   const char* label;
   std::vector<std::string> args; // A and B stand for small events, OUT for the folder
   const char* input;             // when not empty, A's file is renamed so
   const char* said;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class RefusedUpFront : public FolderSafety, public testing::WithParamInterface<RefusedCase> {};

// A level outside the encoding's range and an input named as a file of the
// batch's own are usage errors that write nothing.
TEST_P(RefusedUpFront, WriteNothing)
{
   const RefusedCase& c = GetParam();
   std::string a = Event("a", 1);
   if (*c.input) {
      const std::string renamed = (Path("inputs") / c.input).string();
      fs::rename(a, renamed);
      a = renamed;
   }
   const std::string b = Event("b", 2);
   std::vector<std::string> args = With(c.args, Path("out"));
   for (std::string& arg : args)
      if (arg == "A" || arg == "B") arg = arg == "A" ? a : b;
   const Outcome run = Dump(args);
   EXPECT_EQ(run.status, 2) << run.err;
   EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
   EXPECT_FALSE(fs::exists(Path("out")) && !FilesIn(Path("out")).empty());
}

INSTANTIATE_TEST_SUITE_P(
   Cases, RefusedUpFront,
   testing::Values(RefusedCase{"GzipLevelZero",
                               {"--all", "A", "-o", "OUT", "--compress", "gzip", "--compress-level", "0"},
                               "",
                               "--compress-level: gzip takes 1 to 9"},
                   RefusedCase{"ZstdLevelZero",
                               {"--all", "A", "-o", "OUT", "--compress", "zstd", "--compress-level", "0"},
                               "",
                               "--compress-level: zstd takes 1 to 22"},
                   RefusedCase{"WriteCheckName",
                               {"--all", "A", "B", "-o", "OUT"},
                               ".vexil-dump-write-check.root",
                               ".vexil-dump-write-check is a file of the batch's own"},
                   RefusedCase{"TemporaryName",
                               {"--all", "A", "B", "-o", "OUT"},
                               ".index.json.partial-Ab12Cd.root",
                               ".index.json.partial-Ab12Cd is a file of the batch's own"}),
   [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.label); });

// A rerun asking for another compression level says that the level is not
// part of the record, rather than "already converted" alone.
TEST_F(FolderSafety, ARerunAtAnotherLevelSaysTheLevelIsNotRecorded)
{
   const std::vector<std::string> inputs = {Event("a", 1), Event("b", 2)};
   const fs::path out = Path("out");
   auto batch = [&](const char* level) {
      return Dump({"--all", inputs[0], inputs[1], "-o", out.string(), "--compress", "gzip", "--compress-level", level});
   };
   ASSERT_EQ(batch("1").status, 0);
   const Outcome again = batch("9");
   EXPECT_EQ(again.status, 0) << again.err;
   EXPECT_NE(again.err.find("2 already converted"), std::string::npos) << again.err;
   EXPECT_NE(again.err.find("the compression level is not part of the record: the 2 already converted keep the "
                            "level they were written at (--force writes them at level 9)"),
             std::string::npos)
      << again.err;
}

// An input that fails leaves no folder of its own behind: one with none of
// the trees, in a batch, and alone into a folder the run made.
TEST_F(FolderSafety, AFailedInputLeavesNoEmptyFolder)
{
   const std::string good = Event("good", 1);
   const fs::path treeless = Path("inputs/treeless.root");
   {
      TFile file(treeless.c_str(), "RECREATE");
      TTree* tree = new TTree("T_unknown", "no tree the documents are made from");
      int value = 3;
      tree->Branch("value", &value, "value/I");
      tree->Fill();
      tree->Write();
      file.Close();
   }
   const Outcome batch = Dump({"--all", good, treeless.string(), "-o", Path("out").string(), "-q"});
   EXPECT_EQ(batch.status, 1) << batch.err;
   EXPECT_TRUE(fs::exists(Path("out/good/truth.json")));
   EXPECT_FALSE(fs::exists(Path("out/treeless")));
   const json record = json::parse(ReadFile(Path("out/index.json")));
   EXPECT_EQ(record.value("events_failed", 0), 1) << record;

   const Outcome alone = Dump({"--all", treeless.string(), "-o", Path("alone").string()});
   EXPECT_EQ(alone.status, 1) << alone.err;
   EXPECT_FALSE(fs::exists(Path("alone")));
}

// A record whose hexadecimal names are no hexadecimal is no record: --gallery
// says so, not that it stopped by an unexpected error.
TEST_F(FolderSafety, AGalleryOfABadHexNameSaysTheRecordIsWrong)
{
   const fs::path out = Path("out");
   ASSERT_EQ(Dump({"--all", Event("a", 1), Event("b", 2), "-o", out.string(), "-q"}).status, 0);
   json record = json::parse(ReadFile(out / "index.json"));
   for (const char* bad : {"zz", "abc"}) {
      record["events"][0]["documents"][0]["file_hex"] = bad;
      std::ofstream(out / "index.json") << record.dump();
      const Outcome run = Dump({"--gallery", out.string()});
      EXPECT_EQ(run.status, 1) << bad << ": " << run.err;
      EXPECT_NE(run.err.find("index.json is not a manifest: file_hex is not hexadecimal"), std::string::npos)
         << bad << ": " << run.err;
      EXPECT_EQ(run.err.find("unexpected"), std::string::npos) << run.err;
   }
}

} // namespace
} // namespace clitest
