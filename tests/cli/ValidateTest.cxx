// vexil-dump --validate against Debian's python3-jsonschema, an independent
// validator run on the same shipped schemas (tests/schema/check-documents.py):
// both accept every shared reference document and the example's documents,
// and both reject each hand-broken copy, --validate naming the fault.
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CliTest.h"

namespace clitest {
namespace {

// Each test hands paths to two checkers, Dump with --validate and the Python script through
// Independent, and compares their exit statuses and what they print. Good input comes from the
// reference folder and from a fresh conversion of the example. Bad input comes from a table whose
// rows each take one source text, damage it with one edit and save it under a document's name in
// the test's folder. The run on that folder must then end in status 1 and put its faults on the
// damaged file alone. A last test covers wrong usage and paths without a document.
const std::string kSchemaDir = VEXIL_SCHEMA_DIR;
const std::string kCheckDocuments = VEXIL_CHECK_DOCUMENTS;

class Validate : public CliTest {
protected:
   // The independent check's exit status and what it said.
   Outcome Independent(const std::vector<std::string>& paths)
   {
      // The shell splits this command line, so each path sits in single quotes to keep spaces and
      // special characters in one argument.
      std::string command = "/usr/bin/python3 '" + kCheckDocuments + "' '" + kSchemaDir + "'";
      for (const std::string& path : paths) command += " '" + path + "'";
      const fs::path out = Path("python.txt");
      // The order of the redirections matters: standard output goes to the file first, then
      // standard error joins it there, so a Python traceback is caught as well.
      const int raw = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
      // std::system gives a wait status, not an exit code. WEXITSTATUS holds only after a normal
      // exit; otherwise -1 is used, which no test here expects. The err member stays empty because
      // both streams are in out.
      Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ""};
      fs::remove(out);
      return run;
   }
   // Replaces the whole content of a file already there. Binary mode keeps the bytes as given, and
   // the stream closes on return, so a command run next reads the complete text.
   void Write(const fs::path& path, const std::string& text)
   {
      std::ofstream out(path, std::ios::binary);
      out << text;
   }
};

TEST_F(Validate, BothAcceptTheReferenceDocumentsAndTheExamplesFolder)
{
   // The example's documents don't exist yet at this point; this conversion makes the second
   // folder that the loop checks.
   const Outcome written = Dump({"--all", VEXIL_EXAMPLE_FILE, "-o", Path("example").string()});
   ASSERT_EQ(written.status, 0) << written.err;
   for (const std::string& path : {kChainDocuments, Path("example").string()}) {
      const Outcome ours = Dump({"--validate", path});
      EXPECT_EQ(ours.status, 0) << path << "\n" << ours.out << ours.err;
      // Faults are printed to standard output, so valid documents must leave it empty. The tally
      // of valid documents goes to standard error, where it is looked for below.
      EXPECT_EQ(ours.out, "");
      const Outcome theirs = Independent({path});
      EXPECT_EQ(theirs.status, 0) << path << "\n" << theirs.out;
   }
   // Every reference document was looked at, one by one too.
   const Outcome ours = Dump({"--validate", kChainDocuments});
   // The expected number is counted from the folder, so a reference document added later needs no
   // change here.
   EXPECT_NE(ours.err.find(std::to_string(FilesIn(kChainDocuments).size()) + " documents valid"), std::string::npos)
      << ours.err;
}

// One way to damage a document. The name becomes part of the test's name, so it must be unique in
// the table and hold only letters, digits and underscores.
struct Broken {
   std::string name;
   std::string source; // a reference document, or "example/NAME.json"
   std::string file;   // the broken copy's name
   std::function<std::string(std::string)> breakIt;
   std::string fault; // what --validate says: "WHERE: WHAT", a regular expression
};

// Changes the first occurrence only. A missing text throws instead of returning the input
// unchanged, so a case whose reference document has changed fails loudly and never passes a whole
// document off as broken. Example: putting "q":[2, for "q":[2,1, drops one value, which leaves 49
// charges for 50 points.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
   const std::size_t at = text.find(from);
   if (at == std::string::npos) throw std::runtime_error("no " + from + " to replace");
   return text.replace(at, from.size(), to);
}

