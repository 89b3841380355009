// The array writers, the run-info block and the reader's life cycle.
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "MessageCollector.h"
#include "Support.h"

namespace vexiltest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One call of print_vector: digits becomes the stream's precision, and line is the whole expected
// output, including the newline and the comma that last suppresses.
struct VectorCase {
   std::vector<double> values;
   const char* name;
   bool last;
   int digits;
   const char* line;
};

TEST(PrintVector, WritesOneArrayFieldPerLine)
{
   // Rounding follows the stream: with 0 digits 12.6 gives 13, with 1 digit 1.26 gives 1.3. A
   // small negative keeps its sign, so -0.04 gives -0.0. NaN and both infinities become null,
   // because JSON has no number for them.
   const VectorCase cases[] = {
      {{1.26, -3.04, 10}, "x", false, 1, "\"x\":[1.3,-3.0,10.0],\n"},
      {{}, "q", true, 1, "\"q\":[]\n"},
      {{}, "cluster_id", false, 0, "\"cluster_id\":[],\n"},
      {{7.25}, "one", false, 2, "\"one\":[7.25],\n"},
      {{12.6, 2.0}, "q", false, 0, "\"q\":[13,2],\n"},
      {{-0.04}, "y", true, 1, "\"y\":[-0.0]\n"},
      {{kNaN, kInf, -kInf, 1.5}, "z", false, 1, "\"z\":[null,null,null,1.5],\n"},
   };
   VexilReader reader;
   for (const auto& c : cases) {
      std::ostringstream out;
      // Without the fixed flag, precision would count significant digits instead of digits after
      // the point.
      out.setf(std::ios::fixed, std::ios::floatfield);
      out.precision(c.digits);
      // The case is const, so the writer gets its own copy; the size check below shows that the
      // call neither adds nor drops elements.
      std::vector<double> values = c.values;
      reader.print_vector(out, values, c.name, c.last);
      EXPECT_EQ(out.str(), c.line);
      EXPECT_EQ(values.size(), c.values.size());
      // Cutting after the first ']' drops the comma and newline, which leaves one field that
      // braces turn into a complete JSON object.
      ParseDocuments("{" + out.str().substr(0, out.str().find(']') + 1) + "}");
   }
}

struct NestedCase {
   std::vector<std::vector<double> > values;
   const char* name;
   bool last;
   int digits;
   const char* line;
};

TEST(PrintVectorVector, WritesOneNestedArrayFieldPerLine)
{
   // An empty inner vector keeps its place as [], so the position of each row survives; an empty
   // outer vector gives a single [].
   const NestedCase cases[] = {
      {{{1, 2}, {}, {3}}, "op_cluster_ids", false, 0, "\"op_cluster_ids\":[[1,2],[],[3]],\n"},
      {{{}, {}, {}}, "op_pes", false, 2, "\"op_pes\":[[],[],[]],\n"},
      {{}, "op_l1_t", true, 2, "\"op_l1_t\":[]\n"},
      {{{1.5, -0.001}, {kNaN}}, "op_l1_pe", true, 2, "\"op_l1_pe\":[[1.50,-0.00],[null]]\n"},
   };
   VexilReader reader;
   for (const auto& c : cases) {
      std::ostringstream out;
      out.setf(std::ios::fixed, std::ios::floatfield);
      out.precision(c.digits);
      std::vector<std::vector<double> > values = c.values;
      reader.print_vector_vector(out, values, c.name, c.last);
      EXPECT_EQ(out.str(), c.line);
   }
}

// hasTrun separates a file without the tree from one whose tree has no entries; both must give the
// default block.
struct RunInfoCase {
   const char* what;
   bool hasTrun;
   std::vector<Column> columns;
   const char* block;
};

class RunInfo : public ReaderTest {};

