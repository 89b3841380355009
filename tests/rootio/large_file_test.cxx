// A file that grows past 2 GiB: its records from there on take 64-bit
// positions, and the records written at close (keys, class layouts, free
// segments, directory) must read back in rootio and in JSROOT. One such file
// is written, into SCRATCH_DIR (which in-scratch-folder.sh makes and removes
// even after a crash) or else a folder of the test's own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TFile.h"
#include "TTree.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kPadBytes = 1 << 20;
// Enough 1 MiB entries to end a little past 2 GiB.
constexpr int kPadEntries = (1 << 11) + 8;
constexpr int kSmallEntries = 5;

// The folder the file goes into; one made here is removed with it.
class ScratchFolder {
public:
   ScratchFolder()
   {
      if (const char* given = std::getenv("SCRATCH_DIR")) {
         fPath = given;
         return;
      }
      std::string pattern = (fs::temp_directory_path() / "rootio-large-XXXXXX").string();
      if (mkdtemp(pattern.data())) {
         fPath = pattern;
         fMade = true;
      }
   }
   ~ScratchFolder()
   {
      std::error_code ignored;
      if (fMade) fs::remove_all(fPath, ignored);
   }
   ScratchFolder(const ScratchFolder&) = delete;
   ScratchFolder& operator=(const ScratchFolder&) = delete;
   const fs::path& path() const { return fPath; }

private:
   fs::path fPath;
   bool fMade = false;
};

// What entry i of the padding holds at its two ends.
uint8_t padHead(int i) { return static_cast<uint8_t>(i); }
uint8_t padTail(int i) { return static_cast<uint8_t>(i >> 8); }

int smallX(int i) { return 1000 + i; }
std::vector<double> smallV(int i) { return std::vector<double>(static_cast<size_t>(i), 0.25 * i); }

// A padding tree of raw bytes that ends past 2 GiB, then a small tree whose
// baskets and record all lie beyond it.
void writeLargeFile(const std::string& path)
{
   TFile file(path.c_str(), "RECREATE", "", 0);
   ASSERT_FALSE(file.IsZombie());
   auto* pad = new TTree("pad", "bytes that carry the file past 2 GiB");
   std::vector<uint8_t> bytes(kPadBytes, 0x5a);
   ASSERT_NE(pad->Branch("bytes", bytes.data(), ("bytes[" + std::to_string(kPadBytes) + "]/b").c_str()), nullptr);
   for (int i = 0; i < kPadEntries; ++i) {
      bytes.front() = padHead(i);
      bytes.back() = padTail(i);
      ASSERT_GT(pad->Fill(), 0);
   }
   ASSERT_GT(pad->Write(), 0);
   ASSERT_GT(file.GetSize(), Long64_t{1} << 31);

   auto* small = new TTree("small", "written past 2 GiB");
   int x = 0;
   std::vector<double> v;
   ASSERT_NE(small->Branch("x", &x, "x/I"), nullptr);
   ASSERT_NE(small->Branch("v", &v), nullptr);
   for (int i = 0; i < kSmallEntries; ++i) {
      x = smallX(i);
      v = smallV(i);
      ASSERT_GT(small->Fill(), 0);
   }
   ASSERT_GT(small->Write(), 0);
   file.Close();
}

void checkWithRootio(const std::string& path)
{
   // A class-layout record built for the wrong key only shows as a warning.
   testing::internal::CaptureStderr();
   {
      TFile file(path.c_str());
      ASSERT_FALSE(file.IsZombie());
      EXPECT_GT(file.GetSize(), Long64_t{1} << 31);
      auto* pad = dynamic_cast<TTree*>(file.Get("pad"));
      auto* small = dynamic_cast<TTree*>(file.Get("small"));
      ASSERT_NE(pad, nullptr);
      ASSERT_NE(small, nullptr);

      ASSERT_EQ(pad->GetEntries(), kPadEntries);
      std::vector<uint8_t> bytes(kPadBytes);
      ASSERT_EQ(pad->SetBranchAddress("bytes", bytes.data()), 0);
      for (int i : {0, (1 << 11) - 1, 1 << 11, kPadEntries - 1}) {
         ASSERT_GT(pad->GetEntry(i), 0) << "entry " << i;
         EXPECT_EQ(bytes.front(), padHead(i)) << "entry " << i;
         EXPECT_EQ(bytes[kPadBytes / 2], 0x5a) << "entry " << i;
         EXPECT_EQ(bytes.back(), padTail(i)) << "entry " << i;
      }

      ASSERT_EQ(small->GetEntries(), kSmallEntries);
      int x = 0;
      std::vector<double> values;
      std::vector<double>* v = &values;
      ASSERT_EQ(small->SetBranchAddress("x", &x), 0);
      ASSERT_EQ(small->SetBranchAddress("v", &v), 0);
      for (int i = 0; i < kSmallEntries; ++i) {
         ASSERT_GT(small->GetEntry(i), 0);
         EXPECT_EQ(x, smallX(i));
         EXPECT_EQ(values, smallV(i));
      }
   }
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

void checkWithJsroot(const std::string& path, const fs::path& folder)
{
   const std::string node = VEXIL_NODE_EXECUTABLE;
   if (node.empty()) GTEST_SKIP() << "node is not installed: JSROOT's reading is not checked";
   const fs::path out = folder / "small.json";
   const fs::path err = folder / "jsroot.err";
   // The padding is left out: JSROOT opens the file and reads the small tree.
   const std::string command = "'" + node + "' '" VEXIL_JSROOT_DIR "/dump-values.mjs' '" + path + "' small > '" +
                               out.string() + "' 2> '" + err.string() + "'";
   const int status = std::system(command.c_str());
   std::ifstream errors(err);
   const std::string messages((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
   ASSERT_EQ(status, 0) << messages;
   EXPECT_EQ(messages, "");

   std::ifstream in(out);
   const json dump = json::parse(in);
   const json& small = dump.at("trees").at("small");
   ASSERT_EQ(dump.at("trees").size(), 1u);
   EXPECT_EQ(small.at("entries").get<int>(), kSmallEntries);
   const json& x = small.at("branches").at("x").at("values");
   const json& v = small.at("branches").at("v").at("values");
   ASSERT_EQ(x.size(), static_cast<size_t>(kSmallEntries));
   ASSERT_EQ(v.size(), static_cast<size_t>(kSmallEntries));
   for (int i = 0; i < kSmallEntries; ++i) {
      EXPECT_EQ(x[i].get<int>(), smallX(i));
      EXPECT_EQ(v[i].get<std::vector<double>>(), smallV(i));
   }
}

TEST(LargeFile, PastTwoGiBEveryRecordReadsBackInRootioAndJsroot)
{
   ScratchFolder folder;
   ASSERT_FALSE(folder.path().empty());
   const std::string path = (folder.path() / "large.root").string();
   writeLargeFile(path);
   if (!HasFatalFailure()) {
      checkWithRootio(path);
      checkWithJsroot(path, folder.path());
   }
   std::error_code ignored;
   fs::remove(path, ignored);
}

} // namespace