// The table is built once, on the first call, and lives until the program ends, so the returned
// reference stays valid. In the fault patterns a doubled backslash escapes a bracket:
// cluster_id\\[0\\] matches the text cluster_id[0].
const std::vector<Broken>& BrokenDocuments()
{
   static const std::vector<Broken> cases = {
      {"Truncated", "spacepoints-truth.json", "truth.json", [](std::string t) { return t.substr(0, t.size() / 2); },
       "the file: is cut short after [0-9]+ bytes"},
      {"WrongType", "DumpVtx.json", "vtx.json",
       [](std::string t) { return Replace(t, "\"cluster_id\":[20,", "\"cluster_id\":[\"20\","); },
       "cluster_id\\[0\\]: is a string, not an integer"},
      {"UnequalArrays", "spacepoints-charge.json", "charge.json",
       [](std::string t) { return Replace(t, "\"q\":[2,1,", "\"q\":[2,"); }, "q: has 49 elements, but x has 50"},
      {"IdWithAPoint", "DumpOp.json", "op.json",
       [](std::string t) { return Replace(t, "\"op_cluster_ids\":[[],[38,", "\"op_cluster_ids\":[[],[38.0,"); },
       "op_cluster_ids\\[1\\]\\[0\\]: is 38.0, not an id written as an integer"},
      {"NotFinite", "spacepoints-rec_simple.json", "rec_simple.json",
       [](std::string t) { return Replace(t, "\"x\":[0.0,", "\"x\":[1e999,"); },
       "the file: holds a number beyond the range of a double"},
      {"NaNWord", "spacepoints-rec_simple.json", "simple.json",
       [](std::string t) { return Replace(t, "\"x\":[0.0,", "\"x\":[NaN,"); }, "the file: is not JSON at byte"},
      {"LeafWithoutIcon", "DumpMC.json", "mc.json",
       [](std::string t) { return Replace(t, "\"children\":[],\"icon\":\"jstree-file\"", "\"children\":[]"); },
       "\\[0\\]\\.children\\[0\\]\\.children\\[0\\]\\.children\\[0\\]\\.children\\[0\\]: has no member icon"},
      {"ParentWithIcon", "DumpMC.json", "mc.json",
       [](std::string t) {
          // The icon is put in front of the children list that starts with id 116. That list
          // belongs to the first root, hence the place [0] in the expected fault.
          return Replace(t, "\"children\":[{\"id\":116", "\"icon\":\"jstree-file\",\"children\":[{\"id\":116");
       },
       "\\[0\\]: has the member icon, which it must not have here"},
      {"RunNumberAsANumber", "DumpVtx.json", "vtx.json",
       [](std::string t) { return Replace(t, "\"runNo\":\"12345\"", "\"runNo\":12345"); },
       "runNo: is an integer, not a string"},
      {"RunNumberWithALeadingZero", "DumpOp.json", "op.json",
       [](std::string t) { return Replace(t, "\"eventNo\":\"3729\"", "\"eventNo\":\"03729\""); },
       "eventNo: is \"03729\", not of the form"},
      {"ChannelMissing", "DumpOp.json", "op.json",
       [](std::string t) { return Replace(t, "\"op_pes\":[[100.04,", "\"op_pes\":[["); },
       "op_pes\\[0\\]: has 31 elements, fewer than 32"},
      {"MatchingHalfThere", "DumpOp.json", "op.json",
       [](std::string t) { return Replace(t, "\"op_nomatching_cluster_ids\":[2,29,33],\n", ""); },
       "the document: has op_pes_pred but not op_nomatching_cluster_ids"},
      {"UnknownMember", "DumpVtx.json", "vtx.json",
       [](std::string t) { return Replace(t, "\"geom\":\"uboone\"", "\"geom\":\"uboone\",\"colour\":\"red\""); },
       "colour: is not allowed here"},
      {"GeometryOfNoDetector", "spacepoints-cluster.json", "cluster.json",
       [](std::string t) { return Replace(t, "\"geom\":\"uboone\"", "\"geom\":\"lariat\""); },
       "geom: is \"lariat\", not one of"},
      {"PointOfThreeValues", "DumpDeadArea.json", "deadarea.json",
       [](std::string t) { return Replace(t, "[[[12.6, -0.0]]", "[[[12.6, -0.0, 1.0]]"); },
       "\\[0\\]\\[0\\]\\[2\\]: is not allowed here"},
   };
   return cases;
}