TEST_F(RunInfo, BlockFromTheFirstEntryOfTrun)
{
   vexil::MessageCollector messages; // the reader binds the branches the file lacks, and ROOT reports each
   // The detector code selects geom: 1 gives dune35t, 2 protodune, 3 dune10kt_workspace, while 4
   // and -1 fall outside the table and give unknown. A number whose branch is absent reads as 0,
   // and with several entries only the first counts, so runs 7, 8, 9 give 7.
   const RunInfoCase cases[] = {
      {"no Trun", false, {}, kDefaultRunInfo},
      {"worked example",
       true,
       {{"runNo", 'I', {5}}, {"subRunNo", 'I', {12}}, {"eventNo", 'I', {347}}, {"detector", 'I', {2}}},
       "\"runNo\":\"5\",\n\"subRunNo\":\"12\",\n\"eventNo\":\"347\",\n\"geom\":\"protodune\"\n"},
      {"negative run, dune35t",
       true,
       {{"runNo", 'I', {-1}}, {"subRunNo", 'I', {0}}, {"eventNo", 'I', {2147483647}}, {"detector", 'I', {1}}},
       "\"runNo\":\"-1\",\n\"subRunNo\":\"0\",\n\"eventNo\":\"2147483647\",\n\"geom\":\"dune35t\"\n"},
      {"three entries",
       true,
       {{"runNo", 'I', {7, 8, 9}},
        {"subRunNo", 'I', {1, 2, 3}},
        {"eventNo", 'I', {4, 5, 6}},
        {"detector", 'I', {3, 0, 1}}},
       "\"runNo\":\"7\",\n\"subRunNo\":\"1\",\n\"eventNo\":\"4\",\n\"geom\":\"dune10kt_workspace\"\n"},
      {"no entries", true, {{"runNo", 'I', {}}, {"detector", 'I', {}}}, kDefaultRunInfo},
      {"branches missing",
       true,
       {{"runNo", 'I', {11}}, {"detector", 'I', {2}}},
       "\"runNo\":\"11\",\n\"subRunNo\":\"0\",\n\"eventNo\":\"0\",\n\"geom\":\"protodune\"\n"},
      {"unknown detector code",
       true,
       {{"runNo", 'I', {1}}, {"subRunNo", 'I', {2}}, {"eventNo", 'I', {3}}, {"detector", 'I', {4}}},
       "\"runNo\":\"1\",\n\"subRunNo\":\"2\",\n\"eventNo\":\"3\",\n\"geom\":\"unknown\"\n"},
      {"negative detector code",
       true,
       {{"detector", 'I', {-1}}},
       "\"runNo\":\"0\",\n\"subRunNo\":\"0\",\n\"eventNo\":\"0\",\n\"geom\":\"unknown\"\n"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      {
         // The inner scope ends the writer's life before the reader opens the same path, which
         // each case writes anew.
         FixtureWriter file(Path("in.root"));
         if (c.hasTrun) WriteScalarTree(file, "Trun", c.columns);
      }
      const std::string text = Output(Path("in.root"), [](VexilReader& r) { r.DumpRunInfo(); });
      EXPECT_EQ(text, c.block);
      // The block is a bare run of fields whose last line has no comma, so it parses only once
      // braces surround it.
      ParseDocuments("{" + text + "}");
   }
}

TEST_F(RunInfo, LeavesFixedZeroDigitsAndNoBranchBound)
{
   vexil::MessageCollector messages; // the reader binds the branches the file lacks, and ROOT reports each
   {
      FixtureWriter file(Path("in.root"));
      WriteScalarTree(file, "Trun", {{"runNo", 'I', {5}}, {"detector", 'I', {0}}});
   }
   const std::string text = Output(Path("in.root"), [](VexilReader& r) {
      // The stream is put into scientific format first, so the check at the end can pass only if
      // DumpRunInfo itself sets fixed notation with zero digits.
      r.jsonFile << std::scientific;
      r.DumpRunInfo();
      // An address still bound after the dump would be written to by a later read of the same
      // tree.
      EXPECT_TRUE(BoundBranches(r, "Trun").empty());
      r.jsonFile << 2.7;
   });
   // 2.7 rounds to 3 in the format left behind, and the newline before it is the end of the block.
   // Scientific notation or a leftover precision would end the text differently.
   EXPECT_EQ(text.substr(text.size() - 2), "\n3");
}

class ReaderLife : public ReaderTest {};

TEST_F(ReaderLife, MissingInputStillGivesEveryEmptyDocument)
{
   vexil::MessageCollector messages;
   const std::string text = Dump(Path("absent.root"), [](VexilReader& r) {
      r.DumpVtx();
      r.DumpDeadArea();
      r.DumpMC();
   });
   const std::string expected = std::string("{\n\"x\":[],\n\"y\":[],\n\"z\":[],\n\"type\":[],\n\"flag_main\":[],\n"
                                            "\"cluster_id\":[],\n\"sub_cluster_ids\":[],\n") +
                                kDefaultRunInfo + "}\n[]\n";
   EXPECT_EQ(text, expected);
   EXPECT_TRUE(messages.Contains("absent.root does not exist")) << messages.Text();
}

TEST_F(ReaderLife, OutputIsEmptiedAtConstructionAndDocumentsFollowOneAnother)
{
   {
      FixtureWriter file(Path("in.root"));
   }
   // The temporary stream closes at the end of this statement, so the old text is on disk before
   // the reader is made. The callback below dumps nothing, which leaves construction as the only
   // step that can empty the file.
   std::ofstream(Path("out.json")) << "old content";
   EXPECT_EQ(Dump(Path("in.root"), [](VexilReader&) {}), "");

   const std::string twice = Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpDeadArea();
      r.DumpDeadArea();
      r.DumpSpacePoints("cluster");
   });
   // Two empty arrays and one space-point object: documents are simply concatenated, with no
   // separator beyond their own newline.
   EXPECT_EQ(ParseDocuments(twice).size(), 3u);
   EXPECT_EQ(twice.substr(0, 6), "[]\n[]\n");
}

