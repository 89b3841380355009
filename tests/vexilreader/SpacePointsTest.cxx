// DumpSpacePoints: option table, branch rules, warning, escaping of "type".
#include <limits>

#include "MessageCollector.h"
#include "Support.h"

namespace vexiltest {
namespace {

// The order matters: the index into this array sets the values written to each tree, and the
// option table below refers to trees by the same index.
const char* const kTrees[] = {"T_true", "T_rec", "T_rec_charge", "T_rec_charge_blob", "T_cluster"};

// Tree t holds x = 10t+1, 10t+2 and nq = t+2, t+3, so a document shows which tree it read.
void WriteAllSpacePointTrees(FixtureWriter& file)
{
   // For t = 3, T_rec_charge_blob gets x = 31, 32 and nq = 5, 6. The bound must equal the length
   // of kTrees.
   for (int t = 0; t < 5; ++t) {
      WriteScalarTree(file, kTrees[t],
                      {{"x", 'D', {10.0 * t + 1, 10.0 * t + 2}},
                       {"y", 'D', {0.5, -0.5}},
                       {"z", 'D', {3, 4}},
                       {"q", 'D', {20, 30}},
                       {"nq", 'D', {t + 2.0, t + 3.0}},
                       {"cluster_id", 'I', {5, -1}},
                       {"real_cluster_id", 'I', {6, 7}}});
   }
}

// The type is pasted between the quotes as it stands, so a caller must pass text that is already
// escaped for JSON.
std::string EmptyDocument(const std::string& type)
{
   return "{\n\"x\":[],\n\"y\":[],\n\"z\":[],\n\"q\":[],\n\"nq\":[],\n\"cluster_id\":[],\n\"real_cluster_id\":[],\n"
          "\"type\":\"" +
          type + "\",\n" + kDefaultRunInfo + "}\n";
}

class SpacePoints : public ReaderTest {};

TEST_F(SpacePoints, WorkedExampleRecSimple)
{
   {
      FixtureWriter file(Path("in.root"));
      // The tree has no nq and no id branches, so the document falls back to 1 for each nq and 0
      // for each id. Coordinates keep one decimal (11.96 gives 12.0), charges none (5000.4 gives
      // 5000), and the negative charge -2.0 is replaced by 1.
      WriteScalarTree(file, "T_rec",
                      {{"x", 'D', {1.26, 2.0}},
                       {"y", 'D', {-3.04, 0.0}},
                       {"z", 'D', {10.0, 11.96}},
                       {"q", 'D', {5000.4, -2.0}}});
   }
   EXPECT_EQ(Dump(Path("in.root"), [](VexilReader& r) { r.DumpSpacePoints("rec_simple"); }),
             std::string("{\n\"x\":[1.3,2.0],\n\"y\":[-3.0,0.0],\n\"z\":[10.0,12.0],\n\"q\":[5000,1],\n\"nq\":[1,1],\n"
                         "\"cluster_id\":[0,0],\n\"real_cluster_id\":[0,0],\n\"type\":\"rec_simple\",\n") +
                kDefaultRunInfo + "}\n");
}

TEST_F(SpacePoints, EachOptionReadsItsTreeAndBindsNqOnlyForCharge)
{
   // Option and tree names do not line up: rec_charge_blob reads T_rec_charge, while
   // rec_charge_cell reads T_rec_charge_blob. The option deblob shares that last tree but ignores
   // its nq, so nqBound depends on the option and not on the tree.
   const struct {
      const char* option;
      int tree;
      bool nqBound;
   } cases[] = {
      {"truth", 0, false},          {"true", 0, false},           {"rec_simple", 1, false},
      {"simple", 1, false},         {"rec_charge_blob", 2, true}, {"charge", 2, true},
      {"rec_charge_cell", 3, true}, {"deblob", 3, false},         {"cluster", 4, false},
   };
   {
      FixtureWriter file(Path("in.root"));
      WriteAllSpacePointTrees(file);
   }
   for (const auto& c : cases) {
      SCOPED_TRACE(c.option);
      testing::internal::CaptureStdout();
      const auto documents = ParseDocuments(Dump(Path("in.root"), [&](VexilReader& r) {
         r.DumpSpacePoints(c.option);
         // This runs inside the callback because the bindings can be inspected only while the
         // reader is alive.
         EXPECT_TRUE(BoundBranches(r, kTrees[c.tree]).empty());
      }));
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      ASSERT_EQ(documents.size(), 1u);
      const auto& doc = documents[0];
      EXPECT_EQ(doc["x"], nlohmann::json({10.0 * c.tree + 1, 10.0 * c.tree + 2}));
      // The trees all hold an nq branch, so a row of ones shows that the option left it unread,
      // not that it was absent.
      EXPECT_EQ(doc["nq"], c.nqBound ? nlohmann::json({c.tree + 2, c.tree + 3}) : nlohmann::json({1, 1}));
      EXPECT_EQ(doc["q"], nlohmann::json({20, 30}));
      EXPECT_EQ(doc["cluster_id"], nlohmann::json({5, -1}));
      EXPECT_EQ(doc["real_cluster_id"], nlohmann::json({6, 7}));
      EXPECT_EQ(doc["type"], c.option);
   }
}

TEST_F(SpacePoints, UnknownOptionWarnsAndWritesTheEmptyDocument)
{
   {
      FixtureWriter file(Path("in.root"));
      WriteAllSpacePointTrees(file);
   }
   // Options match exactly: a different case, a surrounding blank, a longer word or a shortened
   // name is unknown, even when it resembles a valid one. All trees are present here, so an empty
   // document means that none was chosen.
   for (const char* option : {"Truth", "truth ", " truth", "charger", "rec_charge", ""}) {
      SCOPED_TRACE(option);
      testing::internal::CaptureStdout();
      const std::string text = Dump(Path("in.root"), [&](VexilReader& r) { r.DumpSpacePoints(option); });
      EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("WARNING: Wrong option: ") + option + "\n");
      // The rejected option still appears as the type, which keeps the document complete and
      // parseable.
      EXPECT_EQ(text, EmptyDocument(option));
   }
}

TEST_F(SpacePoints, TypeIsAnEscapedJsonString)
{
   const struct {
      const char* option;
      const char* written;
   } cases[] = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"tab\there\nnew\r\b\f", "tab\\there\\nnew\\r\\b\\f"},
      {"\x01\x1f\x7f", "\\u0001\\u001f\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"latin1 \xe9t\xe9", "latin1 \\u00e9t\\u00e9"},
      {"cut \xe2\x82", "cut \\u00e2\\u0082"},
      {"surrogate \xed\xa0\x80", "surrogate \\u00ed\\u00a0\\u0080"},
      {"overlong \xc0\xaf", "overlong \\u00c0\\u00af"},
   };
   {
      FixtureWriter file(Path("in.root"));
   }
   for (const auto& c : cases) {
      SCOPED_TRACE(c.option);
      testing::internal::CaptureStdout();
      const std::string text = Dump(Path("in.root"), [&](VexilReader& r) { r.DumpSpacePoints(c.option); });
      // The warning carries the option's raw bytes; only the document has the escaped form.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("WARNING: Wrong option: ") + c.option + "\n");
      EXPECT_EQ(text, EmptyDocument(c.written));
   }
   const auto documents = ParseDocuments(EmptyDocument(cases[4].written) + EmptyDocument(cases[0].written));
   ASSERT_EQ(documents.size(), 2u);
   EXPECT_EQ(documents[0]["type"], cases[4].option);
   EXPECT_EQ(documents[1]["type"], cases[0].option);
}

