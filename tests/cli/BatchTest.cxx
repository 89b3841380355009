// vexil-dump --all over many inputs, run as real processes: workers that
// crash or hang among good ones, a batch stopped by SIGTERM and run again,
// shards and their merge, refusals before anything runs, a full disk.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "SmallEvent.h"
#include "TestFiles.h"
#include "gallery/Gallery.h"

extern char** environ;

namespace fs = std::filesystem;
using clitest::DocumentsIn;
using clitest::EventFilesIn;
using clitest::FilesIn;
using clitest::ReadFile;
using clitest::WriteSmallEvent;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// As a batch names it: absolute and without "..".
const std::string kChainFile =
   fs::absolute(std::string(VEXIL_SHARED_DIR) + "/rootfiles/chain-event-root-5.34.root").lexically_normal().string();
// No wait in these tests comes near this; reaching it is a failure, not a hang.
constexpr std::chrono::seconds kPatience{120};

struct Ended {
   bool exited = false;
   int code = -1;  // the exit status, when exited
   int signal = 0; // the signal that ended it, when not
   std::string out;
   std::string err;
};

// A vexil-dump started in the background, its output going to files.
class Running {
public:
   Running(const std::vector<std::string>& args, const fs::path& folder, const std::string& input = "")
      : fOut(folder / ("stdout-" + std::to_string(fCounter) + ".txt")),
        fErr(folder / ("stderr-" + std::to_string(fCounter) + ".txt"))
   {
      ++fCounter;
      const fs::path in = folder / "stdin.txt";
      std::ofstream(in) << input;
      std::vector<std::string> words{VEXIL_DUMP};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t files;
      posix_spawn_file_actions_init(&files);
      posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&files, 1, fOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&files, 2, fErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (posix_spawn(&fPid, VEXIL_DUMP, &files, nullptr, argv.data(), environ) != 0) fPid = -1;
      posix_spawn_file_actions_destroy(&files);
   }
   ~Running()
   {
      if (fPid > 0) {
         kill(fPid, SIGKILL);
         waitpid(fPid, nullptr, 0);
      }
   }

   pid_t Pid() const { return fPid; }
   std::string ErrorSoFar() const { return ReadFile(fErr); }

   // Waits for the end; past kPatience the process is killed and the test fails.
   Ended Wait()
   {
      Ended ended;
      const Clock::time_point deadline = Clock::now() + kPatience;
      int status = 0;
      while (fPid > 0 && waitpid(fPid, &status, WNOHANG) == 0) {
         if (Clock::now() > deadline) {
            ADD_FAILURE() << "vexil-dump still runs after " << kPatience.count() << " s; killed";
            kill(fPid, SIGKILL);
            waitpid(fPid, &status, 0);
            break;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      fPid = -1;
      ended.exited = WIFEXITED(status);
      ended.code = ended.exited ? WEXITSTATUS(status) : -1;
      ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      ended.out = ReadFile(fOut);
      ended.err = ReadFile(fErr);
      return ended;
   }

private:
   static inline int fCounter = 0;
   fs::path fOut, fErr;
   pid_t fPid = -1;
};

// Waits until check() holds; false when it did not within kPatience.
template <class Check>
bool WaitUntil(Check check)
{
   const Clock::time_point deadline = Clock::now() + kPatience;
   while (!check()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return true;
}

// The worker of parent that converts input, known by the folder its
// command line names (its input is not on it), or -1. A child between its
// fork and its exec still shows the batch's own command line, which names
// every input: only a worker's own (with --report-fd) counts.
pid_t ChildRunning(pid_t parent, const std::string& input)
{
   const std::string folder = "/" + fs::path(input).stem().string() + " ";
   for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = ReadFile(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
      std::string command = ReadFile(entry.path() / "cmdline");
      for (char& c : command)
         if (c == '\0') c = ' ';
      if (command.find("--report-fd") != std::string::npos && command.find(folder) != std::string::npos)
         return static_cast<pid_t>(std::stoi(name));
   }
   return -1;
}

class Batch : public testing::Test {
protected:
   void SetUp() override
   {
      fDir = clitest::FreshTestFolder("vexil-batch-test");
      fs::create_directories(fDir / "inputs");
   }
   void TearDown() override { clitest::RemoveTestFolder(fDir); }

   fs::path Path(const std::string& name) const { return fDir / name; }

   // count small events inputs/event-NN.root, numbered from first.
   std::vector<std::string> SmallEvents(int count, int first = 0)
   {
      std::vector<std::string> inputs;
      for (int i = first; i < first + count; ++i) {
         char name[32];
         std::snprintf(name, sizeof name, "event-%03d.root", i);
         const fs::path path = Path("inputs") / name;
         WriteSmallEvent(path.string(), i);
         inputs.push_back(path.string());
      }
      return inputs;
   }

   Ended Run(const std::vector<std::string>& args, const std::string& input = "")
   {
      Running running(args, fDir, input);
      return running.Wait();
   }

   // What `vexil-dump --all INPUT -o FOLDER` writes for the input alone.
   fs::path Alone(const std::string& input)
   {
      const fs::path folder = Path("alone") / fs::path(input).stem();
      if (!fs::exists(folder)) {
         Ended run = Run({"--all", input, "-o", folder.string()});
         EXPECT_EQ(run.code, 0) << run.err;
      }
      return folder;
   }

   // Every file of the input's folder in the batch is the one it writes
   // alone, and nothing else is there; its summary is in the batch's record.
   void ExpectAsAlone(const std::string& input, const fs::path& batchFolder)
   {
      const fs::path alone = Alone(input);
      ASSERT_TRUE(fs::is_directory(batchFolder)) << batchFolder;
      EXPECT_EQ(EventFilesIn(batchFolder), EventFilesIn(alone)) << input;
      for (const std::string& name : EventFilesIn(alone))
         EXPECT_EQ(ReadFile(batchFolder / name), ReadFile(alone / name)) << input << " " << name;
   }

   // The manifest's events by input.
   static std::map<std::string, json> EventsOf(const json& manifest)
   {
      std::map<std::string, json> events;
      for (const json& event : manifest.at("events")) events[event.at("input").get<std::string>()] = event;
      return events;
   }

   fs::path fDir;
};

// Files left under a temporary name anywhere below folder.
std::vector<std::string> TemporaryFilesBelow(const fs::path& folder)
{
   std::vector<std::string> found;
   for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path().filename().string().find(".partial") != std::string::npos) found.push_back(entry.path());
   return found;
}

TEST_F(Batch, EveryInputIntoItsFolderAsItIsWrittenAloneAndRecordedInTheManifest)
{
   std::vector<std::string> inputs = SmallEvents(12);
   inputs.push_back(kChainFile);
   // Half on the command line, half through a list on standard input.
   std::vector<std::string> args{"--all", "-o", Path("out").string(), "-j", "3", "--from", "-"};
   std::string list;
   for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (i % 2)
         args.push_back(inputs[i]);
      else
         list += inputs[i] + "\n\n";
   }
   Ended run = Run(args, list);
   ASSERT_EQ(run.code, 0) << run.err;
   EXPECT_EQ(run.out, "");

   // The record, its pages and the lock of the folder.
   std::set<std::string> folders{"index.json", "index.html", ".vexil-dump.lock"};
   if (!vexildump::ViewerTemplate().empty()) folders.insert("viewer.html");
   for (const std::string& input : inputs) {
      const std::string name = fs::path(input).stem().string();
      folders.insert(name);
      ExpectAsAlone(input, Path("out") / name);
      // Not a terminal: a line per file.
      EXPECT_NE(run.err.find("converted " + input + "\n"), std::string::npos) << run.err;
   }
   EXPECT_EQ(FilesIn(Path("out")), folders);
   // The workers' own peak memory, as they report it: a few MiB of a process that read a small file.
   const auto largest = run.err.find("largest worker ");
   ASSERT_NE(largest, std::string::npos) << run.err;
   const double workerMiB = std::atof(run.err.c_str() + largest + std::strlen("largest worker "));
   EXPECT_GT(workerMiB, 1.0) << run.err;
   EXPECT_LT(workerMiB, 200.0) << run.err;

   const json manifest = json::parse(ReadFile(Path("out/index.json")));
   EXPECT_EQ(manifest["finished"], true);
   const auto events = EventsOf(manifest);
   ASSERT_EQ(events.size(), inputs.size());
   for (int i = 0; i < 12; ++i) {
      const json& event = events.at(inputs[i]);
      EXPECT_EQ(event["status"], "converted");
      EXPECT_EQ(event["runNo"], 4242);
      EXPECT_EQ(event["subRunNo"], i / 10);
      EXPECT_EQ(event["eventNo"], i);
      EXPECT_EQ(event["detector"], 0);
      const std::string name = fs::path(inputs[i]).stem().string();
      EXPECT_EQ(event["name"], name);
      std::set<std::string> files;
      for (const json& document : event["documents"]) {
         const std::string file = document["file"];
         files.insert(file);
         EXPECT_EQ(document["bytes"], fs::file_size(Path("out") / file)) << file;
      }
      EXPECT_EQ(files, (std::set<std::string>{name + "/truth.json", name + "/rec_simple.json"}));
   }
   const json& chain = events.at(kChainFile);
   EXPECT_EQ(chain["eventNo"], 3729);
   EXPECT_EQ(chain["documents"].size(), 9u);
}

TEST_F(Batch, CrashingHangingAndBrokenInputsCostOnlyThemselves)
{
   std::vector<std::string> good = SmallEvents(6);
   // Opening a FIFO that nobody writes blocks, as a read from a stuck
   // server does: one such input hangs its worker until the timeout, the
   // other's worker is killed by a signal from here, as a crash kills it.
   const fs::path hanging = Path("inputs/hanging.root");
   const fs::path crashing = Path("inputs/crashing.root");
   ASSERT_EQ(mkfifo(hanging.c_str(), 0600), 0);
   ASSERT_EQ(mkfifo(crashing.c_str(), 0600), 0);
   const fs::path notRoot = Path("inputs/not-root.root");
   std::ofstream(notRoot) << "plain text, not a ROOT file\n";
   const fs::path truncated = Path("inputs/truncated.root");
   const std::string whole = ReadFile(good[0]);
   std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 2);
   const fs::path missing = Path("inputs/missing.root");