TEST_F(ReaderLife, EveryLineIsOnDiskWhileTheReaderLives)
{
   {
      FixtureWriter file(Path("in.root"));
   }
   auto reader = Open(Path("in.root"));
   reader->DumpOp();
   // The file is read while the reader still exists, so the bytes must have been flushed by the
   // dump and not by the destructor.
   const std::string onDisk = ReadFile(Path("out.json"));
   ASSERT_FALSE(onDisk.empty());
   EXPECT_EQ(onDisk.substr(onDisk.size() - 2), "}\n");
   reader.reset();
   // Destroying the reader must add nothing after the last document.
   EXPECT_EQ(ReadFile(Path("out.json")), onDisk);
}

TEST_F(ReaderLife, OutputInAMissingDirectoryWritesNothing)
{
   {
      FixtureWriter file(Path("in.root"));
   }
   {
      // The directory does not exist, so both dumps run against an output that could not be
      // opened; they must neither fail nor create the directory.
      auto reader = Open(Path("in.root"), "no-such-dir/out.json");
      reader->DumpSpacePoints("truth");
      reader->DumpDeadArea();
   }
   EXPECT_FALSE(FileExists(Path("no-such-dir")));
}

TEST(DefaultReader, EveryDumpActsAsForAMissingTree)
{
   // This reader has neither input nor output file, so each dump must cope with both being absent
   // and must not fall back to standard output.
   auto reader = std::make_unique<VexilReader>();
   EXPECT_EQ(reader->mc_Ntrack, 0);
   testing::internal::CaptureStdout();
   reader->DumpRunInfo();
   reader->DumpSpacePoints("truth");
   reader->DumpVtx();
   reader->DumpOp();
   reader->DumpDeadArea();
   reader->DumpMC();
   reader->ProcessTracks();
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
   EXPECT_TRUE(reader->trackIndex.empty());
   EXPECT_TRUE(reader->motherSlots.empty());
   std::ostringstream out;
   reader->DumpMCJSON(out);
   // Track 1 does not exist, so the call returns false and writes nothing; the "[]" checked next
   // comes from the call before it alone.
   EXPECT_FALSE(reader->DumpMCJSON(1, out));
   EXPECT_EQ(out.str(), "[]");
   // PDG ion codes carry charge and mass number as three digits each: in 1000180400 these are 018
   // and 040, hence Ar-40. The name needs no input file.
   EXPECT_EQ(std::string(reader->PDGName(1000180400).Data()), "Ar-40");
}

} // namespace
} // namespace vexiltest
