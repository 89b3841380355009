// Files written through TFile/TTree must read back with every value intact,
// lay out their baskets as ROOT 5.34 does, and refuse bad calls cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "BranchCheck.h"
#include "MessageCollector.h"
#include "TFile.h"
#include "TTree.h"
#include "TestName.h"
#include "ValueFile.h"
#include "tree/Internals.h"

using nlohmann::json;

namespace {

// The process id in the name keeps test runs going on at the same time from writing over each
// other's files. Within one process nothing keeps the paths apart but the name, so each caller
// passes one of its own.
std::string scratch(const std::string& name)
{
   return testing::TempDir() + "rootio-write-" + std::to_string(::getpid()) + "-" + name;
}

// Shared files whose values cover every kind the writer takes. The ROOT 4
// file is not among them: its branch titles are no leaf lists.
const char* const kValueSources[] = {"kinds-root-5.34-c0.root",        "uproot-sample-6.18.00-zlib.root",
                                     "uproot-small-flat-tree.root",    "uproot-stl_containers.root",
                                     "uproot-vectorVectorDouble.root", "chain-event-root-5.34.root",
                                     "uproot-HZZ-zstd.root",           "uproot-issue21.root",
                                     "uproot-small-dy-nooffsets.root", "uproot-issue-172.root"};
// Crossed with the ten sources this makes fifty runs. Each setting must also come back from
// GetCompressionSettings once the file is reopened.
const int kCompressions[] = {0, 101, 207, 404, 505};

// The tuple holds the source file's name first and the compression second. The structured binding
// in the test and the std::get calls in the name generator both rely on that order.
class RoundTrip : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(RoundTrip, EveryValueReadsBackInSmallBaskets)
{
   const auto [source, compression] = GetParam();
   const json values = branchcheck::loadExpected(source);
   // Source and compression are both in the path, so no two of the runs share a file.
   const std::string path = scratch(std::string(source) + "." + std::to_string(compression) + ".root");
   valuefile::Options options;
   options.compression = compression;
   options.basketSize = 1000; // many baskets per branch
   // The writer reports failure by throwing. The assertion is fatal because the checks below mean
   // nothing without a finished file.
   ASSERT_NO_THROW(valuefile::write(values, path, options));