   // A timeout well above what a small event takes even on a busy machine.
   std::vector<std::string> args{"--all", "-o", Path("out").string(), "-j", "4", "--timeout", "20"};
   args.insert(args.end(), good.begin(), good.end());
   for (const fs::path& bad : {hanging, crashing, notRoot, truncated, missing}) args.push_back(bad.string());
   Running batch(args, fDir);
   pid_t crashingWorker = -1;
   ASSERT_TRUE(WaitUntil([&] { return (crashingWorker = ChildRunning(batch.Pid(), crashing.string())) > 0; }));
   // SIGSEGV, as a crash sends it; under the sanitizers their handler takes
   // a SIGSEGV and reports it for as long as symbolizing takes, then exits,
   // so there the worker is ended by SIGKILL.
#ifdef VEXIL_SANITIZED_BUILD
   kill(crashingWorker, SIGKILL);
#else
   kill(crashingWorker, SIGSEGV);
#endif
   Ended run = batch.Wait();
   EXPECT_EQ(run.code, 1) << run.err;

   for (const std::string& input : good) ExpectAsAlone(input, Path("out") / fs::path(input).stem());
   const auto events = EventsOf(json::parse(ReadFile(Path("out/index.json"))));
   ASSERT_EQ(events.size(), good.size() + 5);
   for (const std::string& input : good) EXPECT_EQ(events.at(input)["status"], "converted") << input;
   const std::map<fs::path, std::string> failures = {
      {hanging, "timed out after 20 s"},
      {crashing, "the worker was killed by signal "},
      {notRoot, "not a readable ROOT file"},
      {truncated, "truncated.root"},
      {missing, "no such file"},
   };
   for (const auto& [input, message] : failures) {
      const json& event = events.at(input.string());
      EXPECT_EQ(event["status"], "failed") << input;
      EXPECT_NE(event["error"].get<std::string>().find(message), std::string::npos) << event;
      EXPECT_TRUE(event["documents"].empty()) << event;
      // The summary at the end lists it with the same message, naming it once.
      const std::string error = event["error"].get<std::string>();
      std::istringstream lines(run.err);
      std::string listed;
      for (std::string line; std::getline(lines, line);)
         if (line.rfind("  ", 0) == 0 && line.find(error) != std::string::npos) listed = line;
      EXPECT_NE(listed.find(input.string()), std::string::npos) << run.err;
      EXPECT_EQ(listed.find(input.string()), listed.rfind(input.string())) << listed;
   }
   EXPECT_NE(run.err.find("5 of 11 inputs failed"), std::string::npos) << run.err;
   EXPECT_TRUE(TemporaryFilesBelow(Path("out")).empty());
}

