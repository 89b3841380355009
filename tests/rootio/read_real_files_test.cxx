// Every numeric branch of the real ROOT files, read through SetBranchAddress
// and GetEntry, must equal what an independent reader found in them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <typeinfo>
#include <vector>

#include "BranchCheck.h"
#include "MessageCollector.h"
#include "TClass.h"
#include "TFile.h"
#include "TTree.h"
#include "TestName.h"

using branchcheck::loadExpected;
using branchcheck::sharedFile;
using nlohmann::json;
using vexil::MessageCollector;

namespace {

class RealFile : public ::testing::TestWithParam<std::string> {};

TEST_P(RealFile, EveryNumericBranchMatchesTheIndependentReader)
{
   const json expected = loadExpected(GetParam());
   TFile file(sharedFile(GetParam()).c_str());
   ASSERT_FALSE(file.IsZombie());
   branchcheck::checkFile(file, expected);
}

INSTANTIATE_TEST_SUITE_P(SharedRootFiles, RealFile,
                         ::testing::Values("uproot-sample-6.18.00-uncompressed.root", "uproot-sample-6.18.00-zlib.root",
                                           "uproot-sample-6.18.00-lz4.root", "uproot-sample-6.18.00-lzma.root",
                                           "uproot-HZZ-zstd.root", "uproot-stl_containers.root",
                                           "uproot-vectorVectorDouble.root", "uproot-small-flat-tree.root",
                                           "chain-event-root-5.34.root", "kinds-root-5.34-c0.root",
                                           "kinds-root-5.34-c101.root", "kinds-root-5.34-c207.root",
                                           "uproot-issue21.root", "uproot-small-dy-nooffsets.root",
                                           "uproot-issue-172.root", "uproot-issue-250.root", "groot-leaves.root",
                                           "coffea-scouting_nano.root"),
                         [](const auto& info) { return TestName(info.param); });

// A file in ROOT's old compression algorithm (levels 1 and 9), and what ROOT
// 5.34 read back from it: every branch's values, and what GetEntry returned
// for each entry with every branch read.
TEST(OldCompression, ReadsAsROOT534ReadsIt)
{
   const std::string path = std::string(VEXIL_FIXTURE_DIR) + "/old-compression-root-5.34.root";
   std::ifstream in(path + ".json");
   const json expected = json::parse(in);
   TFile file(path.c_str());
   ASSERT_FALSE(file.IsZombie());
   branchcheck::checkFile(file, expected);
   auto* tree = dynamic_cast<TTree*>(file.Get("t"));
   ASSERT_NE(tree, nullptr);
   const json& entryBytes = expected["trees"]["t"]["entryBytes"];
   ASSERT_EQ(static_cast<Long64_t>(entryBytes.size()), tree->GetEntries());
   for (size_t i = 0; i < entryBytes.size(); ++i)
      ASSERT_EQ(tree->GetEntry(static_cast<Long64_t>(i)), entryBytes[i].get<Int_t>()) << "entry " << i;
}

// groot-leaves.root's Float16_t and Double32_t leaves (ROOT 6.20's TLeafF16
// and TLeafD32, ranges "[0,0,16]" and "[0,0,32]": a 12-bit mantissa and a
// float on disk) and its Long_t leaves (TLeafG), which its .json leaves out
// or checks as int64_t: entry i holds i in each, or in each element of the
// [10] and counted arrays. They bind as ROOT binds them: a Float16_t leaf a
// float, a Double32_t leaf a double, a Long_t leaf a long and not a Long64_t.
template <class T>
void expectEveryEntryHoldsItsNumber(TTree& tree, const std::string& suffix)
{
   T scalar{};
   T fixed[10] = {};
   T counted[10] = {};
   int n = 0;
   ASSERT_EQ(tree.SetBranchAddress(("D" + suffix).c_str(), &scalar), 0);
   ASSERT_EQ(tree.SetBranchAddress(("ArrD" + suffix).c_str(), fixed), 0);
   ASSERT_EQ(tree.SetBranchAddress(("SliD" + suffix).c_str(), counted), 0);
   ASSERT_EQ(tree.SetBranchAddress("N", &n), 0);
   for (Long64_t i = 0; i < tree.GetEntries(); ++i) {
      ASSERT_GT(tree.GetEntry(i), 0);
      EXPECT_EQ(scalar, T(i)) << "entry " << i;
      for (const T v : fixed) EXPECT_EQ(v, T(i)) << "entry " << i;
      ASSERT_EQ(n, i);
      for (int k = 0; k < n; ++k) EXPECT_EQ(counted[k], T(i)) << "entry " << i;
   }
   tree.ResetBranchAddresses();
}

TEST(TruncatedAndLongLeaves, ReadAndBindAsROOTDoes)
{
   TFile file(sharedFile("groot-leaves.root").c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("tree"));
   ASSERT_NE(tree, nullptr);
   EXPECT_STREQ(tree->GetLeaf("D16")->GetTypeName(), "Float16_t");
   EXPECT_STREQ(tree->GetLeaf("D32")->GetTypeName(), "Double32_t");
   EXPECT_STREQ(tree->GetLeaf("G64")->GetTypeName(), "Long_t");
   EXPECT_STREQ(tree->GetLeaf("UGG")->GetTypeName(), "ULong_t");
   {
      SCOPED_TRACE("Float16_t");
      expectEveryEntryHoldsItsNumber<float>(*tree, "16");
   }
   {
      SCOPED_TRACE("Double32_t");
      expectEveryEntryHoldsItsNumber<double>(*tree, "32");
   }
   long signedLong = 0;
   unsigned long unsignedLong = 0;
   ASSERT_EQ(tree->SetBranchAddress("G64", &signedLong), 0);
   ASSERT_EQ(tree->SetBranchAddress("UGG", &unsignedLong), 0);
   ASSERT_GT(tree->GetEntry(7), 0);
   EXPECT_EQ(signedLong, -7);
   EXPECT_EQ(unsignedLong, 7u);

   struct Refused {
      const char* branch;
      std::function<Int_t()> bind;
   };
   double asDouble = 0;
   float asFloat = 0;
   Long64_t asLong64 = 0;
   const Refused refused[] = {
      {"D16", [&] { return tree->SetBranchAddress("D16", &asDouble); }},
      {"D32", [&] { return tree->SetBranchAddress("D32", &asFloat); }},
      {"G64", [&] { return tree->SetBranchAddress("G64", &asLong64); }},
      {"I64", [&] { return tree->SetBranchAddress("I64", &signedLong); }},
   };
   for (const Refused& r : refused) {
      const MessageCollector messages;
      EXPECT_EQ(r.bind(), TTree::kMismatch) << r.branch;
      EXPECT_TRUE(messages.Contains("does not correspond to the type needed")) << r.branch << ": " << messages.Text();
   }
   tree->ResetBranchAddresses();
}

// RDataFrame writes a vector column with its own allocator in the class
// name; the bytes are a vector's, and a std::vector<float>* binds to it.
TEST(RDataFrameVectors, BindAsPlainVectorsAndHoldWhatTheirTwinsHold)
{
   TFile file(sharedFile("uproot-issue-172.root").c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("events"));
   ASSERT_NE(tree, nullptr);
   for (const char* twin : {"rec_part_px", "rec_part_py"}) {
      const std::string name = std::string(twin) + "_VecOps";
      SCOPED_TRACE(name);
      EXPECT_STREQ(tree->GetBranch(name.c_str())->GetClassName(),
                   "vector<float,ROOT::Detail::VecOps::RAdoptAllocator<float> >");
      std::vector<float> adoptedValues, plainValues;
      auto* adopted = &adoptedValues;
      auto* plain = &plainValues;
      ASSERT_EQ(tree->SetBranchAddress(name.c_str(), &adopted), 0);
      ASSERT_EQ(tree->SetBranchAddress(twin, &plain), 0);
      for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
         ASSERT_GT(tree->GetEntry(i), 0);
         EXPECT_EQ(adoptedValues, plainValues) << "entry " << i;
      }
      tree->ResetBranchAddresses();
   }
}

