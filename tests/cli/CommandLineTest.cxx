// The command line read once into its mode: which mode each form asks
// for, with what, and the worker's words read back as the choice they came from.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "command/CommandLine.h"
#include "console/Console.h"

namespace {

using namespace vexildump;

// Takes the words by value so it can put the program name in front, and gives the parser pointers
// into that copy. The copy dies on return, so the tests can read the result only if CommandLine
// owns its strings and keeps no pointer into argv.
CommandLine Parse(std::vector<std::string> words)
{
   // Must come before the pointers are collected: inserting moves the strings and would leave
   // earlier pointers stale.
   words.insert(words.begin(), "vexil-dump");
   std::vector<char*> argv;
   for (std::string& word : words) argv.push_back(word.data());
   // The closing null is not counted: {"--version"} gives an argc of 2 and three entries in argv,
   // the shape main receives.
   argv.push_back(nullptr);
   return ParseCommandLine(static_cast<int>(words.size()), argv.data());
}

// One input with --all gives 4, --report-fd turns it into 5, and a second input or a --shard gives
// 6, even for a single file.
TEST(CommandLine, EachFormIsItsMode)
{
   struct Case {
      std::vector<std::string> words;
      // Depends on the order of the alternatives in Mode, so reordering them means renumbering the
      // table.
      std::size_t mode; // the index in Mode
   };
   const std::vector<Case> cases = {
      {{"--validate", "a.json", "folder"}, 1},
      {{"--list", "e.root"}, 2},
      {{"-d", "vtx", "e.root"}, 3},
      {{"--all", "e.root", "-o", "out"}, 4},
      {{"--all", "e.root", "-o", "out", "--timeout", "5"}, 4},
      {{"--all", "e.root", "-o", "out", "--report-fd", "9"}, 5},
      {{"--all", "a.root", "b.root", "-o", "out"}, 6},
      {{"--all", "e.root", "-o", "out", "--shard", "0/2"}, 6},
      {{"--merge-index", "out"}, 7},
      {{"--gallery", "out"}, 8},
      {{"--version"}, 0},
      {{"-d", "vtx", "a.root", "b.root"}, 0},
      {{"--all", "e.root", "-o", "-"}, 0},
      {{"--all", "e.root", "-o", "out", "--compress", "gzip", "--compress-level", "10"}, 0},
   };
   for (const Case& c : cases) {
      std::string said;
      for (const std::string& word : c.words) said += word + " ";
      EXPECT_EQ(Parse(c.words).mode.index(), c.mode) << said;
   }
}

TEST(CommandLine, ModesHoldWhatWasAsked)
{
   // Copied, not bound by reference: the CommandLine that Parse returns is gone at the end of the
   // statement. std::get throws when another mode was chosen, which fails the test here.
   const DocumentMode document = std::get<DocumentMode>(Parse({"-d", "charge", "e.root"}).mode);
   EXPECT_EQ(document.document, "charge");
   EXPECT_EQ(document.output, "-"); // standard output unless told
   const AllMode all = std::get<AllMode>(Parse({"--all", "e.root", "-o", "out", "--timeout", "2.5", "-q"}).mode);
   EXPECT_EQ(all.all.input, "e.root");
   EXPECT_EQ(all.all.folder, "out");
   EXPECT_TRUE(all.all.quiet);
   // 2.5 has an exact binary form, so plain equality holds.
   EXPECT_EQ(all.timeoutSeconds, 2.5);
   EXPECT_EQ(std::get<AllMode>(Parse({"--all", "e.root", "-o", "out"}).mode).timeoutSeconds, 0);
   const CommandLine batch = Parse({"--all", "b.root", "a.root", "-o", "out", "-j", "3", "--shard", "1/4", "--force",
                                    "--only", "vtx,charge", "--batch-pid", "77"});
   const BatchOptions& options = std::get<BatchMode>(batch.mode).batch;
   // The inputs keep the order given, b before a, unlike the names in --only.
   EXPECT_EQ(options.inputs, (std::vector<std::string>{"b.root", "a.root"}));
   EXPECT_EQ(options.jobs, 3u);
   // Stops the test before an empty shard is dereferenced below.
   ASSERT_TRUE(options.shard);
   EXPECT_EQ(options.shard->index, 1u);
   EXPECT_EQ(options.shard->count, 4u);
   EXPECT_TRUE(options.force);
   // Aliases as the files --all writes, in the catalogue's order.
   EXPECT_EQ(options.choice.only, (std::vector<std::string>{"rec_charge_blob", "vtx"}));
   EXPECT_EQ(options.workerArguments, WorkerArguments(options.choice));
   EXPECT_EQ(batch.batchPid, 77);
}

// A worker given WorkerArguments(choice) writes what choice asks for.
TEST(CommandLine, TheWorkersWordsReadBackAsTheirChoice)
{
   // Names in only are compared in order, and parsing puts them in the catalogue's order, so a new
   // row must list file names, not aliases, in that order.
   const std::vector<AllChoice> choices = {
      {},
      {{Encoding::kGzip, 0}, false, {}},
      {{Encoding::kZstd, 19}, true, {}},
      {{Encoding::kIdentity, 0}, true, {"truth", "mc"}},
      {{Encoding::kGzip, 9}, false, {"rec_charge_cell"}},
   };
   for (const AllChoice& choice : choices) {
      std::vector<std::string> words = {"--all", "e.root", "-o", "out", "--report-fd", "9"};
      for (const std::string& word : WorkerArguments(choice)) words.push_back(word);
      const CommandLine parsed = Parse(words);
      // Ends the whole test at the first choice that fails, before std::get would throw.
      ASSERT_TRUE(std::holds_alternative<WorkerMode>(parsed.mode)) << words.size();
      const AllChoice& read = std::get<WorkerMode>(parsed.mode).all.choice;
      EXPECT_EQ(read.encoding.encoding, choice.encoding.encoding);
      EXPECT_EQ(read.encoding.level, choice.encoding.level);
      EXPECT_EQ(read.thumbnails, choice.thumbnails);
      EXPECT_EQ(read.only, choice.only);
   }
}

TEST(CommandLine, AWrongCommandLineEndsWithTheUsageStatus)
{
   // The type is spelled out because nested braces alone give the loop no element type to deduce.
   // Shard 2/2 is refused since indexes start at 0, so 0/2 and 1/2 are the valid ones.
   for (const std::vector<std::string>& words :
        std::vector<std::vector<std::string> >{{},
                                               {"e.root"},
                                               {"--merge-index", "out", "e.root"},
                                               {"--all", "e.root"},
                                               {"--jobs", "2", "-d", "vtx", "e.root"},
                                               {"--all", "e.root", "-o", "out", "--shard", "2/2"},
                                               {"--only", "nothing", "--all", "e.root", "-o", "out"}}) {
      const CommandLine parsed = Parse(words);
      // The printed word count points to the failing row, except that the last two rows both have
      // 6.
      ASSERT_TRUE(std::holds_alternative<Finished>(parsed.mode)) << words.size();
      // The parser hands back the status instead of exiting, so the test process lives on to check
      // it.
      EXPECT_EQ(std::get<Finished>(parsed.mode).status, kExitUsage) << words.size();
   }
}

} // namespace