   TFile file(path.c_str());
   ASSERT_FALSE(file.IsZombie());
   EXPECT_EQ(file.GetCompressionSettings(), compression);
   branchcheck::checkFile(file, values);
   // rfind with position 0 can match only at the start, so this is a prefix test. Of the sources
   // listed, only kinds-root-5.34-c0.root passes it.
   if (std::string(source).rfind("kinds", 0) == 0) {
      auto* tree = dynamic_cast<TTree*>(file.Get("kinds"));
      ASSERT_NE(tree, nullptr);
      // This shows that the small basket size took effect. If each branch fitted in one basket,
      // the value checks would still pass but would no longer cover reading across basket borders.
      EXPECT_GT(tree->GetBranch("vvi")->GetWriteBasket(), 10);
      EXPECT_GT(tree->GetBranch("n")->GetWriteBasket(), 10);
   }
   std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(SharedValues, RoundTrip,
                         testing::Combine(testing::ValuesIn(kValueSources), testing::ValuesIn(kCompressions)),
                         [](const auto& info) {
                            // GoogleTest allows only letters, digits and underscores in these
                            // names, and the sources contain dots and hyphens, so the text goes
                            // through TestName. The "_c" suffix keeps the five runs of one source
                            // apart.
                            return TestName(std::string(std::get<0>(info.param)) + "_c" +
                                            std::to_string(std::get<1>(info.param)));
                         });

// The kinds tree written again with ROOT's basket sizes must split into the
// same baskets, of the same sizes, as the file ROOT 5.34 wrote.
TEST(WrittenLikeROOT, KindsTreeHasTheBasketsOfItsRealTwin)
{
   TFile real(branchcheck::sharedFile("kinds-root-5.34-c0.root").c_str());
   auto* twin = dynamic_cast<TTree*>(real.Get("kinds"));
   ASSERT_NE(twin, nullptr);
   valuefile::Options options;
   options.compression = 0;
   // Each branch's basket size is copied from the real file under the key tree/branch, for example
   // "kinds/n". A branch left at another size could start its baskets at other entries, and the
   // comparison below would fail for that reason alone.
   for (TObject* o : *twin->GetListOfBranches())
      options.basketSizes[std::string("kinds/") + o->GetName()] = rootio::implOf(*static_cast<TBranch*>(o)).basketSize;
   const std::string path = scratch("kinds-twin.root");
   ASSERT_NO_THROW(valuefile::write(branchcheck::loadExpected("kinds-root-5.34-c0.root"), path, options));

   TFile mine(path.c_str());
   auto* written = dynamic_cast<TTree*>(mine.Get("kinds"));
   ASSERT_NE(written, nullptr);
   for (TObject* o : *twin->GetListOfBranches()) {
      SCOPED_TRACE(o->GetName());
      const rootio::BranchImpl& expected = rootio::implOf(*static_cast<TBranch*>(o));
      // Branches are paired by name, so their order in the two trees does not matter here.
      TBranch* branch = written->GetBranch(o->GetName());
      ASSERT_NE(branch, nullptr);
      const rootio::BranchImpl& actual = rootio::implOf(*branch);
      EXPECT_EQ(actual.entryOffsetLen, expected.entryOffsetLen);
      // This has to be fatal: the loop below runs to the expected count and would index past the
      // end of a shorter actual list.
      ASSERT_EQ(actual.baskets.size(), expected.baskets.size());
      for (size_t i = 0; i < expected.baskets.size(); ++i) {
         // Equal first entries show that the split falls at the same place, and equal byte counts
         // show that what lies between takes the same room.
         EXPECT_EQ(actual.baskets[i].firstEntry, expected.baskets[i].firstEntry) << "basket " << i;
         EXPECT_EQ(actual.baskets[i].bytes, expected.baskets[i].bytes) << "basket " << i;
      }
   }
   std::remove(path.c_str());
}

// Names as ROOT takes them: anything before a leaf list's '/', ':' or '['.
TEST(Writing, TreeAndBranchNamesOfEveryCharacterReadBack)
{
   std::ifstream in(VEXIL_BRANCH_NAMES_JSON);
   const json values = json::parse(in);
   const std::string path = scratch("names.root");
   valuefile::Options options;
   options.basketSize = 1000;
   ASSERT_NO_THROW(valuefile::write(values, path, options));
   TFile file(path.c_str());
   ASSERT_FALSE(file.IsZombie());
   branchcheck::checkFile(file, values);
   // The tree's name is taken from the JSON rather than spelt here. nlohmann::json keeps object
   // keys sorted, so begin() is the first name in that order, not the first in the text.
   auto* tree = dynamic_cast<TTree*>(file.Get(values["trees"].begin().key().c_str()));
   ASSERT_NE(tree, nullptr);
   // A space in the leaf's name and a hyphen in its counter's name must both survive, and the link
   // from one to the other must be restored on reading.
   TLeaf* charge = tree->GetLeaf("hit charge");
   ASSERT_NE(charge, nullptr);
   ASSERT_NE(charge->GetLeafCount(), nullptr);
   EXPECT_STREQ(charge->GetLeafCount()->GetName(), "n-hits");
   std::remove(path.c_str());
}

// vector<long> and vector<unsigned long> are classes of their own, beside
// vector<Long64_t>: each binds to the std::vector its class name says, and
// keeps 64-bit values whole.
TEST(Writing, LongVectorsBindAsTheirClassNamesSay)
{
   const std::string path = scratch("long-vectors.root");
   // Values beyond 32 bits show up any narrowing: 1L << 40 cut to its low 32 bits would be 0. The
   // shifts need a 64-bit long.
   std::vector<long> longs = {-1, 1L << 40, -(1L << 62)};
   // The last two values have the top bit set, so they would turn negative if they were handled as
   // signed.
   std::vector<unsigned long> unsignedLongs = {0, 1UL << 63, ~0UL};
   // The empty inner vector comes first, so a reader that lost its zero length would misplace the
   // 7 and the value before it.
   std::vector<std::vector<long>> nested = {{}, {-(1L << 50), 7}};
   {
      TFile file(path.c_str(), "RECREATE");
      auto* tree = new TTree("t", "t");
      // Branch is given the address of this pointer, not of the vector, so the pointer has to live
      // until Fill has run.
      auto* l = &longs;
      auto* u = &unsignedLongs;
      auto* n = &nested;
      ASSERT_NE(tree->Branch("l", &l), nullptr);
      ASSERT_NE(tree->Branch("u", &u), nullptr);
      ASSERT_NE(tree->Branch("n", &n), nullptr);
      tree->Fill();
      tree->Write();
      // Closing finishes the file, so the second TFile below reads what is on disk. The tree
      // belongs to the file, as in ROOT, and is not deleted here.
      file.Close();
   }
   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("t"));
   ASSERT_NE(tree, nullptr);
   EXPECT_STREQ(tree->GetBranch("l")->GetClassName(), "vector<long>");
   EXPECT_STREQ(tree->GetBranch("u")->GetClassName(), "vector<unsigned long>");
   EXPECT_STREQ(tree->GetBranch("n")->GetClassName(), "vector<vector<long> >");
   std::vector<long> readLongs;
   std::vector<unsigned long> readUnsignedLongs;
   std::vector<std::vector<long>> readNested;
   // These pointers already aim at vectors on the stack, so GetEntry fills those in place and
   // there is nothing to delete afterwards.
   auto* l = &readLongs;
   auto* u = &readUnsignedLongs;
   auto* n = &readNested;
   ASSERT_EQ(tree->SetBranchAddress("l", &l), 0);
   ASSERT_EQ(tree->SetBranchAddress("u", &u), 0);
   ASSERT_EQ(tree->SetBranchAddress("n", &n), 0);
   // GetEntry returns the number of bytes read, so zero or less means that no entry was loaded.
   ASSERT_GT(tree->GetEntry(0), 0);
   EXPECT_EQ(readLongs, longs);
   EXPECT_EQ(readUnsignedLongs, unsignedLongs);
   EXPECT_EQ(readNested, nested);
   // The vectors are declared after the file and so are destroyed before it. Resetting first
   // leaves the tree with no address of a dead local.
   tree->ResetBranchAddresses();
   std::remove(path.c_str());
}

// The 8-bit element types are three classes, as the three C++ types are:
// vector<signed char> (int8_t's, as ROOT 6 names it), vector<char> and
// vector<unsigned char> (uint8_t's), each by any of its spellings; each
// binds to its own std::vector and keeps every byte value.
TEST(Writing, EightBitVectorsAreClassesOfTheirOwn)
{
   struct Spelling {
      const char* name;
      // A reference is enough, because the object typeid yields lives until the program ends.
      const std::type_info& type;
   };
   const Spelling spellings[] = {
      {"vector<signed char>", typeid(std::vector<signed char>)},
      {"std::vector<int8_t>", typeid(std::vector<signed char>)},
      {"vector<std::int8_t>", typeid(std::vector<signed char>)},
      {"vector<char>", typeid(std::vector<char>)},
      {"vector<Char_t>", typeid(std::vector<char>)},
      {"vector<unsigned char>", typeid(std::vector<unsigned char>)},
      {"vector<UChar_t>", typeid(std::vector<unsigned char>)},
      {"vector<uint8_t>", typeid(std::vector<unsigned char>)},
      {"vector<vector<int8_t> >", typeid(std::vector<std::vector<signed char>>)},
   };
   for (const Spelling& s : spellings) {
      TClass* cls = TClass::GetClass(s.name);
      ASSERT_NE(cls, nullptr) << s.name;
      // The pointers are compared, not the names: every spelling must lead to the one TClass that
      // the C++ type itself leads to.
      EXPECT_EQ(cls, TClass::GetClass(s.type)) << s.name;
   }
   EXPECT_STREQ(TClass::GetClass("std::vector<int8_t>")->GetName(), "vector<signed char>");

   const std::string path = scratch("eight-bit-vectors.root");
   std::vector<signed char> signedChars = {-128, -1, 0, 127};
   // The NUL in the middle would cut the vector short if it were treated as a C string. The cast
   // is there because whether plain char is signed depends on the platform.
   std::vector<char> chars = {'a', '\0', static_cast<char>(-3)};
   std::vector<unsigned char> unsignedChars = {0, 128, 255};
   std::vector<std::vector<signed char>> nested = {{}, {-7, 7}};
   {
      TFile file(path.c_str(), "RECREATE");
      auto* tree = new TTree("t", "t");
      auto* sc = &signedChars;
      auto* c = &chars;
      auto* uc = &unsignedChars;
      auto* n = &nested;
      ASSERT_NE(tree->Branch("sc", &sc), nullptr);
      ASSERT_NE(tree->Branch("c", &c), nullptr);
      ASSERT_NE(tree->Branch("uc", &uc), nullptr);
      ASSERT_NE(tree->Branch("n", &n), nullptr);
      tree->Fill();
      tree->Write();
      file.Close();
   }
   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("t"));
   ASSERT_NE(tree, nullptr);
   EXPECT_STREQ(tree->GetBranch("sc")->GetClassName(), "vector<signed char>");
   EXPECT_STREQ(tree->GetBranch("n")->GetClassName(), "vector<vector<signed char> >");
   // Unlike the long vectors above, these pointers start out null, so reading has to create the
   // vectors and the test deletes them at the end.
   std::vector<signed char>* readSignedChars = nullptr;
   std::vector<char>* readChars = nullptr;
   std::vector<unsigned char>* readUnsignedChars = nullptr;
   std::vector<std::vector<signed char>>* readNested = nullptr;
   ASSERT_EQ(tree->SetBranchAddress("sc", &readSignedChars), 0);
   ASSERT_EQ(tree->SetBranchAddress("c", &readChars), 0);
   ASSERT_EQ(tree->SetBranchAddress("uc", &readUnsignedChars), 0);
   ASSERT_EQ(tree->SetBranchAddress("n", &readNested), 0);
   // Each vector's bytes: byte count and version (6), size (4), one byte a value.
   EXPECT_EQ(tree->GetBranch("sc")->GetEntry(0), 6 + 4 + 4);
   ASSERT_GT(tree->GetEntry(0), 0);
   EXPECT_EQ(*readSignedChars, signedChars);
   EXPECT_EQ(*readChars, chars);
   EXPECT_EQ(*readUnsignedChars, unsignedChars);
   EXPECT_EQ(*readNested, nested);
   // The addresses are dropped before the deletes, so the tree never holds a pointer to a freed
   // vector.
   tree->ResetBranchAddresses();
   delete readSignedChars;
   delete readChars;
   delete readUnsignedChars;
   delete readNested;
   std::remove(path.c_str());
}