TEST_F(Batch, StoppedBySigtermItLeavesWholeDocumentsAndTheSameCommandFinishesIt)
{
   // Copies of the example event, large enough that workers are writing
   // when the signal comes, and a FIFO input, first in the sorted list,
   // whose worker is sure to still run then.
   std::vector<std::string> inputs;
   for (int i = 0; i < 24; ++i) {
      const fs::path path = Path("inputs") / ("example-" + std::to_string(10 + i) + ".root");
      fs::copy_file(VEXIL_EXAMPLE_FILE, path);
      inputs.push_back(path.string());
   }
   const fs::path late = Path("inputs/a-late.root");
   ASSERT_EQ(mkfifo(late.c_str(), 0600), 0);
   inputs.push_back(late.string());
   std::vector<std::string> args{"--all", "-o", Path("out").string(), "-j", "3"};
   args.insert(args.end(), inputs.begin(), inputs.end());

   Running batch(args, fDir);
   auto converted = [&] {
      const std::string err = batch.ErrorSoFar();
      std::size_t count = 0;
      for (auto at = err.find("] converted "); at != std::string::npos; at = err.find("] converted ", at + 1)) ++count;
      return count;
   };
   ASSERT_TRUE(WaitUntil([&] { return converted() >= 3; }));
   ASSERT_GT(ChildRunning(batch.Pid(), late.string()), 0);
   kill(batch.Pid(), SIGTERM);
   Ended stopped = batch.Wait();
   EXPECT_EQ(stopped.signal, SIGTERM) << stopped.err;
   EXPECT_NE(stopped.err.find("stopped by SIGTERM; the same command converts the rest"), std::string::npos)
      << stopped.err;
   EXPECT_TRUE(TemporaryFilesBelow(Path("out")).empty());

   // Whatever was written is whole, and the manifest says what was converted.
   const fs::path reference = Alone(inputs.front());
   for (const auto& entry : fs::recursive_directory_iterator(Path("out")))
      if (entry.is_regular_file() && entry.path().filename() != "index.json" &&
          entry.path().filename() != "index.html" && entry.path().filename() != "viewer.html" &&
          entry.path().filename() != ".vexil-dump.lock" && entry.path().filename() != "summary.json") {
         EXPECT_EQ(ReadFile(entry.path()), ReadFile(reference / entry.path().filename())) << entry.path();
      }
   const json first = json::parse(ReadFile(Path("out/index.json")));
   EXPECT_EQ(first["finished"], false);
   std::map<std::string, fs::file_time_type> writtenAt;
   for (const auto& [input, event] : EventsOf(first)) {
      EXPECT_EQ(event["status"], "converted") << event;
      EXPECT_EQ(event["documents"].size(), DocumentsIn(reference).size()) << event;
      for (const json& document : event["documents"]) {
         const fs::path file = Path("out") / document["file"].get<std::string>();
         writtenAt[file.string()] = fs::last_write_time(file);
      }
   }
   EXPECT_EQ(EventsOf(first).count(late.string()), 0u);

   // The late input arrives; the same command converts only what is left.
   fs::remove(late);
   fs::copy_file(VEXIL_EXAMPLE_FILE, late);
   Ended rest = Run(args);
   ASSERT_EQ(rest.code, 0) << rest.err;
   const std::size_t done = EventsOf(first).size();
   EXPECT_NE(rest.err.find(std::to_string(done) + " already converted, " + std::to_string(inputs.size() - done) +
                           " to convert"),
             std::string::npos)
      << rest.err;
   for (const auto& [file, time] : writtenAt) EXPECT_EQ(fs::last_write_time(file), time) << file << " written again";
   for (const std::string& input : inputs) {
      const fs::path folder = Path("out") / fs::path(input).stem();
      for (const std::string& name : EventFilesIn(reference))
         EXPECT_EQ(ReadFile(folder / name), ReadFile(reference / name));
   }
   const json second = json::parse(ReadFile(Path("out/index.json")));
   EXPECT_EQ(second["finished"], true);
   EXPECT_EQ(EventsOf(second).size(), inputs.size());

   // A document that changed since is converted again; --force converts all.
   std::ofstream(Path("out/example-10/vtx.json"), std::ios::app) << " ";
   fs::last_write_time(inputs[1], fs::file_time_type::clock::now() + std::chrono::hours(1));
   Ended again = Run(args);
   EXPECT_EQ(again.code, 0) << again.err;
   EXPECT_NE(again.err.find(std::to_string(inputs.size() - 2) + " already converted, 2 to convert"), std::string::npos)
      << again.err;
   EXPECT_EQ(ReadFile(Path("out/example-10/vtx.json")), ReadFile(reference / "vtx.json"));
   args.push_back("--force");
   Ended forced = Run(args);
   EXPECT_EQ(forced.code, 0) << forced.err;
   EXPECT_NE(forced.err.find(std::to_string(inputs.size()) + " to convert"), std::string::npos) << forced.err;
}

// The record is written while the batch runs, not only at its end: the
// events that finished are in it (a failure with its message) and on the
// page while another still converts.
TEST_F(Batch, TheRecordHoldsFinishedEventsWhileOthersStillRun)
{
   // First in the sorted list: the failure is written at once, the events
   // after it with a later write.
   const std::vector<std::string> inputs = SmallEvents(3);
   const fs::path notRoot = Path("inputs/a-not-root.root");
   std::ofstream(notRoot) << "plain text, not a ROOT file\n";
   const fs::path hanging = Path("inputs/b-hanging.root");
   ASSERT_EQ(mkfifo(hanging.c_str(), 0600), 0);
   std::vector<std::string> args{"--all", "-o", Path("out").string(), "-j", "2", notRoot.string(), hanging.string()};
   args.insert(args.end(), inputs.begin(), inputs.end());
   Running batch(args, fDir);
   // The page is written just after the record, so it is waited for too.
   std::map<std::string, json> events;
   std::string page;
   const auto onThePage = [&page](const std::string& input) {
      return page.find(fs::path(input).stem().string()) != std::string::npos;
   };
   ASSERT_TRUE(WaitUntil([&] {
      if (!fs::exists(Path("out/index.json"))) return false;
      events = EventsOf(json::parse(ReadFile(Path("out/index.json"))));
      page = ReadFile(Path("out/index.html"));
      return events.size() == inputs.size() + 1 && std::all_of(inputs.begin(), inputs.end(), onThePage);
   })) << batch.ErrorSoFar();
   EXPECT_GT(ChildRunning(batch.Pid(), hanging.string()), 0) << "the batch still runs";
   EXPECT_EQ(events.count(hanging.string()), 0u);
   for (const std::string& input : inputs) EXPECT_EQ(events.at(input)["status"], "converted") << input;
   EXPECT_NE(events.at(notRoot.string())["error"].get<std::string>().find("not a readable ROOT file"),
             std::string::npos)
      << events.at(notRoot.string());
   kill(batch.Pid(), SIGTERM);
   EXPECT_EQ(batch.Wait().signal, SIGTERM);
}

TEST_F(Batch, ShardsSplitTheSortedListAndTheMergeJoinsTheirRecords)
{
   std::vector<std::string> inputs = SmallEvents(11);
   // The list in another order than sorted: positions count in the sorted one.
   std::string list;
   for (auto input = inputs.rbegin(); input != inputs.rend(); ++input) list += *input + "\n";
   std::ofstream(Path("list.txt")) << list;
   const fs::path out = Path("out");
   for (int k = 0; k < 3; ++k) {
      Ended shard = Run(
         {"--all", "--from", Path("list.txt").string(), "-o", out.string(), "--shard", std::to_string(k) + "/3", "-q"});
      ASSERT_EQ(shard.code, 0) << shard.err;
      EXPECT_EQ(shard.err, "");
      const auto events = EventsOf(json::parse(ReadFile(out / ("index." + std::to_string(k) + ".json"))));
      std::set<std::string> expected;
      for (std::size_t i = k; i < inputs.size(); i += 3) expected.insert(inputs[i]);
      std::set<std::string> recorded;
      for (const auto& [input, event] : events) recorded.insert(input);
      EXPECT_EQ(recorded, expected) << "shard " << k;
      if (k == 1) {
         // Two of three parts: the merge says which is missing.
         Ended partial = Run({"--merge-index", out.string()});
         EXPECT_EQ(partial.code, 1);
         EXPECT_NE(partial.err.find("no part index.2.json of the 3 shards"), std::string::npos) << partial.err;
         EXPECT_EQ(json::parse(ReadFile(out / "index.json"))["finished"], false);
      }
   }
   for (const std::string& input : inputs) EXPECT_TRUE(fs::is_directory(out / fs::path(input).stem())) << input;

   Ended merged = Run({"--merge-index", out.string()});
   ASSERT_EQ(merged.code, 0) << merged.err;
   const json manifest = json::parse(ReadFile(out / "index.json"));
   EXPECT_EQ(manifest["finished"], true);
   EXPECT_FALSE(manifest.contains("shard"));
   const auto events = EventsOf(manifest);
   ASSERT_EQ(events.size(), inputs.size());
   for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(events.at(inputs[i])["eventNo"], i);

   // A shard run again finds its own part and converts nothing.
   Ended again = Run({"--all", "--from", Path("list.txt").string(), "-o", out.string(), "--shard", "2/3"});
   EXPECT_EQ(again.code, 0) << again.err;
   EXPECT_NE(again.err.find("3 inputs in shard 2/3 of 11, 3 already converted, 0 to convert"), std::string::npos)
      << again.err;
}

