// What vexil-dump says of an input that does not open, alone and in a
// batch: each line says each thing once (the input is named once, the
// reason given once) and names no function of ROOT or of the command.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliTest.h"

namespace clitest {
namespace {

// The arguments, the expected text and the input are templates: they hold words in braces, because
// the real paths are known only once a test has its folder. Replaced fills them in when the test
// runs.
struct MessageCase {
   const char* label;
   std::vector<std::string>
      args; // {TEXT}, {EMPTY}, {CUT}, {MISSING}, {FOLDER}, {URL}, {GOOD} and {OUT} stand for the fixtures
   int status;
   std::vector<std::string> said; // each in standard error, with the same words replaced
   std::string input;             // the word of the failing input, named at most once a line
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }

class OpenFailures : public CliTest, public testing::WithParamInterface<MessageCase> {
protected:
   void SetUp() override
   {
      // The base class is set up first, since the fixtures below are all placed through Path.
      CliTest::SetUp();
      // The temporary stream closes at the end of its statement, so the whole text is on disk
      // before any command runs.
      std::ofstream(Path("notes.root")) << "plain text, not a ROOT file\n";
      // Opening the stream is what creates the file; nothing is written, so it stays at 0 bytes.
      std::ofstream(Path("empty.root")).flush();
      std::ifstream chain(kChainFile, std::ios::binary);
      // The cut file is the first 3000 bytes of a good one. Its header is intact and still states
      // the full length, which is how the command can tell truncation from a file of another kind.
      // The chain file has to be longer than 3000 bytes for this.
      std::string start(3000, '\0');
      chain.read(start.data(), static_cast<std::streamsize>(start.size()));
      std::ofstream(Path("cut.root"), std::ios::binary) << start;
      fs::create_directory(Path("folder.root"));
      // Nothing is created for {MISSING} or {OUT}. {SIZE} serves the expected text, where it is
      // the length the cut file's header still claims.
      fWords = {{"{TEXT}", Path("notes.root").string()},
                {"{EMPTY}", Path("empty.root").string()},
                {"{CUT}", Path("cut.root").string()},
                {"{MISSING}", Path("missing.root").string()},
                {"{FOLDER}", Path("folder.root").string()},
                {"{URL}", "http://127.0.0.1:1/event.root"}, // a closed port: refused at once
                {"{GOOD}", kChainFile},
                {"{OUT}", Path("out").string()},
                {"{SIZE}", std::to_string(fs::file_size(kChainFile))}};
   }

   std::string Replaced(std::string text) const
   {
      // The search goes on behind the inserted value, so a value that contained its own word could
      // not loop for ever. "{OUT}.json" becomes the path of out followed by ".json"; text without
      // a known word comes back unchanged.
      for (const auto& [word, value] : fWords)
         for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
            text.replace(at, word.size(), value);
      return text;
   }

   // Pairs of word and value, applied in this order. SetUp fills them, so Replaced has nothing to
   // substitute before that.
   std::vector<std::pair<std::string, std::string> > fWords;
};

// Counts matches that do not overlap: "aa" is found once in "aaa". The part must have at least one
// character, because the search advances by its length.
std::size_t Occurrences(const std::string& line, const std::string& part)
{
   std::size_t count = 0;
   for (auto at = line.find(part); at != std::string::npos; at = line.find(part, at + part.size())) ++count;
   return count;
}

TEST_P(OpenFailures, SayEachThingOnceAndNameNoFunction)
{
   const MessageCase& c = GetParam();
   std::vector<std::string> args;
   for (const std::string& arg : c.args) args.push_back(Replaced(arg));
   const Outcome run = Dump(args);
   EXPECT_EQ(run.status, c.status) << run.err;
   for (const std::string& said : c.said) EXPECT_NE(run.err.find(Replaced(said)), std::string::npos) << run.err;
   // A letter on both sides of "::" marks a qualified name such as TFile::Open. The single colons
   // of messages, addresses and ports do not match.
   EXPECT_FALSE(std::regex_search(run.err, std::regex("[A-Za-z]::[A-Za-z]"))) << run.err;
   const std::string input = Replaced(c.input);
   // The count is taken line by line, because a batch rightly names a failed input twice, in its
   // progress line and in its summary. A line that does not name the input at all passes too.
   std::istringstream lines(run.err);
   for (std::string line; std::getline(lines, line);) EXPECT_LE(Occurrences(line, input), 1u) << line;
}

// The command's name is left out because a batch puts other text in front of the same sentence.
// The line break at the end makes sure nothing follows the reason.
const char* const kNotRoot = "{TEXT} is not a readable ROOT file: not a ROOT file (no \"root\" magic)\n";

// Every case expects status 1, even the batches in which {GOOD} converts. The batch with two bad
// inputs asks for each failure twice, after "] FAILED " and again on a line indented by two
// spaces. The cases with a URL stop at the colon, as the reason is left to the system or library
// that gives it.
INSTANTIATE_TEST_SUITE_P(
   Cases, OpenFailures,
   testing::Values(MessageCase{"TextFile",
                               {"-d", "vtx", "{TEXT}", "-o", "{OUT}.json"},
                               1,
                               {std::string("vexil-dump: ") + kNotRoot},
                               "{TEXT}"},
                   MessageCase{"EmptyFile",
                               {"--all", "{EMPTY}", "-o", "{OUT}"},
                               1,
                               {"vexil-dump: {EMPTY} is not a readable ROOT file: record ends early (at byte 0)\n"},
                               "{EMPTY}"},
                   MessageCase{"CutFile",
                               {"--list", "{CUT}"},
                               1,
                               {"vexil-dump: {CUT} is not a readable ROOT file: file is truncated: its header says "
                                "{SIZE} bytes, it has 3000\n"},
                               "{CUT}"},
                   MessageCase{"MissingFile",
                               {"-d", "mc", "{MISSING}"},
                               1,
                               {"vexil-dump: cannot open {MISSING}: no such file\n"},
                               "{MISSING}"},
                   MessageCase{"Folder",
                               {"--list", "{FOLDER}"},
                               1,
                               {"vexil-dump: cannot open {FOLDER}: it is a directory\n"},
                               "{FOLDER}"},
                   MessageCase{"ClosedPort",
                               {"-d", "vtx", "{URL}", "-o", "{OUT}.json"},
                               1,
                               {"vexil-dump: cannot open {URL}: "},
                               "{URL}"},
                   MessageCase{"OneInputInAWorker",
                               {"--all", "{TEXT}", "-o", "{OUT}", "--timeout", "600"},
                               1,
                               {std::string("vexil-dump: ") + kNotRoot},
                               "{TEXT}"},
                   MessageCase{"BatchProgressAndSummary",
                               {"--all", "{GOOD}", "{TEXT}", "{MISSING}", "-o", "{OUT}"},
                               1,
                               {std::string("] FAILED ") + kNotRoot, std::string("\n  ") + kNotRoot,
                                "] FAILED cannot open {MISSING}: no such file\n",
                                "\n  cannot open {MISSING}: no such file\n"},
                               "{TEXT}"},
                   MessageCase{"BatchOfAUrl",
                               {"--all", "{GOOD}", "{URL}", "-o", "{OUT}"},
                               1,
                               {"] FAILED cannot open {URL}: "},
                               "{URL}"}),
   [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.label); });

} // namespace
} // namespace clitest