// Lookups by name are indexed; the index must follow the tree as it grows,
// whether it was first built before, between or after the branches came.
TEST(Writing, BranchesAndLeavesAreFoundByNameWhileTheTreeGrows)
{
   const std::string path = scratch("lookups.root");
   const int kMany = 300;
   // Sized once and never grown, since the branches below keep addresses of its elements and a
   // reallocation would leave them dangling.
   std::vector<double> values(kMany);
   {
      TFile file(path.c_str(), "RECREATE");
      auto* tree = new TTree("t", "t");
      // Asking an empty tree first makes any index start out without "n". The same lookup after
      // Branch must then find it, not repeat the earlier miss.
      EXPECT_EQ(tree->GetBranch("n"), nullptr);
      EXPECT_EQ(tree->GetLeaf("n"), nullptr);
      int n = 0;
      float x[4] = {};
      TBranch* count = tree->Branch("n", &n, "n/I");
      ASSERT_NE(count, nullptr);
      EXPECT_EQ(tree->GetBranch("n"), count);
      ASSERT_NE(tree->Branch("x", x, "x[n]/F"), nullptr) << "its count is found by name";
      EXPECT_EQ(tree->GetLeaf("n"), count->GetLeaf("n"));
      // A leaf named apart from its branch is found by its own name only.
      ASSERT_NE(tree->Branch("alias", &values[0], "leafname/D"), nullptr);
      EXPECT_EQ(tree->GetBranch("leafname"), nullptr);
      EXPECT_STREQ(tree->GetLeaf("leafname")->GetBranch()->GetName(), "alias");
      std::vector<TBranch*> many;
      for (int i = 1; i < kMany; ++i) {
         const std::string name = "b" + std::to_string(i);
         many.push_back(tree->Branch(name.c_str(), &values[static_cast<size_t>(i)], (name + "/D").c_str()));
         ASSERT_NE(many.back(), nullptr);
         // Looks up a branch from the middle of those made so far. For i = 5 the name is "b3",
         // which was added third and so sits at many[2]; for i = 1 it is "b1" at many[0].
         const std::string earlier = "b" + std::to_string(1 + i / 2);
         EXPECT_EQ(tree->GetBranch(earlier.c_str()), many[static_cast<size_t>(i / 2)]) << earlier;
      }
      // The values are set after the branches were made, because Fill reads through the bound
      // addresses. Element 0 belongs to "alias" and stays 0.
      for (int i = 1; i < kMany; ++i) values[static_cast<size_t>(i)] = 0.5 * i;
      // The count must stay within the four elements of x, as Fill takes n of them.
      n = 1;
      ASSERT_GT(tree->Fill(), 0);
      tree->Write();
   }
   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("t"));
   ASSERT_NE(tree, nullptr);
   for (int i = 1; i < kMany; ++i) {
      const std::string name = "b" + std::to_string(i);
      TBranch* branch = tree->GetBranch(name.c_str());
      ASSERT_NE(branch, nullptr) << name;
      EXPECT_STREQ(branch->GetName(), name.c_str());
      EXPECT_EQ(tree->GetLeaf(name.c_str()), branch->GetLeaf(name.c_str()));
   }
   double last = 0;
   ASSERT_EQ(tree->SetBranchAddress(("b" + std::to_string(kMany - 1)).c_str(), &last), 0);
   ASSERT_GT(tree->GetEntry(0), 0);
   // This is 0.5 * 299 = 149.5, which a double holds exactly, so plain equality will do.
   EXPECT_EQ(last, 0.5 * (kMany - 1));
   EXPECT_TRUE(tree->GetLeaf("n")->IsCounter());
   EXPECT_EQ(tree->GetBranch("leafname"), nullptr);
   std::remove(path.c_str());
}