// The same for every basic element type, as ROOT spells the element in a
// class name: the allocator, RDataFrame's or the standard one, changes nothing.
TEST(RDataFrameVectors, EveryElementTypeNamesItsPlainVector)
{
   struct Element {
      const char* spelling;
      const std::type_info& vector;
   };
   const Element elements[] = {
      {"bool", typeid(std::vector<bool>)},
      {"char", typeid(std::vector<char>)},
      {"unsigned char", typeid(std::vector<unsigned char>)},
      {"short", typeid(std::vector<short>)},
      {"unsigned short", typeid(std::vector<unsigned short>)},
      {"int", typeid(std::vector<int>)},
      {"unsigned int", typeid(std::vector<unsigned int>)},
      {"long", typeid(std::vector<long>)},
      {"unsigned long", typeid(std::vector<unsigned long>)},
      {"Long64_t", typeid(std::vector<long long>)},
      {"ULong64_t", typeid(std::vector<unsigned long long>)},
      {"float", typeid(std::vector<float>)},
      {"double", typeid(std::vector<double>)},
   };
   for (const Element& e : elements) {
      SCOPED_TRACE(e.spelling);
      TClass* plain = TClass::GetClass(e.vector);
      ASSERT_NE(plain, nullptr);
      const std::string t = e.spelling;
      for (const std::string& name : {"vector<" + t + ",ROOT::Detail::VecOps::RAdoptAllocator<" + t + "> >",
                                      "vector<" + t + ",std::allocator<" + t + "> >"})
         EXPECT_EQ(TClass::GetClass(name.c_str()), plain) << name;
   }
}

} // namespace
