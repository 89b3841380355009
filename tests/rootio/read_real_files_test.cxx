// Every numeric branch of the real ROOT files, read through SetBranchAddress
// and GetEntry, must equal what an independent reader found in them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "BranchCheck.h"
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
                                           "uproot-issue-172.root", "uproot-issue-250.root"),
                         [](const auto& info) { return TestName(info.param); });

} // namespace