TEST(Writing, SeveralTreesAndCyclesInOneFile)
{
   const std::string path = scratch("cycles.root");
   {
      TFile file(path.c_str(), "RECREATE");
      auto* a = new TTree("a", "first");
      auto* b = new TTree("b", "second");
      int x = 0;
      std::vector<double> v;
      a->Branch("x", &x, "x/I");
      b->Branch("v", &v);
      // The loop variable is itself the branch's buffer, so each Fill stores the entry's own
      // number. Entry 4 of b gets four values of 2.0, which is checked below.
      for (x = 0; x < 5; ++x) {
         v.assign(static_cast<size_t>(x), 0.5 * x);
         a->Fill();
         b->Fill();
      }
      // Stores a with five entries as cycle 1. The loop below goes on from x = 5 and brings it to
      // eight.
      EXPECT_GT(a->Write(), 0);
      for (; x < 8; ++x) a->Fill();
      EXPECT_GT(file.Write(), 0); // a again, as cycle 2, and b
      file.Close();
   }
   TFile file(path.c_str());
   ASSERT_FALSE(file.IsZombie());
   auto* latest = dynamic_cast<TTree*>(file.Get("a"));
   // A name without a cycle gives the newest one; ";1" asks for the earlier state, which later
   // writing must leave readable.
   auto* first = dynamic_cast<TTree*>(file.Get("a;1"));
   auto* b = dynamic_cast<TTree*>(file.Get("b"));
   ASSERT_TRUE(latest && first && b);
   EXPECT_EQ(latest->GetEntries(), 8);
   EXPECT_EQ(first->GetEntries(), 5);
   EXPECT_STREQ(b->GetTitle(), "second");
   std::vector<double>* v = nullptr;
   ASSERT_EQ(b->SetBranchAddress("v", &v), 0);
   ASSERT_GT(b->GetEntry(4), 0);
   EXPECT_EQ(*v, std::vector<double>(4, 2.0));
   int x = -1;
   ASSERT_EQ(latest->SetBranchAddress("x", &x), 0);
   latest->GetEntry(7);
   EXPECT_EQ(x, 7);
   b->ResetBranchAddresses();
   delete v;
   std::remove(path.c_str());
}

