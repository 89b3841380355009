// The reading API as ROOT users call it: binding checks and their codes,
// what GetEntry fills, and the string helpers the library leans on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "BranchCheck.h"
#include "MessageCollector.h"
#include "TBranch.h"
#include "TFile.h"
#include "TString.h"
#include "TTree.h"

namespace {

// The process id in the name keeps test processes that run side by side out of each other's files,
// while equal names within one process give the same path.
std::string scratch(const std::string& name)
{
   return testing::TempDir() + "rootio-api-" + std::to_string(::getpid()) + "-" + name;
}

// Gives each test a new file of three entries, read back through tree. Entry i holds n = i + 1,
// rows xyz[k] = 10 * i + k, d = 0.5 * i and a vector of i copies of i. So entry 2 has n = 3, rows
// of 20, 21 and 22, d = 1 and v = {2, 2}, while entry 0 has an empty v.
class Binding : public testing::Test {
protected:
   void SetUp() override
   {
      path = scratch("binding.root");
      TFile file(path.c_str(), "RECREATE");
      auto* tree = new TTree("t", "t");
      int n = 0;
      float xyz[3][2] = {};
      double d = 0;
      std::vector<int> v;
      // The count branch comes before xyz, whose leaf list names n as its first dimension. Only
      // the first n rows of an entry are stored, and the three rows of the array cover the largest
      // n.
      tree->Branch("n", &n, "n/I");
      tree->Branch("xyz", xyz, "xyz[n][2]/F");
      tree->Branch("d", &d, "d/D");
      tree->Branch("v", &v);
      for (int i = 0; i < 3; ++i) {
         n = i + 1;
         for (int k = 0; k < n; ++k) xyz[k][0] = xyz[k][1] = static_cast<float>(10 * i + k);
         d = 0.5 * i;
         v.assign(static_cast<size_t>(i), i);
         tree->Fill();
      }
      tree->Write();
      file.Close();
      input = std::make_unique<TFile>(path.c_str());
      tree = dynamic_cast<TTree*>(input->Get("t"));
      // A fatal failure in SetUp keeps the test body from running, so the tests use tree without
      // checking it again.
      ASSERT_NE(tree, nullptr);
      // The local variable hides the member of the same name, so the member needs this-> to be
      // set.
      this->tree = tree;
   }
   void TearDown() override
   {
      // The file is closed before it is removed. The tree came from it and must not be used after
      // this.
      input.reset();
      std::remove(path.c_str());
   }
   std::string path;
   std::unique_ptr<TFile> input;
   TTree* tree = nullptr;
};

TEST_F(Binding, RefusedBindingsReturnROOTsCodesAndLeaveTheBranchUnbound)
{
   // None of the refused calls may touch these variables. The -1 in d matches no stored value, so
   // a later GetEntry that filled it would show.
   float f = 0;
   double d = -1;
   std::vector<double>* wrongVector = nullptr;
   std::vector<int>* rightVector = nullptr;
   {
      vexil::MessageCollector messages;
      EXPECT_EQ(tree->SetBranchAddress("missing", &d), TTree::kMissingBranch);
      EXPECT_EQ(tree->SetBranchAddress("d", &f), TTree::kMismatch);
      EXPECT_EQ(tree->SetBranchAddress("v", &wrongVector), TTree::kMismatch);
      EXPECT_EQ(tree->SetBranchAddress("v", &d), TTree::kMismatch);
      // Comparing the whole text checks the order of the four messages too, and that no call
      // reports anything more.
      EXPECT_EQ(messages.Text(),
                "Error in <TTree::SetBranchAddress>: unknown branch -> missing\n"
                "Error in <TTree::SetBranchAddress>: The pointer type given \"Float_t\" (5) does not correspond to "
                "the type needed \"Double_t\" (8) by the branch: d\n"
                "Error in <TTree::SetBranchAddress>: The pointer type given (vector<double>) does not correspond to "
                "the class needed (vector<int>) by the branch: v\n"
                "Error in <TTree::SetBranchAddress>: The pointer type given \"Double_t\" (8) does not correspond to "
                "the type needed \"vector<int>\" by the branch: v\n");
   }
   EXPECT_EQ(tree->GetBranch("d")->GetAddress(), nullptr);
   EXPECT_EQ(tree->GetBranch("v")->GetAddress(), nullptr);
   EXPECT_EQ(wrongVector, nullptr);

   // As in ROOT, a null vector pointer gets a new vector, which the caller owns.
   ASSERT_EQ(tree->SetBranchAddress("v", &rightVector), TTree::kMatch);
   ASSERT_NE(rightVector, nullptr);
   EXPECT_GT(tree->GetEntry(2), 0);
   // Binding v after two refusals works as if they had not happened: entry 2 holds two copies of
   // 2.
   EXPECT_EQ(*rightVector, std::vector<int>({2, 2}));
   EXPECT_EQ(d, -1) << "GetEntry fills only what is bound";
   // The branch must let go of the vector before it is deleted below, or it would keep the address
   // of freed memory.
   tree->ResetBranchAddresses();
   EXPECT_EQ(tree->GetBranch("v")->GetAddress(), nullptr);
   delete rightVector;
}

TEST_F(Binding, CountedTwoDimensionalArraysAndTheCountersMaximum)
{
   TLeaf* counter = tree->GetLeaf("n");
   ASSERT_NE(counter, nullptr);
   // The maximum is the largest n filled, 3 in the last entry. A caller can size the array for xyz
   // by it.
   EXPECT_EQ(counter->GetMaximum(), 3);
   EXPECT_EQ(tree->GetLeaf("xyz")->GetLeafCount(), counter);
   int n = 0;
   float xyz[3][2] = {};
   ASSERT_EQ(tree->SetBranchAddress("n", &n), 0);
   ASSERT_EQ(tree->SetBranchAddress("xyz", xyz), 0);
   EXPECT_GT(tree->GetEntry(2), 0);
   EXPECT_EQ(n, 3);
   // Row 2 of entry 2 was filled with 10 * 2 + 2.
   EXPECT_EQ(xyz[2][1], 22.0f);
   // Entries out of range fill nothing and say so.
   EXPECT_EQ(tree->GetEntry(3), 0);
   // The branch refuses an entry below the range just as the tree refuses one past its end. The
   // read of entry 0 that follows must then change n from 3 to 1.
   EXPECT_EQ(tree->GetBranch("n")->GetEntry(-1), 0);
   EXPECT_GT(tree->GetBranch("n")->GetEntry(0), 0);
   EXPECT_EQ(n, 1);
}

// Entries larger than a basket (32000 bytes) take one basket each; once read, such a
// basket passes its memory on to the next one the file decompresses. Entries
// read again, and branches read in turn, still get their own values.
TEST(LargeEntries, ReadAgainAndInAnyOrder)
{
   const std::string path = scratch("large.root");
   // One entry takes about 80000 bytes in a and 48000 in v, so each is well over the basket size.
   constexpr int kFloats = 20000, kInts = 12000;
   {
      TFile file(path.c_str(), "RECREATE");
      auto* tree = new TTree("t", "t");
      int n = 0;
      std::vector<float> a(kFloats);
      std::vector<int> v;
      tree->Branch("n", &n, "n/I");
      tree->Branch("a", a.data(), "a[n]/F");
      tree->Branch("v", &v);
      for (int e = 0; e < 3; ++e) {
         n = kFloats - e; // each entry a little shorter
         // The values run on from entry to entry, so a basket of the wrong entry shows at once.
         // The largest, 2 * 20000 + 19997 = 59997, is still exact in a float.
         for (int k = 0; k < n; ++k) a[static_cast<size_t>(k)] = static_cast<float>(e * kFloats + k);
         v.assign(static_cast<size_t>(kInts + e), 100 + e);
         tree->Fill();
      }
      tree->Write();
      file.Close();
   }
   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("t"));
   ASSERT_NE(tree, nullptr);
   int n = 0;
   std::vector<float> a(kFloats, -1);
   std::vector<int>* v = nullptr;
   ASSERT_EQ(tree->SetBranchAddress("n", &n), 0);
   ASSERT_EQ(tree->SetBranchAddress("a", a.data()), 0);
   ASSERT_EQ(tree->SetBranchAddress("v", &v), 0);
   // Lengths differ by entry as well as values: a has 20000, 19999 and 19998 floats, v has 12000,
   // 12001 and 12002 ints. The last element of a is therefore checked at a different index each
   // time. A failed ASSERT leaves only this lambda.
   const auto check = [&](int e) {
      SCOPED_TRACE("entry " + std::to_string(e));
      EXPECT_EQ(n, kFloats - e);
      EXPECT_EQ(a[0], static_cast<float>(e * kFloats));
      EXPECT_EQ(a[static_cast<size_t>(n - 1)], static_cast<float>(e * kFloats + n - 1));
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, std::vector<int>(static_cast<size_t>(kInts + e), 100 + e));
   };
   // The order covers the same entry twice running, a step back, a jump over an entry and a return
   // to one whose basket has been replaced since.
   for (const int e : {1, 1, 0, 2, 0}) {
      ASSERT_GT(tree->GetEntry(e), 0);
      check(e);
   }
   // One branch at a time: the others keep what they last read.
   ASSERT_GT(tree->GetBranch("v")->GetEntry(2), 0);
   ASSERT_GT(tree->GetBranch("a")->GetEntry(0), 0);
   EXPECT_EQ(a[1], 1.0f);
   // v still holds entry 2, 12002 copies of 102, although a has just been read from entry 0.
   EXPECT_EQ(*v, std::vector<int>(static_cast<size_t>(kInts + 2), 102));
   tree->ResetBranchAddresses();
   delete v;
   std::remove(path.c_str());
}

