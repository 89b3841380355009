// Files at the limits of the format's fields, read back by rootio and by
// JSROOT: one that grows past 2 GiB, where records take 64-bit positions
// and the records written at close (keys, class layouts, free segments,
// directories, a folder's made before 2 GiB among them) must too; and names and titles beside the 16-bit length of a
// key. Files go into SCRATCH_DIR (which in-scratch-folder.sh makes and
// removes even after a crash) or else a folder of the test's own.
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

#include "TDirectory.h"
#include "TFile.h"
#include "TList.h"
#include "TTree.h"
#include "file/FileReader.h"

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
      if (const char* given = std::getenv("SCRATCH_DIR"); given && *given) {
         fPath = given;
         return;
      }
      std::string pattern = (fs::temp_directory_path() / "rootio-limits-XXXXXX").string();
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

// The small tree's folders: one made before the padding, whose record lies
// below 2 GiB and its key list beyond; one made beyond, in it.
constexpr const char* kEarlyFolder = "early";
constexpr const char* kSmallTree = "early/late/small";

// A padding tree of raw bytes that ends past 2 GiB, then a small tree whose
// baskets and record all lie beyond it.
void writeLargeFile(const std::string& path)
{
   TFile file(path.c_str(), "RECREATE", "", 0);
   ASSERT_FALSE(file.IsZombie());
   ASSERT_NE(file.mkdir(kEarlyFolder), nullptr);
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

   ASSERT_NE(file.mkdir("early/late"), nullptr);
   ASSERT_TRUE(file.cd("early/late"));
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
      auto* small = dynamic_cast<TTree*>(file.Get(kSmallTree));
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

   // ROOT's long form of a directory record, once its key list lies past 2 GiB.
   rootio::FileReader reader(path);
   EXPECT_TRUE(reader.topDirectory().large());
   const rootio::KeyHeader* early = reader.findKey(kEarlyFolder);
   ASSERT_NE(early, nullptr);
   EXPECT_LT(early->seekKey, uint64_t{1} << 31);
   const rootio::DirectoryRecord earlyRecord = reader.readSubdirectory(*early);
   EXPECT_TRUE(earlyRecord.large());
   const std::vector<rootio::KeyHeader> inEarly = reader.readKeyList(earlyRecord);
   ASSERT_EQ(inEarly.size(), 1u);
   EXPECT_GT(inEarly[0].seekKey, uint64_t{1} << 31);
   EXPECT_TRUE(reader.readSubdirectory(inEarly[0]).large()) << "a folder made past 2 GiB";
}