TEST(Writing, BadCallsAreRefusedAndTheFileStaysSound)
{
   const std::string path = scratch("refusals.root");
   vexil::MessageCollector messages;
   {
      TFile file(path.c_str(), "RECREATE");
      auto* tree = new TTree("t", "t");
      int n = 0;
      int ids[4] = {};
      double d = 0;
      ASSERT_NE(tree->Branch("n", &n, "n/I"), nullptr);
      ASSERT_NE(tree->Branch("ids", ids, "ids[n]/I"), nullptr);
      const struct {
         const char* what;
         const char* name;
         const char* leaflist;
      } refused[] = {
         {"a name used twice", "n", "n/I"},
         {"an unknown type letter", "d", "d/Q"},
         {"two leaves", "d", "d/D:e/D"},
         {"a malformed dimension", "d", "d[3/D"},
         {"a counter the tree lacks", "d", "d[m]/D"},
         {"a counter that is no integer", "e", "e[x]/D"},
         {"an empty name", "", "d/D"},
      };
      // Added before the loop so that the row "e[x]/D" finds a counter that exists but is a
      // double. It shares its buffer with the refused calls.
      ASSERT_NE(tree->Branch("x", &d, "x/D"), nullptr);
      for (const auto& c : refused) {
         // The count is taken before each call so that exactly one new message is required,
         // neither silence nor a repeat.
         const size_t before = messages.Messages().size();
         EXPECT_EQ(tree->Branch(c.name, &d, c.leaflist), nullptr) << c.what;
         EXPECT_EQ(messages.Messages().size(), before + 1) << c.what << " is refused with a message";
      }
      // Only n, ids and x are there: a refused call leaves no half-made branch behind.
      EXPECT_EQ(tree->GetListOfBranches()->GetEntries(), 3);

      n = 2;
      ids[0] = 10;
      ids[1] = 11;
      EXPECT_GT(tree->Fill(), 0);
      n = -1;
      EXPECT_EQ(tree->Fill(), -1) << "a negative count";
      EXPECT_TRUE(messages.Contains("a count cannot be negative")) << messages.Text();
      EXPECT_EQ(tree->GetEntries(), 1);
      // The tree must still take entries after a refused Fill. This one becomes entry 1, directly
      // after the first.
      n = 1;
      ids[0] = 12;
      EXPECT_GT(tree->Fill(), 0);
      EXPECT_EQ(tree->Branch("late", &d, "late/D"), nullptr) << "a branch added after entries";
      tree->Write();
   }
   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("t"));
   ASSERT_NE(tree, nullptr);
   ASSERT_EQ(tree->GetEntries(), 2);
   int n = 0;
   int ids[4] = {};
   tree->SetBranchAddress("n", &n);
   tree->SetBranchAddress("ids", ids);
   tree->GetEntry(1);
   EXPECT_EQ(n, 1);
   EXPECT_EQ(ids[0], 12);
   // The largest count accepted was 2, from the first entry.
   EXPECT_EQ(tree->GetLeaf("n")->GetMaximum(), 2);
   std::remove(path.c_str());
}

