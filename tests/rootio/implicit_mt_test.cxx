// ROOT's implicit multi-threading switch, and reads with it on: the same
// values, byte counts and errors as with it off, whatever the pool does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "MessageCollector.h"
#include "TFile.h"
#include "TROOT.h"
#include "TTree.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ImplicitMTOff {
   ~ImplicitMTOff() { ROOT::DisableImplicitMT(); }
};

TEST(ImplicitMT, SwitchesAsROOTDoes)
{
   const ImplicitMTOff off;
   ROOT::DisableImplicitMT();
   EXPECT_FALSE(ROOT::IsImplicitMTEnabled());
   EXPECT_EQ(ROOT::GetThreadPoolSize(), 0u);
   ROOT::EnableImplicitMT(3);
   EXPECT_TRUE(ROOT::IsImplicitMTEnabled());
   EXPECT_EQ(ROOT::GetThreadPoolSize(), 3u);
   ROOT::EnableImplicitMT(5); // while on, the pool stays as it is
   EXPECT_EQ(ROOT::GetThreadPoolSize(), 3u);
   ROOT::DisableImplicitMT();
   EXPECT_FALSE(ROOT::IsImplicitMTEnabled());
   ::setenv("ROOT_MAX_THREADS", "2", 1);
   ROOT::EnableImplicitMT();
   ::unsetenv("ROOT_MAX_THREADS");
   EXPECT_EQ(ROOT::GetThreadPoolSize(), 2u);
   ROOT::DisableImplicitMT();
   ROOT::EnableImplicitMT();
   EXPECT_GE(ROOT::GetThreadPoolSize(), 1u);
}

std::string scratch(const std::string& name)
{
   return testing::TempDir() + "rootio-imt-" + std::to_string(::getpid()) + "-" + name;
}

// Three columns in many small zlib baskets, and a counted array.
void writeColumns(const std::string& path, int entries)
{
   TFile file(path.c_str(), "RECREATE", "", 101);
   auto* tree = new TTree("t", "columns"); // the file's, as in ROOT
   double x = 0;
   int n = 0;
   float c[8] = {};
   Long64_t e = 0;
   tree->Branch("x", &x, "x/D", 4000);
   tree->Branch("n", &n, "n/I", 1000);
   tree->Branch("c", c, "c[n]/F", 3000);
   tree->Branch("e", &e, "e/L", 64000);
   for (e = 0; e < entries; ++e) {
      x = 0.25 * double(e * e % 1000003);
      n = int(e % 9);
      for (int k = 0; k < n; ++k) c[k] = float(e) + 0.5f * float(k);
      tree->Fill();
   }
   tree->Write();
   file.Close();
}

// Every entry read in turn with every column bound: what each GetEntry
// returned and the values, as one list; beforeEntry, if given, runs before
// each entry is read.
std::vector<double> readAll(const std::string& path, std::string* messages,
                            const std::function<void(Long64_t)>& beforeEntry = {})
{
   vexil::MessageCollector collector;
   std::vector<double> seen;
   {
      TFile file(path.c_str());
      auto* tree = dynamic_cast<TTree*>(file.Get("t"));
      if (!tree) return seen;
      double x = 0;
      int n = 0;
      float c[8] = {};
      Long64_t e = 0;
      tree->SetBranchAddress("x", &x);
      tree->SetBranchAddress("n", &n);
      tree->SetBranchAddress("c", c);
      tree->SetBranchAddress("e", &e);
      for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
         if (beforeEntry) beforeEntry(i);
         seen.push_back(tree->GetEntry(i));
         seen.insert(seen.end(), {x, double(n), double(e)});
         for (int k = 0; k < n && k < 8; ++k) seen.push_back(c[k]);
      }
   }
   if (messages) *messages = collector.Text();
   return seen;
}

Bytes readBytes(const std::string& path)
{
   std::ifstream in(path, std::ios::binary);
   return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A byte in the middle of the file's compressed baskets, changed: a basket
// that fails to decompress, met at the same entry with the same message.
void damageABasket(const std::string& from, const std::string& to)
{
   Bytes bytes = readBytes(from);
   size_t hits = 0;
   for (size_t i = 0; i + 9 < bytes.size(); ++i)
      if (bytes[i] == 'Z' && bytes[i + 1] == 'L' && bytes[i + 2] == 8 && ++hits == 40) {
         bytes[i + 9 + 20] ^= 0x55;
         break;
      }
   ASSERT_EQ(hits, 40u);
   std::ofstream(to, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(ImplicitMT, ReadsGiveTheSameValuesCountsAndErrors)
{
   const ImplicitMTOff off;
   const std::string sound = scratch("sound.root");
   const std::string damaged = scratch("damaged.root");
   writeColumns(sound, 30000);
   damageABasket(sound, damaged);
   for (const std::string& path : {sound, damaged}) {
      SCOPED_TRACE(path);
      ROOT::DisableImplicitMT();
      std::string messagesOff, messagesOn;
      const std::vector<double> off = readAll(path, &messagesOff);
      for (const unsigned threads : {1u, 4u}) {
         ROOT::EnableImplicitMT(threads);
         EXPECT_EQ(readAll(path, &messagesOn), off) << threads << " threads";
         EXPECT_EQ(messagesOn, messagesOff) << threads << " threads";
         ROOT::DisableImplicitMT();
      }
      EXPECT_GT(off.size(), 30000u);
      EXPECT_EQ(path == damaged, !messagesOff.empty()) << messagesOff;
   }
   std::remove(sound.c_str());
   std::remove(damaged.c_str());
}

// The pool stopped in the middle of a read: records queued for it are
// decompressed where they are read.
TEST(ImplicitMT, StoppingMidReadLosesNothing)
{
   const ImplicitMTOff off;
   const std::string path = scratch("stop.root");
   writeColumns(path, 20000);
   ROOT::DisableImplicitMT();
   const std::vector<double> expected = readAll(path, nullptr);
   ASSERT_FALSE(expected.empty());
   ROOT::EnableImplicitMT(2);
   const std::vector<double> seen = readAll(path, nullptr, [](Long64_t i) {
      if (i == 5000) ROOT::DisableImplicitMT();
   });
   EXPECT_EQ(seen, expected);
   std::remove(path.c_str());
}

} // namespace
