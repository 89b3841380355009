// The error-handler mechanism as ROOT programs use it: a handler installed
// with SetErrorHandler receives every message with its level and location,
// and the default handler prints what gErrorIgnoreLevel lets through.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TError.h"
#include "TFile.h"

namespace {

// Each test starts with Collect installed, so messages raised by the code under test are copied
// into gReceived, where the test checks them in the order they arrived. The handler and
// gErrorIgnoreLevel are process-wide, so the fixture saves both before a test and restores them
// after it. The last test swaps in DefaultErrorHandler and compares captured stderr instead.
struct Received {
   int level;
   bool abort;
   std::string location;
   std::string message;
};

// Global because the handler is a plain function pointer and cannot carry a fixture with it.
std::vector<Received> gReceived;

void Collect(int level, Bool_t abort, const char* location, const char* msg)
{
   // Building a std::string from a null pointer is undefined, so a null location is stored as an
   // empty one.
   gReceived.push_back({level, abort, location ? location : "", msg});
}

// Installs Collect for one test and puts back what was there before.
class ErrorHandlerTest : public testing::Test {
protected:
   void SetUp() override
   {
      gReceived.clear();
      previous = SetErrorHandler(&Collect);
      savedIgnoreLevel = gErrorIgnoreLevel;
   }
   void TearDown() override
   {
      SetErrorHandler(previous);
      gErrorIgnoreLevel = savedIgnoreLevel;
   }
   ErrorHandlerFunc_t previous = nullptr;
   Int_t savedIgnoreLevel = kUnset;
};

TEST_F(ErrorHandlerTest, EveryLevelReachesTheHandlerFormattedWhateverTheIgnoreLevel)
{
   EXPECT_EQ(GetErrorHandler(), &Collect);
   // Holds only while each earlier test in the process has put the default handler back.
   EXPECT_EQ(previous, &DefaultErrorHandler);
   gErrorIgnoreLevel = kFatal; // filters printing only, not the handler
   Info("TTree::Info", "%d entries", 3);
   Warning("TBranch::GetEntry", "branch %s", "q");
   Error("", "no location %.1f", 2.5);
   // Set right before SysError, which appends the system's text for errno; a call in between could
   // change it.
   errno = ENOENT;
   SysError("TFile::TFile", "cannot open %s", "x.root");
   // Stops the test here on a wrong count, as the indexing below would run past the end.
   ASSERT_EQ(gReceived.size(), 4u);
   EXPECT_EQ(gReceived[0].level, kInfo);
   EXPECT_EQ(gReceived[0].location, "TTree::Info");
   EXPECT_EQ(gReceived[0].message, "3 entries");
   EXPECT_EQ(gReceived[1].level, kWarning);
   EXPECT_EQ(gReceived[1].message, "branch q");
   EXPECT_EQ(gReceived[2].level, kError);
   EXPECT_EQ(gReceived[2].location, "");
   EXPECT_EQ(gReceived[2].message, "no location 2.5");
   EXPECT_EQ(gReceived[3].level, kSysError);
   EXPECT_EQ(gReceived[3].message, "cannot open x.root (No such file or directory)");
   for (const Received& received : gReceived) EXPECT_FALSE(received.abort) << received.message;
}

TEST_F(ErrorHandlerTest, AFileThatCannotBeOpenedIsReportedToTheHandler)
{
   // The process id keeps test runs in parallel from sharing a name.
   const std::string missing = testing::TempDir() + "rootio-error-" + std::to_string(::getpid()) + "-missing.root";
   TFile file(missing.c_str());
   EXPECT_TRUE(file.IsZombie());
   ASSERT_FALSE(gReceived.empty());
   EXPECT_EQ(gReceived.front().level, kError);
   EXPECT_NE(gReceived.front().message.find(missing), std::string::npos) << gReceived.front().message;
}

TEST_F(ErrorHandlerTest, TheDefaultHandlerPrintsROOTsLinesDownToTheIgnoreLevel)
{
   // TearDown still restores the handler saved in SetUp, so this swap needs no undoing.
   EXPECT_EQ(SetErrorHandler(&DefaultErrorHandler), &Collect);
   gErrorIgnoreLevel = kWarning;
   testing::internal::CaptureStderr();
   Info("A::f", "not shown");
   Warning("A::f", "shown %d", 1);
   Error("", "without location");
   DefaultErrorHandler(kError, kFALSE, "B::g", "direct");
   DefaultErrorHandler(kBreak, kFALSE, "B::g", "a break names no location");
   // The Info line is absent because kInfo ranks below kWarning, and the break drops its B::g.
   // Reading the text also ends the capture, so the next check starts a new one.
   EXPECT_EQ(testing::internal::GetCapturedStderr(),
             "Warning in <A::f>: shown 1\nError: without location\nError in <B::g>: direct\n"
             "\n *** Break *** a break names no location\n");
   gErrorIgnoreLevel = kUnset; // shows everything
   testing::internal::CaptureStderr();
   Info("A::f", "now shown");
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "Info in <A::f>: now shown\n");
}

} // namespace
