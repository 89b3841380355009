// The chain's schema against a file the chain wrote with ROOT 5.34: every
// tree, every branch, its leaf list or collection class.
#include <set>
#include <string>
#include <vector>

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
   const auto all = [](const auto& branches) { return std::vector<const chain::Branch*>(std::begin(branches), std::end(branches)); };
   std::vector<SchemaTree> trees = {
      {chain::run::kTree, all(chain::run::kBranches)},       {chain::vertex::kTree, all(chain::vertex::kBranches)},
      {chain::flash::kTree, all(chain::flash::kBranches)},   {chain::match::kTree, all(chain::match::kBranches)},
      {chain::dead::kTree, all(chain::dead::kBranches)},     {chain::mc::kTree, all(chain::mc::kBranches)},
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

TEST(ChainSchemaOptions, AnOptionNamesItsTreeOnlyAsSpelt)
{
   EXPECT_STREQ(chain::points::TreeOfOption("rec_charge_blob"), "T_rec_charge");
   EXPECT_STREQ(chain::points::TreeOfOption("rec_charge_cell"), "T_rec_charge_blob");
   EXPECT_STREQ(chain::points::TreeOfOption("deblob"), "T_rec_charge_blob");
   EXPECT_STREQ(chain::points::TreeOfOption("true"), chain::points::TreeOfOption("truth"));
   for (const std::string_view near : {"Truth", "truth ", " truth", "trut", "chargex", ""})
      EXPECT_EQ(chain::points::TreeOfOption(near), nullptr) << near;
   EXPECT_EQ(chain::points::TreeOfOption(std::string_view("truth\0", 6)), nullptr); // TString keeps the NUL
}

} // namespace
} // namespace vexiltest