TEST_F(SpacePoints, ChargeAndIdRules)
{
   vexil::MessageCollector messages; // the reader binds the branches the file lacks, and ROOT reports each
   {
      FixtureWriter file(Path("in.root"));
      // The sign of q is tested before rounding: -0.5 becomes 1, whereas 0 and 0.4 both give 0 and
      // 7.6 gives 8. The ids are copied as they are, so -1 stays -1.
      WriteScalarTree(file, "T_rec",
                      {{"x", 'D', {1, 2, 3, 4}},
                       {"y", 'D', {0, 0, 0, 0}},
                       {"z", 'D', {0, 0, 0, 0}},
                       {"q", 'D', {-0.5, 0, 0.4, 7.6}},
                       {"cluster_id", 'I', {-1, 3, 0, 2}},
                       {"real_cluster_id", 'I', {-1, 8, 9, 10}}});
      // real_cluster_id without cluster_id is not read; no nq although the option names charge.
      WriteScalarTree(file, "T_rec_charge",
                      {{"x", 'D', {1, 2}}, {"y", 'D', {0, 0}}, {"z", 'D', {0, 0}}, {"real_cluster_id", 'I', {4, 5}}});
   }
   const auto documents = ParseDocuments(Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpSpacePoints("simple");
      r.DumpSpacePoints("charge");
   }));
   ASSERT_EQ(documents.size(), 2u);
   EXPECT_EQ(documents[0]["q"], nlohmann::json({1, 0, 0, 8}));
   EXPECT_EQ(documents[0]["cluster_id"], nlohmann::json({-1, 3, 0, 2}));
   EXPECT_EQ(documents[0]["real_cluster_id"], nlohmann::json({-1, 8, 9, 10}));
   // Defaults differ by field: a missing q gives 0, but a missing nq gives 1.
   EXPECT_EQ(documents[1]["q"], nlohmann::json({0, 0}));
   EXPECT_EQ(documents[1]["nq"], nlohmann::json({1, 1}));
   EXPECT_EQ(documents[1]["cluster_id"], nlohmann::json({0, 0}));
   EXPECT_EQ(documents[1]["real_cluster_id"], nlohmann::json({0, 0}));
}

