// Damaged input at the dumps: leaves shaped so that one entry would put more
// values into a dump's buffer than it holds (reported, not read, and the
// document still whole), and an entry the file cannot give.
#include <cstdint>
#include <cstring>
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

class RefusedEntry : public ReaderTest {
protected:
   // Makes the size before the one int equal to kMarker in the uncompressed
   // file claim two billion elements, so that its entry cannot be read.
   void BreakTheVectorHolding(int marker)
   {
      std::string bytes = ReadFile(Path("in.root"));
      const std::string found = {static_cast<char>(marker >> 24), static_cast<char>(marker >> 16),
                                 static_cast<char>(marker >> 8), static_cast<char>(marker)};
      const std::size_t at = bytes.find(found);
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(bytes.find(found, at + 1), std::string::npos);
      bytes.replace(at - 4, 4, std::string{'\x77', '\x35', '\x94', '\x00'}); // 2000000000
      std::ofstream out(Path("in.root"), std::ios::binary | std::ios::trunc);
      out << bytes;
   }
   static constexpr int kMarker = 0x11223344;
};

// An entry a branch cannot give (here a vector claiming two billion ids) is
// reported and ends that branch's array; the arrays written before it are
// whole, and the document is still JSON.
TEST_F(RefusedEntry, EndsItsArrayWithAMessage)
{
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
   BreakTheVectorHolding(kMarker);

   testing::internal::CaptureStderr();
   const std::vector<nlohmann::json> documents =
      ParseDocuments(Dump(Path("in.root"), [](VexilReader& r) { r.DumpVtx(); }));
   const std::string messages = testing::internal::GetCapturedStderr();
   ASSERT_EQ(documents.size(), 1u);
   EXPECT_EQ(documents[0]["x"], nlohmann::json::array({1.0, 2.0, 3.0}));
   EXPECT_EQ(documents[0]["sub_cluster_ids"], nlohmann::json::array({nlohmann::json::array({0})}));
   EXPECT_NE(messages.find("vector size exceeds its entry"), std::string::npos) << messages;
   EXPECT_NE(messages.find("entry 1 of branch sub_cluster_ids of T_vtx cannot be read"), std::string::npos) << messages;
}

// A scalar column is read a chunk of entries ahead of its writing: a basket
// that fails well past the first chunk still ends the column's array at its
// own first entry, with every value before it written, and the arrays after
// it end there too; the arrays before it are whole.
TEST_F(RefusedEntry, AScalarColumnEndsAtTheFirstEntryOfItsFailedBasket)
{
   constexpr int kEntries = 2000;
   {
      TFile file(Path("in.root").c_str(), "RECREATE");
      auto* tree = new TTree(chain::vertex::kTree, chain::vertex::kTree);
      double xyz[3] = {};
      int ints[3] = {};
      std::vector<int> ids;
      std::vector<int>* idsAddress = &ids;
      // Small baskets: some two hundred entries each.
      for (int k = 0; k < 3; ++k) {
         const chain::Branch& d = *chain::vertex::kBranches[k];
         const chain::Branch& i = *chain::vertex::kBranches[3 + k];
         tree->Branch(d.name, &xyz[k], d.Leaflist().c_str(), 2000);
         tree->Branch(i.name, &ints[k], i.Leaflist().c_str(), 1000);
      }
      chain::AddBranch(tree, chain::vertex::sub_cluster_ids, &idsAddress);
      for (int e = 0; e < kEntries; ++e) {
         xyz[0] = e + 0.5;
         xyz[1] = 2 * e + 0.5;
         xyz[2] = 3 * e + 0.5;
         ints[0] = ints[1] = ints[2] = e;
         ids.assign(1, e);
         tree->Fill();
      }
      file.Write();
      file.Close();
   }
   // The compressed data of y's third basket, past its 19 header bytes and the 9 of the block.
   std::string bytes = ReadFile(Path("in.root"));
   std::string key;
   for (const std::string word : {"TBasket", "y", "T_vtx"}) key += static_cast<char>(word.size()) + word;
   std::size_t at = bytes.find(key);
   for (int basket = 1; basket < 3 && at != std::string::npos; ++basket) at = bytes.find(key, at + 1);
   ASSERT_NE(at, std::string::npos);
   bytes.replace(at + key.size() + 19 + 9, 64, std::string(64, '\xff'));
   std::ofstream(Path("in.root"), std::ios::binary | std::ios::trunc) << bytes;

   testing::internal::CaptureStderr();
   const std::vector<nlohmann::json> documents =
      ParseDocuments(Dump(Path("in.root"), [](VexilReader& r) { r.DumpVtx(); }));
   const std::string messages = testing::internal::GetCapturedStderr();
   ASSERT_EQ(documents.size(), 1u);
   const nlohmann::json& doc = documents[0];
   ASSERT_EQ(doc["x"].size(), static_cast<std::size_t>(kEntries));
   EXPECT_EQ(doc["x"].back(), kEntries - 0.5);
   const std::size_t kept = doc["y"].size();
   ASSERT_GT(kept, 256u);
   ASSERT_LT(kept, static_cast<std::size_t>(kEntries));
   for (std::size_t e = 0; e < kept; ++e) ASSERT_EQ(doc["y"][e], 2.0 * e + 0.5) << "entry " << e;
   for (const char* after : {"z", "type", "flag_main", "cluster_id", "sub_cluster_ids"})
      EXPECT_EQ(doc[after].size(), kept) << after;
   EXPECT_EQ(doc["cluster_id"].back(), kept - 1);
   EXPECT_NE(messages.find("entry " + std::to_string(kept) + " of branch y of T_vtx cannot be read"), std::string::npos)
      << messages;
}

