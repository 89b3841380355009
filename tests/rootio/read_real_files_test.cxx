// Every numeric branch of the real ROOT files, read through SetBranchAddress
// and GetEntry, must equal what an independent reader found in them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <typeinfo>
#include <vector>

#include "BranchCheck.h"
#include "TClass.h"
#include "TFile.h"
#include "TTree.h"
#include "TestName.h"

using nlohmann::json;
using branchcheck::loadExpected;
using branchcheck::sharedFile;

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
                                           "uproot-issue-172.root", "uproot-issue-250.root",
                                           "groot-leaves.root", "coffea-scouting_nano.root"),
                         [](const auto& info) { return TestName(info.param); });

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
