// The chain's schema against a file the chain wrote with ROOT 5.34: every
// tree, every branch, its leaf list or collection class.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Documents.h"
#include "Support.h"
#include "TBranch.h"
#include "TObjArray.h"
#include "TestName.h"

namespace vexiltest {
namespace {

const std::string kChainFile = std::string(VEXIL_SHARED_DIR) + "/rootfiles/chain-event-root-5.34.root";

struct SchemaTree {
   const char* tree;
   std::vector<const chain::Branch*> branches;
};

void PrintTo(const SchemaTree& c, std::ostream* out) { *out << c.tree; }

std::vector<SchemaTree> SchemaTrees()
{
   const auto all = [](const auto& branches) {
      return std::vector<const chain::Branch*>(std::begin(branches), std::end(branches));
   };
   std::vector<SchemaTree> trees = {
      {chain::run::kTree, all(chain::run::kBranches)},     {chain::vertex::kTree, all(chain::vertex::kBranches)},
      {chain::flash::kTree, all(chain::flash::kBranches)}, {chain::match::kTree, all(chain::match::kBranches)},
      {chain::dead::kTree, all(chain::dead::kBranches)},   {chain::mc::kTree, all(chain::mc::kBranches)},
   };
   for (const char* tree : chain::points::kTrees) trees.push_back({tree, all(chain::points::kBranches)});
   return trees;
}

class ChainSchema : public testing::TestWithParam<SchemaTree> {};

TEST_P(ChainSchema, NamesTheBranchesOfTheChainsOwnFile)
{
   const SchemaTree& c = GetParam();
   TFile file(kChainFile.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get(c.tree));
   ASSERT_NE(tree, nullptr);

   std::set<std::string> inFile, inSchema;
   TObjArray* branches = tree->GetListOfBranches();
   for (int i = 0; i < branches->GetEntries(); ++i) inFile.insert(branches->At(i)->GetName());
   for (const chain::Branch* branch : c.branches) {
      inSchema.insert(branch->name);
      TBranch* found = tree->GetBranch(branch->name);
      if (!found) continue; // told by the name sets
      SCOPED_TRACE(branch->name);
      if (branch->className) {
         EXPECT_EQ(branch->type, 0);
         EXPECT_STREQ(found->GetClassName(), branch->className);
      } else {
         // ROOT keeps a leaf branch's leaf list as its title.
         EXPECT_EQ(found->GetTitle(), branch->Leaflist());
         EXPECT_STREQ(found->GetClassName(), "");
      }
   }
   EXPECT_EQ(inSchema, inFile);
}

INSTANTIATE_TEST_SUITE_P(Trees, ChainSchema, testing::ValuesIn(SchemaTrees()),
                         [](const testing::TestParamInfo<SchemaTree>& info) { return TestName(info.param.tree); });

// The space-point options are the catalogue's space-point rows: each reads
// its tree only as spelt, and binds nq exactly when its text holds "charge".
TEST(DocumentCatalogue, AnOptionNamesItsTreeOnlyAsSpelt)
{
   const auto treeOf = [](std::string_view option) {
      const vexil::Document* document = vexil::FindSpacePointOption(option);
      return document ? document->trees[0] : nullptr;
   };
   EXPECT_STREQ(treeOf("rec_charge_blob"), "T_rec_charge");
   EXPECT_STREQ(treeOf("rec_charge_cell"), "T_rec_charge_blob");
   EXPECT_STREQ(treeOf("deblob"), "T_rec_charge_blob");
   EXPECT_STREQ(treeOf("true"), treeOf("truth"));
   for (const std::string_view near : {"Truth", "truth ", " truth", "trut", "chargex", "", "vtx", "mc"})
      EXPECT_EQ(treeOf(near), nullptr) << near;
   EXPECT_EQ(treeOf(std::string_view("truth\0", 6)), nullptr); // TString keeps the NUL
   int options = 0;
   for (const vexil::Document& document : vexil::kDocuments) {
      if (!vexil::FindSpacePointOption(document.name)) continue;
      ++options;
      EXPECT_EQ(document.bindsNq, std::string_view(document.name).find("charge") != std::string_view::npos)
         << document.name;
   }
   EXPECT_EQ(options, 9);
}

// Every document's trees are the schema's, and --all writes one document
// per tree set: an alias is left out of it.
TEST(DocumentCatalogue, EachTreeSetIsWrittenOnceByAll)
{
   std::vector<std::string> schemaTrees{chain::run::kTree,   chain::vertex::kTree, chain::flash::kTree,
                                        chain::match::kTree, chain::dead::kTree,   chain::mc::kTree};
   for (const char* tree : chain::points::kTrees) schemaTrees.push_back(tree);
   std::vector<std::string> known = vexil::KnownTrees();
   EXPECT_EQ(known.front(), chain::run::kTree);
   std::sort(known.begin(), known.end());
   std::sort(schemaTrees.begin(), schemaTrees.end());
   EXPECT_EQ(known, schemaTrees);
   std::set<std::string> inAll;
   for (const vexil::Document& document : vexil::kDocuments) {
      if (document.inAll) {
         EXPECT_TRUE(inAll.insert(document.trees[0]).second) << document.name;
      }
   }
   EXPECT_EQ(inAll.size(), 9u);
}

} // namespace
} // namespace vexiltest