TEST(OtherBranchKinds, TheTreeOpensAndBindingThemIsRefused)
{
   TFile file(branchcheck::sharedFile("uproot-stl_containers.root").c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("tree"));
   ASSERT_NE(tree, nullptr);
   std::vector<int>* numbers = nullptr;
   // A vector that can be bound is bound first, so that the read at the end shows the refusals did
   // not disturb it.
   ASSERT_EQ(tree->SetBranchAddress("vector_int32", &numbers), 0);
   int anything[16] = {};
   for (const char* other : {"string", "vector_string", "set_int32", "map_int32_int16"}) {
      ASSERT_NE(tree->GetBranch(other), nullptr) << other;
      // A new collector for each branch, so that a message about one cannot pass for a message
      // about the next.
      vexil::MessageCollector messages;
      EXPECT_LT(tree->SetBranchAddress(other, anything), 0) << other;
      EXPECT_TRUE(messages.Contains(std::string("branch ") + other + " cannot be bound: it holds ")) << messages.Text();
   }
   EXPECT_GT(tree->GetEntry(1), 0);
   EXPECT_FALSE(numbers->empty());
   tree->ResetBranchAddresses();
   delete numbers;
}

TEST(TStringAndForm, TheOperationsTheLibraryUses)
{
   const TString s("rec_charge_blob");
   EXPECT_TRUE(s == "rec_charge_blob");
   EXPECT_TRUE("rec_charge_blob" == s);
   EXPECT_FALSE(s == "rec_charge");
   EXPECT_EQ(s.Index("charge"), 4);
   // The only match starts at 4, so a search from 5 finds nothing.
   EXPECT_EQ(s.Index("charge", 5), TString::kNPOS);
   EXPECT_EQ(s.Index("CHARGE", 0, TString::kIgnoreCase), 4);
   EXPECT_TRUE(s.Contains("blob"));
   EXPECT_FALSE(s.Contains("cell"));
   std::ostringstream out;
   out << s << '|' << TString();
   EXPECT_EQ(out.str(), "rec_charge_blob|");
   // Form takes C varargs, so the string goes in as the char pointer from Data(), not as a
   // TString.
   EXPECT_STREQ(Form("%s;%d", s.Data(), 2), "rec_charge_blob;2");
   const char* first = Form("%d", 1);
   // Both results are held before either is compared: a single shared buffer would make first read
   // "2".
   const char* second = Form("%d", 2);
   EXPECT_STREQ(first, "1") << "an earlier Form result stays valid for a while";
   EXPECT_STREQ(second, "2");
}

} // namespace