TEST(Writing, FilesThatCannotBeMadeOrAreUnfinished)
{
   vexil::MessageCollector messages;
   TFile nowhere("/nonexistent-directory/x.root", "RECREATE");
   EXPECT_TRUE(nowhere.IsZombie());

   const std::string path = scratch("exists.root");
   {
      TFile first(path.c_str(), "RECREATE");
   }
   TFile again(path.c_str(), "NEW");
   EXPECT_TRUE(again.IsZombie()) << "NEW must not replace a file";

   // Until it is closed, a file being written does not pass for a finished one.
   TFile open(path.c_str(), "RECREATE");
   auto* tree = new TTree("t", "t");
   double d = 1;
   tree->Branch("d", &d, "d/D");
   tree->Fill();
   // The tree is now written but the file is not yet closed, and that alone must make the early
   // reader below a zombie.
   tree->Write();
   TFile early(path.c_str());
   EXPECT_TRUE(early.IsZombie());
   open.Close();
   TFile closed(path.c_str());
   EXPECT_FALSE(closed.IsZombie());
   std::remove(path.c_str());

   // Made after the file being written was closed, so there is no file open for writing that it
   // could join.
   TTree loose("loose", "belongs to no file");
   EXPECT_EQ(loose.Write(), 0);
   // One message for each refusal above, in the same order: the missing directory, the NEW over an
   // existing file, the unclosed file and the loose tree.
   for (const char* reason : {"can not be opened for writing", "already exists", "is not a readable ROOT file",
                              "belongs to no file open for writing"})
      EXPECT_TRUE(messages.Contains(reason)) << reason << " in\n" << messages.Text();
}

} // namespace