TEST_F(Batch, OneInputKeepsTheFolderLayoutAndGetsTheTimeoutToo)
{
   const std::vector<std::string> input = SmallEvents(1);
   Ended run = Run({"--all", input[0], "-o", Path("one").string(), "--timeout", "60"});
   ASSERT_EQ(run.code, 0) << run.err;
   ExpectAsAlone(input[0], Path("one"));

   const fs::path hanging = Path("inputs/hanging.root");
   ASSERT_EQ(mkfifo(hanging.c_str(), 0600), 0);
   Ended stuck = Run({"--all", hanging.string(), "-o", Path("stuck").string(), "--timeout", "1"});
   EXPECT_EQ(stuck.code, 1);
   EXPECT_NE(stuck.err.find(hanging.string() + ": timed out after 1 s"), std::string::npos) << stuck.err;
}

TEST_F(Batch, QuietSaysOnlyFailuresAndOneInputIsCountedAsOne)
{
   const std::vector<std::string> input = SmallEvents(1);
   Ended quiet = Run({"--all", "-q", input[0], "-o", Path("quiet").string()});
   EXPECT_EQ(quiet.code, 0) << quiet.err;
   EXPECT_EQ(quiet.err, "");
   ExpectAsAlone(input[0], Path("quiet"));
   Ended broken = Run({"--all", "-q", Path("inputs/missing.root").string(), "-o", Path("broken").string()});
   EXPECT_EQ(broken.code, 1);
   EXPECT_NE(broken.err.find("missing.root: no such file"), std::string::npos) << broken.err;

   std::ofstream(Path("list.txt")) << input[0] << "\n";
   Ended listed = Run({"--all", "--from", Path("list.txt").string(), "-o", Path("listed").string()});
   EXPECT_EQ(listed.code, 0) << listed.err;
   EXPECT_NE(listed.err.find("vexil-dump: 1 input, 1 to convert into "), std::string::npos) << listed.err;
}

struct Refusal {
   const char* label;
   std::vector<std::string> args; // A, B, OUT, FILE stand for paths the test makes
   int status;
   const char* message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.label; }

class BatchRefusals : public Batch, public testing::WithParamInterface<Refusal> {};

TEST_P(BatchRefusals, NothingRunsAndNothingIsWritten)
{
   fs::create_directories(Path("a"));
   fs::create_directories(Path("b"));
   WriteSmallEvent(Path("a/event.root").string(), 1);
   WriteSmallEvent(Path("b/event.root").string(), 2);
   std::ofstream(Path("file")) << "a file where a folder is wanted\n";
   std::vector<std::string> args;
   for (std::string arg : GetParam().args) {
      for (const auto& [from, to] : std::map<std::string, std::string>{{"A", Path("a/event.root").string()},
                                                                       {"B", Path("b/event.root").string()},
                                                                       {"OUT", Path("out").string()},
                                                                       {"FILE", Path("file").string()}})
         if (arg.rfind(from, 0) == 0) arg.replace(0, from.size(), to);
      args.push_back(arg);
   }
   Ended run = Run(args);
   EXPECT_EQ(run.code, GetParam().status) << run.err;
   EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
   EXPECT_FALSE(fs::exists(Path("out")));
   EXPECT_EQ(ReadFile(Path("file")), "a file where a folder is wanted\n");
}

