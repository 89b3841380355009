// Damaged input at the dumps: leaves shaped so that one entry would put more
// values into a dump's buffer than it holds (reported, not read, and the
// document still whole), and an entry the file cannot give.
#include <fstream>

#include "Support.h"

namespace vexiltest {
namespace {

struct OversizedLeaf {
   const char* name;
   const char* tree;
   const char* branch;
   const char* leaflist;
   int values; // per entry, as the leaf list says
   std::function<void(VexilReader&)> dump;
   // What the document shows for the branch left unread.
   std::function<void(const nlohmann::json&)> check;
};

void PrintTo(const OversizedLeaf& c, std::ostream* out) { *out << c.name; }

class HostileInput : public ReaderTest, public testing::WithParamInterface<OversizedLeaf> {};

TEST_P(HostileInput, LeafLargerThanItsBufferIsReportedAndNotRead)
{
   const OversizedLeaf& c = GetParam();
   {
      FixtureWriter file(Path("in.root"));
      TTree* tree = file.Tree(c.tree);
      int count = 1;
      std::vector<double> doubles(static_cast<std::size_t>(c.values), 7.0);
      std::vector<float> floats(static_cast<std::size_t>(c.values), 7.0f);
      const std::string leaflist = c.leaflist;
      if (leaflist.find("mc_Ntrack") != std::string::npos) chain::AddBranch(tree, chain::mc::mc_Ntrack, &count);
      if (leaflist.back() == 'F')
         tree->Branch(c.branch, floats.data(), c.leaflist);
      else
         tree->Branch(c.branch, doubles.data(), c.leaflist);
      // The MC dump needs one daughter list per track.
      std::vector<std::vector<int> > daughters(1);
      std::vector<std::vector<int> >* daughtersAddress = &daughters;
      if (std::string(c.tree) == chain::mc::kTree) chain::AddBranch(tree, chain::mc::mc_daughters, &daughtersAddress);
      tree->Fill();
   }
   testing::internal::CaptureStderr();
   const std::string text = Dump(Path("in.root"), c.dump);
   const std::string messages = testing::internal::GetCapturedStderr();
   EXPECT_NE(messages.find(std::string("branch ") + c.branch + " of " + c.tree), std::string::npos) << messages;
   const std::vector<nlohmann::json> documents = ParseDocuments(text);
   ASSERT_EQ(documents.size(), 1u) << text;
   c.check(documents[0]);
}

const OversizedLeaf kCases[] = {
   {"ScalarGivenAnArray", "T_true", "x", "x[3]/D", 3, [](VexilReader& r) { r.DumpSpacePoints("truth"); },
    [](const nlohmann::json& doc) { EXPECT_EQ(doc["x"], nlohmann::json::array({0.0})); }},
   {"FlashWithMoreChannels", "T_flash", "PE", "PE[64]/D", 64, [](VexilReader& r) { r.DumpOp(); },
    [](const nlohmann::json& doc) { EXPECT_EQ(doc["op_pes"], nlohmann::json::array({std::vector<double>(32, 0.0)})); }},
   {"TrackWithWiderPoints", "TMC", "mc_startXYZT", "mc_startXYZT[mc_Ntrack][8]/F", 8,
    [](VexilReader& r) { r.DumpMC(); },
    [](const nlohmann::json& doc) {
       ASSERT_EQ(doc.size(), 1u);
       EXPECT_EQ(doc[0]["data"]["start"], nlohmann::json::array({0.0, 0.0, 0.0}));
    }},
};

INSTANTIATE_TEST_SUITE_P(Oversized, HostileInput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OversizedLeaf>& info) { return info.param.name; });

} // namespace
} // namespace vexiltest

namespace vexiltest {
namespace {

class RefusedEntry : public ReaderTest {};

// An entry the file cannot give (here a vector claiming two billion ids)
// ends the reading of its tree: the entries after it are not read, and none
// repeats the values of the one before.
TEST_F(RefusedEntry, EndsTheReadingOfItsTree)
{
   constexpr int kMarker = 0x11223344;
   {
      TFile file(Path("in.root").c_str(), "RECREATE", "", 0); // uncompressed, so the bytes can be found
      auto* tree = new TTree(chain::vertex::kTree, chain::vertex::kTree);
      double x = 0;
      std::vector<int> ids;
      std::vector<int>* idsAddress = &ids;
      chain::AddBranch(tree, chain::vertex::x, &x);
      chain::AddBranch(tree, chain::vertex::sub_cluster_ids, &idsAddress);
      for (int i = 0; i < 3; ++i) {
         x = i + 1;
         ids.assign(1, i == 1 ? kMarker : i);
         tree->Fill();
      }
      file.Write();
      file.Close();
   }
   std::string bytes = ReadFile(Path("in.root"));
   const std::string marker = {'\x11', '\x22', '\x33', '\x44'};
   const std::size_t at = bytes.find(marker);
   ASSERT_NE(at, std::string::npos);
   ASSERT_EQ(bytes.find(marker, at + 1), std::string::npos);
   bytes.replace(at - 4, 4, std::string{'\x77', '\x35', '\x94', '\x00'}); // the size before it: 2000000000
   {
      std::ofstream out(Path("in.root"), std::ios::binary | std::ios::trunc);
      out << bytes;
   }

   testing::internal::CaptureStderr();
   const std::vector<nlohmann::json> documents = ParseDocuments(Dump(Path("in.root"), [](VexilReader& r) { r.DumpVtx(); }));
   const std::string messages = testing::internal::GetCapturedStderr();
   ASSERT_EQ(documents.size(), 1u);
   EXPECT_EQ(documents[0]["x"], nlohmann::json::array({1.0}));
   EXPECT_EQ(documents[0]["sub_cluster_ids"], nlohmann::json::array({nlohmann::json::array({0})}));
   EXPECT_NE(messages.find("vector size exceeds its entry"), std::string::npos) << messages;
}

} // namespace
} // namespace vexiltest