// JSROOT's values of the named trees of the file (dump-values.mjs); skips
// the test when node is not installed.
void readWithJsroot(const std::string& path, const std::vector<std::string>& trees, const fs::path& folder, json& dump)
{
   const std::string node = VEXIL_NODE_EXECUTABLE;
   if (node.empty()) GTEST_SKIP() << "node is not installed: JSROOT's reading is not checked";
   const fs::path out = folder / "jsroot.json";
   const fs::path err = folder / "jsroot.err";
   std::string command = "'" + node + "' '" VEXIL_JSROOT_DIR "/dump-values.mjs' '" + path + "'";
   for (const std::string& tree : trees) command += " '" + tree + "'";
   command += " > '" + out.string() + "' 2> '" + err.string() + "'";
   const int status = std::system(command.c_str());
   std::ifstream errors(err);
   const std::string messages((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
   ASSERT_EQ(status, 0) << messages;
   EXPECT_EQ(messages, "");
   std::ifstream in(out);
   dump = json::parse(in);
   ASSERT_EQ(dump.at("trees").size(), trees.size());
}

void checkWithJsroot(const std::string& path, const fs::path& folder)
{
   // The padding is left out: JSROOT opens the file and reads the small tree.
   json dump;
   readWithJsroot(path, {kSmallTree}, folder, dump);
   if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) return;
   const json& small = dump.at("trees").at(kSmallTree);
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

// ROOT cuts a key's title to 32000 characters and keeps the whole title in
// the object; a name that leaves a key longer than its 16-bit length can say
// is refused when it is given, and everything else is written. ROOT opens a
// file only when its top directory's name and title take 10000 bytes at most.
TEST(KeyLimits, LongTitlesAreCutInKeysAndNamesNoKeyHoldsAreRefused)
{
   ScratchFolder folder;
   ASSERT_FALSE(folder.path().empty());
   const std::string path = (folder.path() / "texts.root").string();
   const std::string fileTitle(4000, 'f'); // its length takes five bytes
   const std::string unreadableFileTitle(40000, 'f');
   const std::string treeTitle(32800, 't');
   const std::string longName(33000, 'n');
   const std::string namePastTitle(800, 'm'); // with the cut title, more than a key holds
   const int entries = 3;

   testing::internal::CaptureStderr();
   {
      TFile file(path.c_str(), "RECREATE", fileTitle.c_str());
      ASSERT_FALSE(file.IsZombie());
      int x = 0;
      // Baskets are keyed by branch name and tree name as title, which is cut.
      auto* longNamed = new TTree(longName.c_str(), "t");
      ASSERT_NE(longNamed->Branch("x", &x, "x/I"), nullptr);
      auto* pastTitle = new TTree(namePastTitle.c_str(), treeTitle.c_str());
      ASSERT_NE(pastTitle->Branch("x", &x, "x/I"), nullptr);
      auto* titled = new TTree("titled", treeTitle.c_str());
      ASSERT_NE(titled->Branch("x", &x, "x/I"), nullptr);
      EXPECT_EQ(titled->Branch(longName.c_str(), &x, (longName + "/I").c_str()), nullptr)
         << "a branch name no basket key holds";
      for (x = 0; x < entries; ++x)
         for (TTree* tree : {longNamed, pastTitle, titled}) ASSERT_GT(tree->Fill(), 0);
      // The two trees no key holds (the name; the name with the cut title)
      // fail the file's Write, and the tree after them is written all the same.
      EXPECT_EQ(file.Write(), 0);
      file.Close();
   }
   const std::string messages = testing::internal::GetCapturedStderr();
   size_t refusals = 0;
   for (size_t at = messages.find("a key can hold"); at != std::string::npos;
        at = messages.find("a key can hold", at + 1))
      ++refusals;
   EXPECT_EQ(refusals, 3u) << messages;
   EXPECT_NE(messages.find("Error in <TTree::Branch>: branch " + longName.substr(0, 64) + "... (33000 characters)"),
             std::string::npos)
      << messages;
   EXPECT_NE(messages.find("Error in <TTree::Write>: tree " + namePastTitle.substr(0, 64) + "..."), std::string::npos)
      << messages;

   testing::internal::CaptureStderr();
   {
      TFile file(path.c_str(), "RECREATE", unreadableFileTitle.c_str());
      EXPECT_TRUE(file.IsZombie());
   }
   const std::string refusal = testing::internal::GetCapturedStderr();
   EXPECT_EQ(refusal.find("Error in <TFile::TFile>: file " + path +
                          " can not be opened for writing: its name and title would take "),
             0u)
      << refusal;
   EXPECT_NE(refusal.find("bytes of its top directory, more than the 10000 ROOT reads"), std::string::npos) << refusal;

   // What was written before stays.
   testing::internal::CaptureStderr();
   {
      TFile file(path.c_str());
      ASSERT_FALSE(file.IsZombie());
      TList* keys = file.GetListOfKeys();
      ASSERT_EQ(keys->GetSize(), 1);
      EXPECT_STREQ(keys->At(0)->GetName(), "titled");
      auto* titled = dynamic_cast<TTree*>(file.Get("titled"));
      ASSERT_NE(titled, nullptr);
      EXPECT_EQ(titled->GetTitle(), treeTitle);
      ASSERT_EQ(titled->GetEntries(), entries);
      int x = -1;
      ASSERT_EQ(titled->SetBranchAddress("x", &x), 0);
      for (int i = 0; i < entries; ++i) {
         ASSERT_GT(titled->GetEntry(i), 0);
         EXPECT_EQ(x, i);
      }
   }
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

   json dump;
   readWithJsroot(path, {"titled"}, folder.path(), dump);
   if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) return;
   EXPECT_EQ(dump["trees"]["titled"]["branches"]["x"]["values"], json::array({0, 1, 2}));
}

} // namespace