INSTANTIATE_TEST_SUITE_P(
   Cases, BatchRefusals,
   testing::Values(
      Refusal{"SameName", {"--all", "A", "B", "-o", "OUT"}, 2, "two inputs would share the folder event"},
      // A URL's folder is named by its path's last segment, query left out.
      Refusal{"SameNameAsAUrl",
              {"--all", "http://127.0.0.1:9/store/event.root?token=x", "A", "-o", "OUT"},
              2,
              "two inputs would share the folder event"},
      Refusal{"SameNameInOtherShard", {"--all", "A", "B", "-o", "OUT", "--shard", "0/2"}, 2, "share the folder"},
      Refusal{"OutputUnderAFile", {"--all", "A", "-o", "FILE/out", "--shard", "0/1"}, 1, "cannot write into"},
      Refusal{"MissingList", {"--all", "--from", "OUT/list", "-o", "OUT"}, 2, "cannot read the input list"},
      Refusal{"EmptyList", {"--all", "--from", "/dev/null", "-o", "OUT"}, 2, "no inputs"},
      Refusal{"ShardPastItsCount", {"--all", "A", "B", "-o", "OUT", "--shard", "3/3"}, 2, "K from 0 to N-1"},
      Refusal{"ShardNotANumber", {"--all", "A", "-o", "OUT", "--shard", "x/3"}, 2, "K from 0 to N-1"},
      Refusal{"ZeroJobs", {"--all", "A", "B", "-o", "OUT", "-j", "0"}, 2, "--jobs"},
      Refusal{"NegativeTimeout", {"--all", "A", "B", "-o", "OUT", "--timeout", "-1"}, 2, "--timeout"},
      Refusal{"JobsWithoutAll", {"-d", "vtx", "A", "-j", "2"}, 2, "requires"},
      Refusal{"TwoInputsOneDocument", {"-d", "vtx", "A", "B"}, 2, "--all takes several"},
      Refusal{"MergeWithInput", {"--merge-index", "OUT", "A"}, 2, "takes a folder and no input"},
      Refusal{"MergeOfNothing", {"--merge-index", "OUT"}, 1, "cannot read"},
      Refusal{"GalleryWithInput", {"--gallery", "OUT", "A"}, 2, "takes a folder and no input"},
      Refusal{"GalleryOfNothing", {"--gallery", "OUT"}, 1, "cannot read"},
      Refusal{"DisplayUrlOfAnUnknownField",
              {"--all", "A", "B", "-o", "OUT", "--display-url", "/d/?r={runNo}"},
              2,
              "{runNo}; it fills {folder}, {event}, {run}, {subrun} and {evt}"},
      Refusal{"DisplayUrlUnclosed", {"--gallery", "OUT", "--display-url", "/d/?e={event"}, 2, "without its }"}),
   [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

// Runs vexil-dump with words (its path first) on a terminal of its own:
// its wait status and all it showed there.
std::pair<int, std::string> RunOnATerminal(std::vector<std::string> words)
{
   std::vector<char*> argv;
   for (std::string& word : words) argv.push_back(word.data());
   argv.push_back(nullptr);
   int terminal = -1;
   const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
   if (pid < 0) return {-1, std::string("forkpty: ") + std::strerror(errno)};
   if (pid == 0) {
      execv(VEXIL_DUMP, argv.data());
      _exit(127);
   }
   std::string screen;
   char buffer[4096];
   ssize_t got;
   while ((got = read(terminal, buffer, sizeof buffer)) > 0) screen.append(buffer, static_cast<std::size_t>(got));
   close(terminal);
   int status = 0;
   waitpid(pid, &status, 0);
   return {status, screen};
}

// On a terminal one line, redrawn, instead of a line per file.
TEST_F(Batch, ProgressOnATerminalIsOneUpdatingLine)
{
   const std::vector<std::string> inputs = SmallEvents(5);
   std::vector<std::string> words{VEXIL_DUMP, "--all", "-o", Path("out").string(), "-j", "2"};
   words.insert(words.end(), inputs.begin(), inputs.end());
   const auto [status, screen] = RunOnATerminal(words);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
   EXPECT_NE(screen.find("\r\x1b[K5/5 files, 0 failed, "), std::string::npos) << screen;
   EXPECT_EQ(screen.find("converted " + inputs[0]), std::string::npos) << screen;
}

// A full disk: a small file system of its own in a private mount namespace.
TEST_F(Batch, FullDiskFailsTheEventsItHitsAndLeavesNothingHalfWritten)
{
   if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs root and mount namespaces (unshare -m) for a small file system of its own";
   std::vector<std::string> inputs;
   for (int i = 0; i < 8; ++i) {
      const fs::path path = Path("inputs") / ("example-" + std::to_string(i) + ".root");
      fs::copy_file(VEXIL_EXAMPLE_FILE, path);
      inputs.push_back(path.string());
   }
   // Room for two and a half events' documents; the result is copied out
   // before the namespace and its file system go.
   const fs::path disk = Path("disk");
   const fs::path kept = Path("kept");
   fs::create_directories(disk);
   std::string command = "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1300k tmpfs " + disk.string() +
                         " && { \"$0\" --all -j 1 -o " + disk.string() + "/out";
   for (const std::string& input : inputs) command += " " + input;
   command += " 2>" + Path("err.txt").string() + "; echo $? >" + Path("status.txt").string() + "; cp -a " +
              disk.string() + "/out " + kept.string() + "; }' " VEXIL_DUMP;
   ASSERT_EQ(std::system(command.c_str()), 0) << command;
   const std::string err = ReadFile(Path("err.txt"));
   EXPECT_EQ(ReadFile(Path("status.txt")), "1\n") << err;
   // The events the full disk hit fail with its reason, and whatever else
   // happens the batch says so: it goes on, or it stops when its record
   // cannot be written.
   EXPECT_NE(err.find("FAILED"), std::string::npos) << err;
   EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;

   const fs::path reference = Alone(inputs.front());
   EXPECT_TRUE(TemporaryFilesBelow(kept).empty());
   std::size_t whole = 0;
   for (const std::string& input : inputs) {
      const fs::path folder = kept / fs::path(input).stem();
      if (!fs::exists(folder)) continue;
      for (const std::string& name : FilesIn(folder)) {
         EXPECT_EQ(ReadFile(folder / name), ReadFile(reference / name)) << folder / name;
         ++whole;
      }
   }
   EXPECT_GE(whole, 9u) << err;
   // Whatever manifest made it to the disk is whole and names the failures it saw.
   if (fs::exists(kept / "index.json")) {
      const json manifest = json::parse(ReadFile(kept / "index.json"));
      for (const json& event : manifest["events"])
         if (event["status"] == "failed") {
            EXPECT_FALSE(event["error"].get<std::string>().empty()) << event;
         }
   }
}

} // namespace

// ---------------------------------------------------------------------------
// What real productions meet: odd bytes in names and files, lists of other
// tools, concurrent runs, resubmitted tasks, limits.
namespace {

// The manifest's events by input, as its readers decode a name that is not UTF-8.
std::map<std::string, json> EventsByRealInput(const json& manifest)
{
   std::map<std::string, json> events;
   for (const json& event : manifest.at("events")) {
      std::string input = event.at("input").get<std::string>();
      if (event.contains("input_hex")) {
         const std::string hex = event["input_hex"].get<std::string>();
         input.clear();
         for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            input += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      events[input] = event;
   }
   return events;
}

// Every occurrence of from in the file's bytes replaced by to.
void ReplaceBytes(const fs::path& file, const std::string& from, const std::string& to)
{
   std::string bytes = ReadFile(file);
   for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
      bytes.replace(at, from.size(), to);
   std::ofstream(file, std::ios::binary) << bytes;
}

TEST_F(Batch, NamesAndMessagesOfAnyBytesAreRecordedAndFoundAgain)
{
   std::vector<std::string> inputs = SmallEvents(3);
   const fs::path badName = Path("inputs") / "bad\xff.root";
   WriteSmallEvent(badName.string(), 7);
   // The keys' class name made "\xffTree": the trees are there but do not
   // read, and the messages saying so quote the byte.
   const fs::path damaged = Path("inputs/damaged.root");
   fs::copy_file(inputs[0], damaged);
   ReplaceBytes(damaged, "TTree", "\xffTree");
   std::vector<std::string> args{"--all", "-o", Path("out").string(), "-j", "2", badName.string(), damaged.string()};
   args.insert(args.end(), inputs.begin(), inputs.end());

   Ended run = Run(args);
   ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
   EXPECT_EQ(run.code, 1) << run.err;
   const json manifest = json::parse(ReadFile(Path("out/index.json")));
   EXPECT_EQ(manifest["finished"], true);
   auto events = EventsByRealInput(manifest);
   ASSERT_EQ(events.size(), 5u) << manifest;
   const json& bad = events.at(badName.string());
   EXPECT_EQ(bad["status"], "converted") << bad;
   EXPECT_EQ(bad["eventNo"], 7);
   ExpectAsAlone(badName.string(), Path("out") / "bad\xff");
   const json& broken = events.at(damaged.string());
   EXPECT_EQ(broken["status"], "failed");
   // The byte is replaced in the message, which says what is wrong.
   EXPECT_NE(broken["error"].get<std::string>().find("is a \xef\xbf\xbdTree"), std::string::npos) << broken;

   // The record reads back: the same command finds the odd name converted.
   Ended again = Run(args);
   EXPECT_EQ(again.code, 1) << again.err;
   EXPECT_NE(again.err.find("4 already converted, 1 to convert"), std::string::npos) << again.err;
}

// A list line with a NUL is refused before anything runs: a list of
// find -print0 would otherwise be taken as one name.
TEST_F(Batch, AListLineWithANulIsRefused)
{
   fs::create_directories(Path("a"));
   fs::create_directories(Path("b"));
   WriteSmallEvent(Path("a/ev.root").string(), 1);
   WriteSmallEvent(Path("b/ev.root").string(), 2);
   for (const std::string& list : {Path("a/ev.root").string() + '\0' + Path("b/ev.root").string() + '\0',
                                   Path("a/ev.root").string() + std::string(1, '\0') + "x\n" +
                                      Path("b/ev.root").string() + std::string(1, '\0') + "y\n"}) {
      Ended run = Run({"--all", "--from", "-", "-o", Path("out").string()}, list);
      EXPECT_EQ(run.code, 2) << run.err;
      EXPECT_NE(run.err.find("line 1 of the input list - holds a NUL byte"), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(Path("out")));
   }
}

// One output folder, one writer: a second batch into it is refused, naming
// the first, while the tasks of one sharded job run side by side, each
// shard's part its own.
TEST_F(Batch, ABatchHoldsItsOutputFolderAndAShardItsPart)
{
   const std::vector<std::string> inputs = SmallEvents(4);
   // A FIFO nobody writes keeps the first batch's worker, and so the batch, running.
   const fs::path hanging = Path("inputs/a-hanging.root");
   ASSERT_EQ(mkfifo(hanging.c_str(), 0600), 0);
   const std::string out = Path("out").string();
   {
      Running first({"--all", "-o", out, hanging.string(), inputs[0]}, fDir);
      ASSERT_TRUE(WaitUntil([&] { return ChildRunning(first.Pid(), hanging.string()) > 0; }));
      Ended second = Run({"--all", "-o", out, inputs[1], inputs[2]});
      EXPECT_EQ(second.code, 1) << second.err;
      EXPECT_NE(second.err.find("another vexil-dump writes there (process " + std::to_string(first.Pid())),
                std::string::npos)
         << second.err;
      EXPECT_NE(second.err.find("nothing converted"), std::string::npos) << second.err;
      Ended shard = Run({"--all", "-o", out, inputs[1], inputs[2], "--shard", "0/2"});
      EXPECT_EQ(shard.code, 1) << shard.err;
      EXPECT_FALSE(fs::exists(Path("out") / fs::path(inputs[1]).stem()));
      kill(first.Pid(), SIGTERM);
      EXPECT_EQ(first.Wait().signal, SIGTERM);
   }
   // Shard 0 of a job held by its hanging input; shard 1 runs beside it,
   // a second shard 0 and a whole batch do not.
   std::string list;
   for (const std::string& input : inputs) list += input + "\n";
   list += hanging.string() + "\n";
   std::ofstream(Path("list.txt")) << list;
   auto shard = [&](const std::string& k) {
      return std::vector<std::string>{"--all", "--from", Path("list.txt").string(), "-o", out, "--shard", k + "/2"};
   };
   Running zero(shard("0"), fDir);
   ASSERT_TRUE(WaitUntil([&] { return ChildRunning(zero.Pid(), hanging.string()) > 0; }));
   Ended one = Run(shard("1"));
   EXPECT_EQ(one.code, 0) << one.err;
   Ended zeroAgain = Run(shard("0"));
   EXPECT_EQ(zeroAgain.code, 1) << zeroAgain.err;
   EXPECT_NE(zeroAgain.err.find("as shard 0: another vexil-dump writes there (process " + std::to_string(zero.Pid())),
             std::string::npos)
      << zeroAgain.err;
   Ended whole = Run({"--all", "--from", Path("list.txt").string(), "-o", out});
   EXPECT_EQ(whole.code, 1) << whole.err;
   Ended merge = Run({"--merge-index", out});
   EXPECT_EQ(merge.code, 1) << merge.err;
   EXPECT_NE(merge.err.find("another vexil-dump writes there"), std::string::npos) << merge.err;
   kill(zero.Pid(), SIGTERM);
   EXPECT_EQ(zero.Wait().signal, SIGTERM);
}

// What a killed run left under temporary names goes when a batch converts
// that event again; nothing else of the folder does.
TEST_F(Batch, StaleTemporaryFilesOfTheEventsItConvertsAreRemoved)
{
   const std::vector<std::string> inputs = SmallEvents(2);
   const fs::path out = Path("out");
   const fs::path event = out / fs::path(inputs[0]).stem();
   fs::create_directories(event);
   const std::vector<fs::path> stale{event / ".truth.json.partial-a1B2c3", event / ".mc.json.partial-Zz9900",
                                     out / ".index.json.partial-q7W8e9"};
   for (const fs::path& file : stale) std::ofstream(file) << "half a document";
   const std::vector<fs::path> kept{event / "notes.txt", out / ".index.3.json.partial-r4T5y6"};
   for (const fs::path& file : kept) std::ofstream(file) << "not this batch's";
   Ended run = Run({"--all", "-o", out.string(), inputs[0], inputs[1]});
   ASSERT_EQ(run.code, 0) << run.err;
   for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
   for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
}

// The record files and the event folders share the output folder: an input
// named after a record is refused, a record that is no file is refused with
// its reason, and nothing ends the command by an uncaught exception.
struct RecordClash {
   const char* label;
   std::vector<std::string> inputs;  // small events of these names
   std::vector<std::string> folders; // made in the output folder first
   std::vector<std::string> args;    // after --all INPUTS (OUT: the output folder)
   int status;
   const char* message;
};
void PrintTo(const RecordClash& c, std::ostream* os) { *os << c.label; }

class RecordClashes : public Batch, public testing::WithParamInterface<RecordClash> {};

TEST_P(RecordClashes, AreRefusedWithAMessageAndNoAbort)
{
   const RecordClash& clash = GetParam();
   const fs::path out = Path("out");
   std::vector<std::string> args;
   if (!clash.inputs.empty()) args = {"--all", "-o", out.string()};
   for (const std::string& name : clash.inputs) {
      WriteSmallEvent((Path("inputs") / name).string(), 1);
      args.push_back((Path("inputs") / name).string());
   }
   for (const std::string& folder : clash.folders) fs::create_directories(out / folder);
   for (std::string arg : clash.args) args.push_back(arg == "OUT" ? out.string() : arg);
   Ended run = Run(args);
   ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
   EXPECT_EQ(run.code, clash.status) << run.err;
   EXPECT_NE(run.err.find(clash.message), std::string::npos) << run.err;
   EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
   Cases, RecordClashes,
   testing::Values(
      RecordClash{"TheRecord", {"index.json.root", "event.root"}, {}, {}, 2, "index.json is a file of the batch's own"},
      RecordClash{"APart",
                  {"index.3.json.root"},
                  {},
                  {"--shard", "0/1"},
                  2,
                  "index.3.json is a file of the batch's own"},
      RecordClash{"ALock", {".vexil-dump.lock.root", "event.root"}, {}, {}, 2, "is a file of the batch's own"},
      RecordClash{"ThePage", {"index.html.root", "event.root"}, {}, {}, 2, "index.html is a file of the batch's own"},
      RecordClash{"APageThatIsAFolder", {"a.root", "b.root"}, {"index.html"}, {}, 1, "cannot write"},
      RecordClash{"ARecordThatIsAFolder",
                  {"a.root", "b.root"},
                  {"index.json"},
                  {},
                  1,
                  "index.json is not a manifest: not a regular file"},
      RecordClash{"APartThatIsAFolderInTheMerge",
                  {},
                  {"index.0.json"},
                  {"--merge-index", "OUT"},
                  1,
                  "index.0.json is not a manifest: not a regular file"}),
   [](const testing::TestParamInfo<RecordClash>& info) { return std::string(info.param.label); });

// Limits: a timeout is at most a year, said plainly, whatever the number.
INSTANTIATE_TEST_SUITE_P(
   Limits, BatchRefusals,
   testing::Values(Refusal{"TimeoutPastAYear",
                           {"--all", "A", "-o", "OUT", "--timeout", "9.2e9"},
                           2,
                           "--timeout: takes seconds, more than 0 and at most 31536000 (a year), not 9.2e9"},
                   Refusal{"TimeoutNotANumber",
                           {"--all", "A", "-o", "OUT", "--timeout", "nan"},
                           2,
                           "at most 31536000 (a year), not nan"},
                   Refusal{"TimeoutBeyondDoubles",
                           {"--all", "A", "-o", "OUT", "--timeout", "1e400"},
                           2,
                           "at most 31536000 (a year), not 1e400\n"}),
   [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

// Whether the process is gone: ended and reaped, or a zombie left to reap.
bool Gone(pid_t pid)
{
   if (kill(pid, 0) != 0) return true;
   const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
   const auto close = stat.rfind(')');
   return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// A batch ended by SIGKILL, which it cannot see, takes its workers with it.
TEST_F(Batch, WorkersDieWithTheirBatchEvenByItsSigkill)
{
   std::vector<std::string> args{"--all", "-o", Path("out").string(), "-j", "2"};
   for (const char* name : {"hanging-1.root", "hanging-2.root"}) {
      ASSERT_EQ(mkfifo(Path(std::string("inputs/") + name).c_str(), 0600), 0);
      args.push_back(Path(std::string("inputs/") + name).string());
   }
   Running batch(args, fDir);
   std::vector<pid_t> workers;
   ASSERT_TRUE(WaitUntil([&] {
      workers = {ChildRunning(batch.Pid(), "hanging-1"), ChildRunning(batch.Pid(), "hanging-2")};
      return workers[0] > 0 && workers[1] > 0;
   }));
   kill(batch.Pid(), SIGKILL);
   EXPECT_EQ(batch.Wait().signal, SIGKILL);
   for (pid_t worker : workers) {
      EXPECT_TRUE(WaitUntil([&] { return Gone(worker); })) << "worker " << worker << " outlived its batch";
      if (!Gone(worker)) kill(worker, SIGKILL);
   }
}

// More workers than the limit of open files allows: the batch runs fewer at
// once, says so, and converts everything.
TEST_F(Batch, TheLimitOfOpenFilesLowersTheWorkersAtOnce)
{
   const std::vector<std::string> inputs = SmallEvents(30);
   std::string command = "ulimit -n 40 && exec \"$0\" --all -j 30 -o " + Path("out").string();
   for (const std::string& input : inputs) command += " " + input;
   command = "sh -c '" + command + " 2>" + Path("err.txt").string() + "' " VEXIL_DUMP;
   const int status = std::system(command.c_str());
   const std::string err = ReadFile(Path("err.txt"));
   ASSERT_TRUE(WIFEXITED(status)) << err;
   EXPECT_EQ(WEXITSTATUS(status), 0) << err;
   EXPECT_NE(err.find("warning: the limit of open files (ulimit -n) allows "), std::string::npos) << err;
   EXPECT_NE(err.find(" conversions at once, not 30"), std::string::npos) << err;
   const auto events = EventsOf(json::parse(ReadFile(Path("out/index.json"))));
   EXPECT_EQ(events.size(), inputs.size());
   for (const auto& [input, event] : events) EXPECT_EQ(event["status"], "converted") << event;
}

// A restart skips an event only when its input is the one converted and its
// documents hold the bytes written: a replaced input, even older and of the
// same size, and a document changed in place are converted again.
TEST_F(Batch, RestartSkipsOnlyTheSameInputWithTheSameDocuments)
{
   const std::vector<std::string> inputs = SmallEvents(3);
   const fs::path out = Path("out");
   const std::vector<std::string> args{"--all", "-o", out.string(), inputs[0], inputs[1], inputs[2]};
   ASSERT_EQ(Run(args).code, 0);
   const json written = json::parse(ReadFile(out / "index.json"));
   for (const json& event : written["events"])
      for (const json& document : event["documents"]) {
         const std::string hash = document.at("xxh3");
         EXPECT_EQ(hash.size(), 16u) << document;
      }

   // inputs[0] replaced by another event's file with an old modification time.
   const fs::path other = Path("other.root");
   WriteSmallEvent(other.string(), 8);
   fs::remove(inputs[0]);
   fs::copy_file(other, inputs[0]);
   fs::last_write_time(inputs[0], fs::last_write_time(inputs[0]) - std::chrono::hours(24 * 365));
   // A byte of a document of inputs[1] changed, its size and time kept.
   const fs::path document = out / fs::path(inputs[1]).stem() / "truth.json";
   const auto writtenAt = fs::last_write_time(document);
   std::string bytes = ReadFile(document);
   bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == '1' ? '2' : '1';
   std::ofstream(document, std::ios::binary) << bytes;
   fs::last_write_time(document, writtenAt);

   Ended again = Run(args);
   ASSERT_EQ(again.code, 0) << again.err;
   EXPECT_NE(again.err.find("1 already converted, 2 to convert"), std::string::npos) << again.err;
   ExpectAsAlone(other.string(), out / fs::path(inputs[0]).stem());
   ExpectAsAlone(inputs[1], out / fs::path(inputs[1]).stem());
   EXPECT_EQ(EventsOf(json::parse(ReadFile(out / "index.json"))).at(inputs[0])["eventNo"], 8);

   // A record of an earlier version, without what identifies its input, is
   // read and its event converted again.
   json manifest = json::parse(ReadFile(out / "index.json"));
   for (json& event : manifest["events"]) {
      event.erase("source");
      for (json& written : event["documents"]) written.erase("xxh3");
   }
   std::ofstream(out / "index.json") << manifest.dump();
   Ended older = Run(args);
   EXPECT_EQ(older.code, 0) << older.err;
   EXPECT_NE(older.err.find("3 inputs, 3 to convert"), std::string::npos) << older.err;
}

// The merge checks its parts: of one list, every input in one part, every
// part there (said in one line however many are not), every document there.
struct MergeFault {
   const char* label;
   // Changes what the two tasks of a good job left in out; list is their list of inputs.
   std::function<void(const fs::path& out, const std::vector<std::string>& list)> change;
   const char* message;
   bool partsWhole = false; // the parts themselves are sound: the merged record is finished
};
void PrintTo(const MergeFault& c, std::ostream* os) { *os << c.label; }

class MergeFaults : public Batch, public testing::WithParamInterface<MergeFault> {};

json ReadJson(const fs::path& path) { return json::parse(ReadFile(path)); }
void WriteJson(const fs::path& path, const json& value) { std::ofstream(path) << value.dump(); }

TEST_P(MergeFaults, FailTheMergeWithTheirReason)
{
   const std::vector<std::string> inputs = SmallEvents(6);
   std::string list;
   for (const std::string& input : inputs) list += input + "\n";
   std::ofstream(Path("list.txt")) << list;
   const fs::path out = Path("out");
   for (const char* shard : {"0/2", "1/2"})
      ASSERT_EQ(Run({"--all", "--from", Path("list.txt").string(), "-o", out.string(), "--shard", shard, "-q"}).code,
                0);
   ASSERT_EQ(Run({"--merge-index", out.string()}).code, 0);
   GetParam().change(out, inputs);
   Ended merge = Run({"--merge-index", out.string()});
   EXPECT_EQ(merge.code, 1) << merge.err;
   EXPECT_NE(merge.err.find(GetParam().message), std::string::npos) << merge.err;
   EXPECT_EQ(ReadJson(out / "index.json")["finished"], GetParam().partsWhole);
}

INSTANTIATE_TEST_SUITE_P(
   Cases, MergeFaults,
   testing::Values(
      MergeFault{"PartsOfTwoLists",
                 [](const fs::path& out, const std::vector<std::string>& inputs) {
                    // Shard 1 again, of a list that lacks the last input.
                    std::string shorter;
                    for (std::size_t i = 0; i + 1 < inputs.size(); ++i) shorter += inputs[i] + "\n";
                    std::ofstream(out.parent_path() / "shorter.txt") << shorter;
                    const std::string command = std::string(VEXIL_DUMP) + " --all -q --from " +
                                                (out.parent_path() / "shorter.txt").string() + " -o " + out.string() +
                                                " --shard 1/2";
                    ASSERT_EQ(std::system(command.c_str()), 0);
                 },
                 "come from different input lists"},
      MergeFault{"AnInputInTwoParts",
                 [](const fs::path& out, const std::vector<std::string>&) {
                    json zero = ReadJson(out / "index.0.json");
                    json one = ReadJson(out / "index.1.json");
                    one["events"].push_back(zero["events"][0]);
                    WriteJson(out / "index.1.json", one);
                 },
                 "is in two parts"},
      MergeFault{"AnInputLeftOut",
                 [](const fs::path& out, const std::vector<std::string>&) {
                    json one = ReadJson(out / "index.1.json");
                    one["events"].erase(0);
                    WriteJson(out / "index.1.json", one);
                 },
                 "the parts record 5 of the list's 6 inputs"},
      MergeFault{"ABillionShards",
                 [](const fs::path& out, const std::vector<std::string>&) {
                    for (int k = 0; k < 2; ++k) {
                       const fs::path part = out / ("index." + std::to_string(k) + ".json");
                       json manifest = ReadJson(part);
                       manifest["shard"] = std::to_string(k) + "/999999999";
                       WriteJson(part, manifest);
                    }
                 },
                 "no parts index.2.json, index.3.json, index.4.json, index.5.json, index.6.json, ... of the "
                 "999999999 shards: 999999997 missing\n"},
      MergeFault{"APartRewrittenWithAnotherInput",
                 [](const fs::path& out, const std::vector<std::string>&) {
                    // As many events as before, none in two parts, one not of the list.
                    json one = ReadJson(out / "index.1.json");
                    one["events"][0]["input"] = one["events"][0]["input"].get<std::string>() + ".elsewhere.root";
                    WriteJson(out / "index.1.json", one);
                 },
                 "the parts record other inputs than the list they were given"},
      MergeFault{"ADocumentGone",
                 [](const fs::path& out, const std::vector<std::string>& inputs) {
                    fs::remove(out / fs::path(inputs[2]).stem() / "truth.json");
                 },
                 "truth.json is not in the folder", true}),
   [](const testing::TestParamInfo<MergeFault>& info) { return std::string(info.param.label); });

// What the command says, and does, for the lists, outputs and options
// people get wrong.
struct Said {
   const char* label;
   std::string list;              // written to list.txt; @A and @B stand for two small events
   std::vector<std::string> args; // @LIST, @OUT, @LINK (a symlink to nothing), @DIR (a folder) stand for paths
   int status;
   const char* message;                // with the same stand-ins
   std::vector<std::string> converted; // the events of OUT's record, by name
};
void PrintTo(const Said& c, std::ostream* os) { *os << c.label; }

class Messages : public Batch, public testing::WithParamInterface<Said> {};

TEST_P(Messages, SayWhatHappens)
{
   const Said& said = GetParam();
   WriteSmallEvent(Path("inputs/a.root").string(), 1);
   WriteSmallEvent(Path("inputs/b.root").string(), 2);
   fs::create_directories(Path("dir"));
   fs::create_symlink(Path("nowhere"), Path("link"));
   auto expand = [&](std::string text) {
      for (const auto& [from, to] : std::map<std::string, std::string>{{"@A", Path("inputs/a.root").string()},
                                                                       {"@B", Path("inputs/b.root").string()},
                                                                       {"@LIST", Path("list.txt").string()},
                                                                       {"@OUT", Path("out").string()},
                                                                       {"@LINK", Path("link").string()},
                                                                       {"@DIR", Path("dir").string()}})
         for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
      return text;
   };
   std::ofstream(Path("list.txt")) << expand(said.list);
   std::vector<std::string> args;
   for (const std::string& arg : said.args) args.push_back(expand(arg));
   Ended run = Run(args);
   EXPECT_EQ(run.code, said.status) << run.err;
   EXPECT_NE(run.err.find(expand(said.message)), std::string::npos) << run.err;
   std::set<std::string> recorded;
   if (fs::exists(Path("out/index.json")))
      for (const auto& [input, event] : EventsOf(json::parse(ReadFile(Path("out/index.json")))))
         recorded.insert(event["name"].get<std::string>());
   EXPECT_EQ(recorded, std::set<std::string>(said.converted.begin(), said.converted.end()));
}

INSTANTIATE_TEST_SUITE_P(
   Cases, Messages,
   testing::Values(Said{"ALineTwice",
                        "@A\n@B\n@A\n",
                        {"--all", "--from", "@LIST", "-o", "@OUT"},
                        0,
                        "warning: 1 input was listed more than once; each is converted once",
                        {"a", "b"}},
                   Said{"CommentsAndSpaces",
                        "# the production of today\n   @A  \t\n\t# @B\n",
                        {"--all", "--from", "@LIST", "-o", "@OUT"},
                        0,
                        "1 converted",
                        {"a"}},
                   Said{"ListIsAFolder",
                        "",
                        {"--all", "--from", "@DIR", "-o", "@OUT"},
                        2,
                        "cannot read the input list @DIR: it is a directory",
                        {}},
                   Said{"OutputADanglingLink",
                        "",
                        {"--all", "@A", "@B", "-o", "@LINK"},
                        1,
                        "cannot write into @LINK: a symbolic link to ",
                        {}},
                   Said{"MergeWithAll", "", {"--merge-index", "@DIR", "--all"}, 2, "excludes", {}},
                   Said{"GalleryWithMerge", "", {"--gallery", "@DIR", "--merge-index", "@DIR"}, 2, "excludes", {}}),
   [](const testing::TestParamInfo<Said>& info) { return std::string(info.param.label); });

// A batch whose events are all converted starts no worker, and says that
// rather than a worker of no memory.
TEST_F(Batch, ARunThatConvertsNothingSaysNoWorkerRan)
{
   const std::vector<std::string> inputs = SmallEvents(2);
   const std::vector<std::string> args{"--all", "-o", Path("out").string(), inputs[0], inputs[1]};
   ASSERT_EQ(Run(args).code, 0);
   Ended again = Run(args);
   EXPECT_EQ(again.code, 0) << again.err;
   EXPECT_NE(again.err.find("2 already converted in "), std::string::npos) << again.err;
   EXPECT_NE(again.err.find(" s; no worker ran; record "), std::string::npos) << again.err;
}

// On a terminal a name's control bytes are shown, not obeyed.
TEST_F(Batch, ControlBytesOfNamesAreEscapedOnATerminal)
{
   const std::string good = SmallEvents(1)[0];
   const std::string odd = Path("inputs/red\x1b[31mtext\rmissing.root").string();
   std::vector<std::string> words{VEXIL_DUMP, "--all", "-o", Path("out").string(), good, odd};
   const auto [status, screen] = RunOnATerminal(words);
   EXPECT_EQ(WEXITSTATUS(status), 1) << screen;
   EXPECT_NE(screen.find("red\\x1b[31mtext\\x0dmissing.root: no such file"), std::string::npos) << screen;
   EXPECT_EQ(screen.find("red\x1b[31m"), std::string::npos) << screen;
}

} // namespace