TEST_F(SpacePoints, MissingOrEmptyTreeGivesTheEmptyDocumentQuietly)
{
   {
      FixtureWriter file(Path("in.root"));
      // T_cluster exists but has no entries, and T_true is absent; both must look the same in the
      // output.
      WriteScalarTree(file, "T_cluster", {{"x", 'D', {}}, {"y", 'D', {}}, {"z", 'D', {}}});
   }
   testing::internal::CaptureStdout();
   const std::string text = Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpSpacePoints("truth");
      r.DumpSpacePoints("cluster");
   });
   // The warning is for unknown options only, so a known option whose tree is missing prints
   // nothing.
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
   EXPECT_EQ(text, EmptyDocument("truth") + EmptyDocument("cluster"));
}

TEST_F(SpacePoints, DeblobAfterRecChargeCellSeesNoStaleNqBinding)
{
   {
      FixtureWriter file(Path("in.root"));
      WriteAllSpacePointTrees(file);
   }
   const auto documents = ParseDocuments(Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpSpacePoints("rec_charge_cell");
      // The check stands between the two dumps because both use the same tree: a binding left by
      // the first would let the second read nq.
      EXPECT_TRUE(BoundBranches(r, "T_rec_charge_blob").empty());
      r.DumpSpacePoints("deblob");
   }));
   ASSERT_EQ(documents.size(), 2u);
   EXPECT_EQ(documents[0]["nq"], nlohmann::json({5, 6}));
   // The tree still holds 5 and 6, so ones prove that deblob did not pick up the earlier values;
   // the equal x below proves that it read the same tree.
   EXPECT_EQ(documents[1]["nq"], nlohmann::json({1, 1}));
   EXPECT_EQ(documents[1]["x"], documents[0]["x"]);
}

TEST_F(SpacePoints, NonFiniteValuesAreNull)
{
   const double nan = std::numeric_limits<double>::quiet_NaN();
   const double inf = std::numeric_limits<double>::infinity();
   {
      FixtureWriter file(Path("in.root"));
      // Each column pairs a non-finite value with a normal one, so a null must not disturb its
      // neighbour. For q, null also takes precedence over the rule that turns negative charges
      // into 1.
      WriteScalarTree(file, "T_true",
                      {{"x", 'D', {nan, 1}}, {"y", 'D', {inf, 2}}, {"z", 'D', {-inf, 3}}, {"q", 'D', {nan, 4}}});
   }
   const std::string text = Dump(Path("in.root"), [](VexilReader& r) { r.DumpSpacePoints("true"); });
   const auto lines = Lines(text);
   ASSERT_GE(lines.size(), 5u);
   EXPECT_EQ(lines[1], "\"x\":[null,1.0],");
   EXPECT_EQ(lines[2], "\"y\":[null,2.0],");
   EXPECT_EQ(lines[3], "\"z\":[null,3.0],");
   EXPECT_EQ(lines[4], "\"q\":[null,4],");
}

} // namespace
} // namespace vexiltest