// The arrays written after a failed entry end where it failed, and the
// matching sees only the flashes written.
TEST_F(RefusedEntry, EndsTheArraysAfterItAndTheMatchingThere)
{
   {
      TFile file(Path("in.root").c_str(), "RECREATE", "", 0);
      auto* flashes = new TTree(chain::flash::kTree, chain::flash::kTree);
      double time = 0;
      std::vector<double> l1Time, l1Pe;
      std::vector<double>* l1TimeAddress = &l1Time;
      std::vector<double>* l1PeAddress = &l1Pe;
      chain::AddBranch(flashes, chain::flash::time, &time);
      chain::AddBranch(flashes, chain::flash::l1_fired_time, &l1TimeAddress);
      chain::AddBranch(flashes, chain::flash::l1_fired_pe, &l1PeAddress);
      for (int i = 0; i < 3; ++i) {
         time = i + 0.5;
         l1Time.assign(1, i);
         // The second entry's one double starts with the marker's bytes.
         const std::uint64_t bits = 0x1122334455667788u;
         double marker = 0;
         std::memcpy(&marker, &bits, sizeof marker);
         l1Pe.assign(1, i == 1 ? marker : i);
         flashes->Fill();
      }
      auto* matches = new TTree(chain::match::kTree, chain::match::kTree);
      int cluster = 0, flash = 0;
      chain::AddBranch(matches, chain::match::tpc_cluster_id, &cluster);
      chain::AddBranch(matches, chain::match::flash_id, &flash);
      for (const int f : {0, 2}) {
         cluster = 10 + f;
         flash = f;
         matches->Fill();
      }
      file.Write();
      file.Close();
   }
   BreakTheVectorHolding(kMarker);

   testing::internal::CaptureStderr();
   const std::vector<nlohmann::json> documents =
      ParseDocuments(Dump(Path("in.root"), [](VexilReader& r) { r.DumpOp(); }));
   const std::string messages = testing::internal::GetCapturedStderr();
   ASSERT_EQ(documents.size(), 1u);
   const nlohmann::json& doc = documents[0];
   EXPECT_EQ(doc["op_t"], nlohmann::json::array({0.5, 1.5, 2.5}));
   EXPECT_EQ(doc["op_l1_t"], nlohmann::json::array({{0.0}, {1.0}, {2.0}}));
   EXPECT_EQ(doc["op_l1_pe"], nlohmann::json::array({{0.0}}));
   EXPECT_EQ(doc["op_cluster_ids"], nlohmann::json::array({{10}}));
   EXPECT_EQ(doc["op_pes_pred"].size(), 1u);
   EXPECT_NE(messages.find("entry 1 of branch l1_fired_pe of T_flash cannot be read"), std::string::npos) << messages;
}

} // namespace
} // namespace vexiltest