// The case's name alone in the test's name.
void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.name; }

class BrokenCopy : public Validate, public testing::WithParamInterface<Broken> {};

TEST_P(BrokenCopy, IsRejectedByBothAndNamedByValidate)
{
   const Broken& broken = GetParam();
   const fs::path folder = Path("event");
   std::string source;
   if (broken.source.rfind("example/", 0) == 0) {
      // A whole folder, so the cluster document is there to hold the ids against.
      ASSERT_EQ(Dump({"--all", VEXIL_EXAMPLE_FILE, "-o", folder.string()}).status, 0);
      source = ReadFile(folder / broken.source.substr(8));
   } else {
      fs::create_directories(folder);
      source = ReadFile(kChainDocuments + broken.source);
   }
   ASSERT_FALSE(source.empty());
   const fs::path file = folder / broken.file;
   // The edit runs on the complete text, and its result is the file that both checkers read.
   Write(file, broken.breakIt(source));

   const Outcome ours = Dump({"--validate", folder.string()});
   EXPECT_EQ(ours.status, 1) << ours.out << ours.err;
   // With multiline, the ^ matches at the start of any output line. A search is enough because the
   // pattern gives only the start of the message.
   EXPECT_TRUE(
      std::regex_search(ours.out, std::regex("^" + file.string() + ": " + broken.fault, std::regex::multiline)))
      << ours.out;
   // Only the broken file is faulted.
   std::istringstream lines(ours.out);
   // rfind from position 0 tests for a prefix: every line printed must begin with the damaged
   // file's path.
   for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind(file.string() + ": ", 0), 0u) << line;
   const Outcome theirs = Independent({folder.string()});
   EXPECT_EQ(theirs.status, 1) << theirs.out;
   EXPECT_NE(theirs.out.find(file.string() + ": "), std::string::npos) << theirs.out;
   // One line break means one fault. Standard error is part of this text, so a stray Python
   // warning would fail the case too.
   EXPECT_EQ(std::count(theirs.out.begin(), theirs.out.end(), '\n'), 1) << theirs.out;
}

INSTANTIATE_TEST_SUITE_P(Documents, BrokenCopy, testing::ValuesIn(BrokenDocuments()),
                         [](const testing::TestParamInfo<Broken>& info) { return info.param.name; });

TEST_F(Validate, UsageAndPathsThatHoldNoDocuments)
{
   // Status 2 stands for a wrong command line, 1 for a path that fails the check. The second
   // command names a file that doesn't exist and still gives 2, so the options are judged before
   // the path.
   EXPECT_EQ(Dump({"--validate"}).status, 2);
   EXPECT_EQ(Dump({"--validate", Path("nothing.json").string(), "-o", "x"}).status, 2);
   const Outcome missing = Dump({"--validate", Path("nothing.json").string()});
   EXPECT_EQ(missing.status, 1);
   EXPECT_NE(missing.out.find(Path("nothing.json").string() + ": the file: does not exist"), std::string::npos);
   fs::create_directories(Path("empty"));
   const Outcome empty = Dump({"--validate", Path("empty").string()});
   EXPECT_EQ(empty.status, 1);
   EXPECT_NE(empty.out.find("holds no documents"), std::string::npos) << empty.out;
   // A file of no bytes exists but holds nothing to parse; it has its own message, apart from
   // those for a missing file and an empty folder.
   Write(Path("zero.json"), "");
   EXPECT_NE(Dump({"--validate", Path("zero.json").string()}).out.find("is empty: no document"), std::string::npos);
}

} // namespace
} // namespace clitest
