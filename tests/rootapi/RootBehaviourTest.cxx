// ROOT's reading and writing API as its documentation describes it: who owns
// what a branch allocates, what GetEntry and SetBranchAddress return, the
// messages they give, the class names TClass knows, and how directories
// find their trees by path and cycle. The same source
// builds against rootio and against a real ROOT (scripts/ci-real-root.sh),
// so each expectation here is one ROOT itself meets.
//
// Where ROOT 5 and ROOT 6 are documented to differ, ROOT 6 holds (rootio
// follows it); the ROOT 5 expectation sits beside it under ROOT_VERSION_CODE.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#if __has_include(<RVersion.h>)
#include <RVersion.h>
#endif
#include "MessageCollector.h"
#include "TBranch.h"
#include "TClass.h"
#include "TDirectory.h"
#include "TFile.h"
#include "TKey.h"
#include "TList.h"
#include "TTree.h"
#include "TestName.h"

// rootio has no RVersion.h: it stands for ROOT 6.
#define VEXIL_TEST_ROOT5 0
#ifdef ROOT_VERSION_CODE
#if ROOT_VERSION_CODE < ROOT_VERSION(6, 0, 0)
#undef VEXIL_TEST_ROOT5
#define VEXIL_TEST_ROOT5 1
#endif
#endif

namespace {

using vexil::MessageCollector;

std::string Scratch(const std::string& name)
{
   return testing::TempDir() + "root-behaviour-" + std::to_string(::getpid()) + "-" + name;
}

constexpr int kEntries = 3;

// Entry e: x = e, d = {e, e + 0.5, e + 0.25}, n = e and c = {10e, 10e + 1, ...}
// (n values), v = e + 1 copies of 1.5e.
void WriteFixture(const std::string& path)
{
   TFile file(path.c_str(), "RECREATE");
   auto* tree = new TTree("t", "fixture");
   int x = 0, n = 0;
   double d[3] = {};
   float c[kEntries] = {};
   std::vector<double> v;
   tree->Branch("x", &x, "x/I");
   tree->Branch("d", d, "d[3]/D");
   tree->Branch("n", &n, "n/I");
   tree->Branch("c", c, "c[n]/F");
   tree->Branch("v", &v);
   for (int e = 0; e < kEntries; ++e) {
      x = n = e;
      d[0] = e;
      d[1] = e + 0.5;
      d[2] = e + 0.25;
      for (int k = 0; k < n; ++k) c[k] = static_cast<float>(10 * e + k);
      v.assign(static_cast<size_t>(e + 1), 1.5 * e);
      tree->Fill();
   }
   tree->Write();
   file.Close();
}

// The bytes ROOT reads for each branch of entry e: 4-byte ints, three
// doubles, n floats, and the vector's byte count, version, size and values.
int EntryBytes(const std::string& branch, int e)
{
   if (branch == "x" || branch == "n") return 4;
   if (branch == "d") return 3 * 8;
   if (branch == "c") return 4 * e;
   return 4 + 2 + 4 + 8 * (e + 1);
}

const char* const kBranches[] = {"x", "d", "n", "c", "v"};

class RootBehaviour : public testing::Test {
public:
   void SetUp() override
   {
      path = Scratch("fixture.root");
      WriteFixture(path);
      Open();
   }
   void TearDown() override
   {
      file.reset();
      std::remove(path.c_str());
   }
   void Open()
   {
      file = std::make_unique<TFile>(path.c_str());
      tree = dynamic_cast<TTree*>(file->Get("t"));
      ASSERT_NE(tree, nullptr);
   }
   std::string path;
   std::unique_ptr<TFile> file;
   TTree* tree = nullptr;
};

// ROOT's own idiom: a null pointer, the tree allocates, the caller deletes
// after ResetBranchAddresses. A tree that deleted the vector itself would
// make the delete a double free, which the sanitizer build reports.
TEST_F(RootBehaviour, ANullPointerGetsAVectorTheCallerOwns)
{
   std::vector<double>* p = nullptr;
   ASSERT_EQ(tree->SetBranchAddress("v", &p), TTree::kMatch);
   ASSERT_NE(p, nullptr) << "the vector is made when the address is set";
   ASSERT_GT(tree->GetEntry(2), 0);
   EXPECT_EQ(*p, std::vector<double>(3, 3.0));
   tree->ResetBranchAddresses();
   EXPECT_EQ(*p, std::vector<double>(3, 3.0)) << "the reset leaves the vector alone";
   delete p;
}

// Every way a binding ends leaves the caller's vector alive and its values
// in place; the caller deletes it afterwards, exactly once.
struct Release {
   const char* name;
   std::function<void(RootBehaviour&)> release;
};

class BindingEnds : public RootBehaviour, public testing::WithParamInterface<Release> {};

TEST_P(BindingEnds, TheCallersVectorOutlivesIt)
{
   std::vector<double>* p = nullptr;
   ASSERT_EQ(tree->SetBranchAddress("v", &p), TTree::kMatch);
   ASSERT_NE(p, nullptr);
   ASSERT_GT(tree->GetEntry(1), 0);
   GetParam().release(*this);
   EXPECT_EQ(*p, std::vector<double>(2, 1.5));
   delete p;
}

INSTANTIATE_TEST_SUITE_P(
   Ownership, BindingEnds,
   testing::Values(Release{"ResetBranchAddresses", [](RootBehaviour& t) { t.tree->ResetBranchAddresses(); }},
                   Release{"ResetBranchAddress",
                           [](RootBehaviour& t) { t.tree->ResetBranchAddress(t.tree->GetBranch("v")); }},
                   Release{"AnotherSetBranchAddress",
                           [](RootBehaviour& t) {
                              static std::vector<double> other;
                              static std::vector<double>* otherAddress = &other;
                              t.tree->SetBranchAddress("v", &otherAddress);
                              t.tree->GetEntry(2);
                              EXPECT_EQ(other, std::vector<double>(3, 3.0));
                              t.tree->ResetBranchAddresses();
                           }},
                   Release{"DeletingTheTree",
                           [](RootBehaviour& t) {
                              t.file.reset();
                              t.tree = nullptr;
                           }}),
   [](const testing::TestParamInfo<Release>& info) { return TestName(info.param.name); });

// A pointer the caller sets back to null gets a new vector at the next
// entry, again the caller's; the first one stays the caller's too.
TEST_F(RootBehaviour, APointerSetBackToNullGetsAnotherVectorForTheCaller)
{
   std::vector<double>* p = nullptr;
   ASSERT_EQ(tree->SetBranchAddress("v", &p), TTree::kMatch);
   ASSERT_GT(tree->GetEntry(0), 0);
   std::vector<double>* const first = p;
   ASSERT_NE(first, nullptr);
   p = nullptr;
   ASSERT_GT(tree->GetEntry(2), 0);
   ASSERT_NE(p, nullptr);
   EXPECT_NE(p, first);
   EXPECT_EQ(*p, std::vector<double>(3, 3.0));
   EXPECT_EQ(*first, std::vector<double>(1, 0.0));
   tree->ResetBranchAddresses();
   delete first;
   delete p;
}

// Writing: Branch with the address of a null pointer makes the vector and
// stores it there; it is filled through that pointer and is the caller's
// once the file is closed.
TEST(RootBehaviourWriting, BranchWithANullPointerGivesTheCallerTheVector)
{
   const std::string path = Scratch("written.root");
   std::vector<int>* v = nullptr;
   {
      TFile file(path.c_str(), "RECREATE");
      auto* tree = new TTree("w", "written");
      ASSERT_NE(tree->Branch("v", &v), nullptr);
      ASSERT_NE(v, nullptr);
      for (int e = 0; e < kEntries; ++e) {
         v->assign(static_cast<size_t>(e), 7 + e);
         ASSERT_GT(tree->Fill(), 0);
      }
      tree->Write();
      file.Close();
   }
   EXPECT_EQ(*v, std::vector<int>(2, 9)) << "the vector outlives the file";
   delete v;

   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("w"));
   ASSERT_NE(tree, nullptr);
   std::vector<int> read;
   std::vector<int>* readAddress = &read;
   ASSERT_EQ(tree->SetBranchAddress("v", &readAddress), TTree::kMatch);
   for (int e = 0; e < kEntries; ++e) {
      ASSERT_GT(tree->GetEntry(e), 0);
      EXPECT_EQ(read, std::vector<int>(static_cast<size_t>(e), 7 + e)) << "entry " << e;
   }
   tree->ResetBranchAddresses();
   std::remove(path.c_str());
}

// TTree::GetEntry reads every branch, bound or not, and returns the bytes it
// read; TBranch::GetEntry the same for its own branch (0 for an empty
// counted array). Entries that do not exist read nothing.
TEST_F(RootBehaviour, GetEntryReadsEveryBranchAndCountsItsBytes)
{
   for (int e = 0; e < kEntries; ++e) {
      SCOPED_TRACE("entry " + std::to_string(e));
      int total = 0;
      for (const char* name : kBranches) total += EntryBytes(name, e);
      EXPECT_EQ(tree->GetEntry(e), total) << "nothing bound";
      for (const char* name : kBranches) {
         TBranch* branch = tree->GetBranch(name);
         ASSERT_NE(branch, nullptr) << name;
         EXPECT_EQ(branch->GetEntry(e), EntryBytes(name, e)) << name;
      }
   }
   EXPECT_EQ(tree->GetEntry(kEntries), 0);
   EXPECT_EQ(tree->GetEntry(-1), 0);
   EXPECT_EQ(tree->GetBranch("x")->GetEntry(kEntries), 0);

   // One branch bound: the others are still read, and counted.
   int x = -1;
   ASSERT_EQ(tree->SetBranchAddress("x", &x), TTree::kMatch);
   int total = 0;
   for (const char* name : kBranches) total += EntryBytes(name, 2);
   EXPECT_EQ(tree->GetEntry(2), total);
   EXPECT_EQ(x, 2);
   tree->ResetBranchAddresses();
}

// Entry after entry of one basket, each goes to where its branch is bound
// at the time it is read: a new address takes the next entry and the old
// one keeps what it had; after a reset nothing of the caller's is written.
TEST_F(RootBehaviour, EachEntryGoesWhereItsBranchIsBoundThen)
{
   TBranch* xBranch = tree->GetBranch("x");
   TBranch* dBranch = tree->GetBranch("d");
   ASSERT_NE(xBranch, nullptr);
   ASSERT_NE(dBranch, nullptr);
   int x1 = -1, x2 = -1;
   double d1[3] = {-1, -1, -1}, d2[3] = {-1, -1, -1};
   ASSERT_EQ(tree->SetBranchAddress("x", &x1), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("d", d1), TTree::kMatch);
   ASSERT_EQ(xBranch->GetEntry(0), 4);
   ASSERT_EQ(dBranch->GetEntry(0), 24);
   ASSERT_EQ(tree->SetBranchAddress("x", &x2), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("d", d2), TTree::kMatch);
   ASSERT_EQ(xBranch->GetEntry(1), 4);
   ASSERT_EQ(dBranch->GetEntry(1), 24);
   EXPECT_EQ(x1, 0);
   EXPECT_EQ(x2, 1);
   EXPECT_EQ(d1[1], 0.5);
   EXPECT_EQ(d2[1], 1.5);
   xBranch->ResetAddress();
   tree->ResetBranchAddresses();
   EXPECT_EQ(xBranch->GetEntry(2), 4);
   EXPECT_EQ(dBranch->GetEntry(2), 24);
   EXPECT_EQ(x2, 1);
   EXPECT_EQ(d2[2], 1.25);
}

// Baskets dropped after reading, with or without "all" (the one being read
// as well), are read again when an entry asks for them: every branch gives
// every entry's bytes and values after each drop, the counted array's
// counter first dropped with it.
TEST_F(RootBehaviour, DroppedBasketsAreReadAgain)
{
   int x = -1, n = -1;
   double d[3] = {};
   float c[kEntries] = {};
   std::vector<double>* v = nullptr;
   ASSERT_EQ(tree->SetBranchAddress("x", &x), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("d", d), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("n", &n), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("c", c), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("v", &v), TTree::kMatch);
   for (const char* option : {"", "all"}) {
      for (int e : {2, 1, 2, 0}) {
         SCOPED_TRACE(std::string("option \"") + option + "\", entry " + std::to_string(e));
         for (const char* name : kBranches) {
            TBranch* branch = tree->GetBranch(name);
            branch->DropBaskets(option);
            EXPECT_EQ(branch->GetEntry(e), EntryBytes(name, e)) << name;
         }
         EXPECT_EQ(x, e);
         EXPECT_EQ(d[1], e + 0.5);
         EXPECT_EQ(n, e);
         for (int k = 0; k < n; ++k) EXPECT_EQ(c[k], 10 * e + k);
         EXPECT_EQ(*v, std::vector<double>(static_cast<size_t>(e + 1), 1.5 * e));
      }
   }
   tree->ResetBranchAddresses();
   delete v;
}

// Entries read with nothing bound leave the branches free to be bound
// afterwards, and those bindings get the values.
TEST_F(RootBehaviour, BindingAfterReadingUnboundGetsTheValues)
{
   ASSERT_GT(tree->GetEntry(1), 0);
   int n = -1;
   float c[kEntries] = {};
   std::vector<double>* v = nullptr;
   ASSERT_EQ(tree->SetBranchAddress("n", &n), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("c", c), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("v", &v), TTree::kMatch);
   ASSERT_GT(tree->GetEntry(2), 0);
   EXPECT_EQ(n, 2);
   EXPECT_EQ(c[1], 21.0f);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(*v, std::vector<double>(3, 3.0));
   tree->ResetBranchAddresses();
   delete v;
}

// What SetBranchAddress returns, what it puts into bp and what it reports,
// for addresses of every kind: the right type, a wrong one, a char* (ROOT's
// generic address of a leaf's values), a void* and a missing branch.
struct AddressCase {
   const char* name;
   const char* branch;
   std::function<Int_t(TTree&, TBranch**)> bind;
   Int_t code;
   const char* message; // the one error expected, or nullptr for none
};

// A type with no class and no basic type's code, as a user's struct without a dictionary.
struct Unknown {
   int a;
};

int gInt;
float gFloat;
Unknown gUnknown;
Unknown* gUnknownPointer;
unsigned char gBytes[64];
char gChars[64];
std::vector<double>* gVector;
std::vector<int>* gIntVector;

const AddressCase kAddressCases[] = {
   {"MatchingLeaf", "x", [](TTree& t, TBranch** bp) { return t.SetBranchAddress("x", &gInt, bp); }, TTree::kMatch,
    nullptr},
   {"MatchingVector", "v", [](TTree& t, TBranch** bp) { return t.SetBranchAddress("v", &gVector, bp); }, TTree::kMatch,
    nullptr},
   {"CharOnIntLeaf", "x", [](TTree& t, TBranch** bp) { return t.SetBranchAddress("x", gChars, bp); }, TTree::kMatch,
    nullptr},
   {"CharOnDoubleArray", "d", [](TTree& t, TBranch** bp) { return t.SetBranchAddress("d", gChars, bp); }, TTree::kMatch,
    nullptr},
   {"VoidOnLeaf", "x", [](TTree& t, TBranch** bp) { return t.SetBranchAddress("x", static_cast<void*>(&gInt), bp); },
    TTree::kVoidPtr, nullptr},
   {"VoidOnVector", "v",
    [](TTree& t, TBranch** bp) { return t.SetBranchAddress("v", static_cast<void*>(&gVector), bp); }, TTree::kVoidPtr,
    nullptr},
   {"UnknownTypeOnLeaf", "x", [](TTree& t, TBranch** bp) { return t.SetBranchAddress("x", &gUnknown, bp); },
    TTree::kMatch, nullptr},
   {"UnknownTypeOnVector", nullptr,
    [](TTree& t, TBranch** bp) { return t.SetBranchAddress("v", &gUnknownPointer, bp); }, TTree::kClassMismatch,
    "Unable to determine the type given for the address for \"v\". This is probably due to a missing dictionary, "
    "the original data class for this branch is vector<double>."},
   {"MissingBranch", nullptr, [](TTree& t, TBranch** bp) { return t.SetBranchAddress("nope", &gInt, bp); },
    TTree::kMissingBranch, "unknown branch -> nope"},
   {"FloatOnIntLeaf", nullptr, [](TTree& t, TBranch** bp) { return t.SetBranchAddress("x", &gFloat, bp); },
    TTree::kMismatch,
    "The pointer type given \"Float_t\" (5) does not correspond to the type needed \"Int_t\" (3) by the branch: x"},
   {"UnsignedCharOnIntLeaf", nullptr, [](TTree& t, TBranch** bp) { return t.SetBranchAddress("x", gBytes, bp); },
    TTree::kMismatch,
    "The pointer type given \"UChar_t\" (11) does not correspond to the type needed \"Int_t\" (3) by the branch: x"},
   {"VectorOnIntLeaf", nullptr, [](TTree& t, TBranch** bp) { return t.SetBranchAddress("x", &gIntVector, bp); },
    TTree::kMismatch,
    "The pointer type given \"vector<int>\" does not correspond to the type needed \"Int_t\" (3) by the branch: x"},
   {"CharOnVector", nullptr, [](TTree& t, TBranch** bp) { return t.SetBranchAddress("v", gChars, bp); },
    TTree::kMismatch,
    "The pointer type given \"Char_t\" (1) does not correspond to the type needed \"vector<double>\" by the branch: v"},
};

class Addresses : public RootBehaviour, public testing::WithParamInterface<AddressCase> {};

TEST_P(Addresses, CodeBranchPointerAndMessage)
{
   const AddressCase& c = GetParam();
   static std::vector<double> vector;
   gVector = &vector;
   gIntVector = nullptr;
   gUnknownPointer = nullptr;
   TBranch* bp = reinterpret_cast<TBranch*>(&bp); // neither null nor a branch
   Int_t code;
   MessageCollector messages;
   code = c.bind(*tree, &bp);
   EXPECT_EQ(code, c.code);
   EXPECT_EQ(bp, c.branch ? tree->GetBranch(c.branch) : nullptr) << "bp is the branch bound, or null";
   if (c.message) {
      ASSERT_EQ(messages.Messages().size(), 1u) << messages.Text();
      EXPECT_EQ(messages.Messages()[0].level, kError);
      EXPECT_EQ(messages.Messages()[0].location, "TTree::SetBranchAddress");
      EXPECT_EQ(messages.Messages()[0].text, c.message);
   } else {
      EXPECT_TRUE(messages.Messages().empty()) << messages.Text();
   }
   EXPECT_EQ(gIntVector, nullptr) << "a refused binding makes no vector";
   EXPECT_EQ(gUnknownPointer, nullptr) << "a refused binding makes no vector";
   tree->ResetBranchAddresses();
}

INSTANTIATE_TEST_SUITE_P(SetBranchAddress, Addresses, testing::ValuesIn(kAddressCases),
                         [](const testing::TestParamInfo<AddressCase>& info) { return TestName(info.param.name); });

// A char* takes the leaf's values as they are in memory.
TEST_F(RootBehaviour, ACharAddressReceivesAnyLeafsValues)
{
   alignas(double) char xBytes[sizeof(int)] = {};
   alignas(double) char dBytes[3 * sizeof(double)] = {};
   ASSERT_EQ(tree->SetBranchAddress("x", xBytes), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("d", dBytes), TTree::kMatch);
   ASSERT_GT(tree->GetEntry(2), 0);
   int x = 0;
   double d[3] = {};
   std::memcpy(&x, xBytes, sizeof x);
   std::memcpy(d, dBytes, sizeof d);
   EXPECT_EQ(x, 2);
   EXPECT_EQ(d[0], 2.0);
   EXPECT_EQ(d[1], 2.5);
   EXPECT_EQ(d[2], 2.25);
   tree->ResetBranchAddresses();
}

// A counted array that never held a value, its one basket of 50 empty
// entries kept in the tree's record and nothing of it on disk (written by
// ROOT 5.34, see tests/rootio/fixtures): each of its entries is read as
// empty, with 0 bytes, and the tree's other branches read as they are.
TEST(RootBehaviourReading, ACountedArrayThatNeverHeldAValueReadsEmpty)
{
   TFile file(VEXIL_FIXTURE_DIR "/empty-counted-array-root-5.34.root");
   auto* tree = dynamic_cast<TTree*>(file.Get("t"));
   ASSERT_NE(tree, nullptr);
   ASSERT_EQ(tree->GetEntries(), 50);
   int e = -1, n = -1;
   float c[2] = {-1, -1};
   ASSERT_EQ(tree->SetBranchAddress("e", &e), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("n", &n), TTree::kMatch);
   ASSERT_EQ(tree->SetBranchAddress("c", c), TTree::kMatch);
   TBranch* counted = tree->GetBranch("c");
   ASSERT_NE(counted, nullptr);
   const MessageCollector messages;
   for (Long64_t entry = 0; entry < tree->GetEntries(); ++entry) {
      ASSERT_EQ(tree->GetEntry(entry), 8) << "e and n, 4 bytes each, and nothing of c; entry " << entry;
      EXPECT_EQ(e, entry);
      EXPECT_EQ(n, 0);
      EXPECT_EQ(counted->GetEntry(entry), 0);
   }
   EXPECT_EQ(c[0], -1.0f) << "nothing is written into the buffer of an empty array";
   EXPECT_EQ(messages.Text(), "");
   tree->ResetBranchAddresses();
}

// TClass knows the vectors of every basic type by ROOT's typedef names and
// by their spellings with blanks.
struct ClassName {
   const char* label;
   const char* given;
   const char* normalised; // ROOT 6's name for it
   const std::type_info& type;
};

const ClassName kClassNames[] = {
   {"UInt", "vector<UInt_t>", "vector<unsigned int>", typeid(std::vector<unsigned int>)},
   {"UnsignedLongLong", "vector<unsigned long long>", "vector<ULong64_t>", typeid(std::vector<unsigned long long>)},
   {"LongLong", "vector<long long>", "vector<Long64_t>", typeid(std::vector<long long>)},
   {"Short", "vector<Short_t>", "vector<short>", typeid(std::vector<short>)},
   {"UShort", "vector<UShort_t>", "vector<unsigned short>", typeid(std::vector<unsigned short>)},
   {"Bool", "vector<Bool_t>", "vector<bool>", typeid(std::vector<bool>)},
   {"Char", "vector<Char_t>", "vector<char>", typeid(std::vector<char>)},
   {"UChar", "vector<UChar_t>", "vector<unsigned char>", typeid(std::vector<unsigned char>)},
   {"Int", "std::vector<Int_t>", "vector<int>", typeid(std::vector<int>)},
   {"NestedUInt", "vector<vector<UInt_t> >", "vector<vector<unsigned int> >",
    typeid(std::vector<std::vector<unsigned int>>)},
   {"NestedULong64WithoutBlank", "std::vector<std::vector<unsigned long long>>", "vector<vector<ULong64_t> >",
    typeid(std::vector<std::vector<unsigned long long>>)},
};

class ClassNames : public testing::TestWithParam<ClassName> {};

TEST_P(ClassNames, AreKnownUnderROOTsName)
{
   const ClassName& c = GetParam();
   TClass* cls = TClass::GetClass(c.given);
   ASSERT_NE(cls, nullptr) << c.given;
#if VEXIL_TEST_ROOT5
   // ROOT 5 keeps most typedefs in the name ("vector<Short_t>") and may give
   // another TClass than the type's; ROOT 6 resolves them.
   (void)c.normalised;
   (void)c.type;
#else
   EXPECT_STREQ(cls->GetName(), c.normalised);
   EXPECT_EQ(cls, TClass::GetClass(c.type));
#endif
}

INSTANTIATE_TEST_SUITE_P(TClass, ClassNames, testing::ValuesIn(kClassNames),
                         [](const testing::TestParamInfo<ClassName>& info) { return TestName(info.param.label); });

// Directories. A job's file: a tree at the top; in "ana" a tree written in
// three cycles, cycle c with c entries and its own title, and a tree two
// levels down; an empty folder.
constexpr int kCycles = 3;

std::string CycleTitle(int cycle) { return "cycle " + std::to_string(cycle); }

void WriteDirectoryFixture(const std::string& path)
{
   TFile file(path.c_str(), "RECREATE");
   int x = 0;
   auto* top = new TTree("t", "top");
   top->Branch("x", &x, "x/I");
   x = 1;
   top->Fill();
   top->Write();
   TDirectory* ana = file.mkdir("ana", "analysis");
   ASSERT_NE(ana, nullptr);
   ASSERT_TRUE(ana->cd());
   auto* events = new TTree("t", "");
   events->Branch("x", &x, "x/I");
   for (int cycle = 1; cycle <= kCycles; ++cycle) {
      x = 10 * cycle;
      events->Fill();
      events->SetTitle(CycleTitle(cycle).c_str());
      events->Write();
   }
   TDirectory* deep = ana->mkdir("deep");
   ASSERT_NE(deep, nullptr);
   ASSERT_TRUE(deep->cd());
   auto* d = new TTree("d", "deep");
   d->Branch("x", &x, "x/I");
   x = 7;
   d->Fill();
   d->Write();
   file.cd();
   ASSERT_NE(file.mkdir("empty"), nullptr);
   file.Close();
}

class Directories : public testing::Test {
public:
   void SetUp() override
   {
      path = Scratch("directories.root");
      WriteDirectoryFixture(path);
      if (HasFatalFailure()) return;
      file = std::make_unique<TFile>(path.c_str());
      ASSERT_FALSE(file->IsZombie());
   }
   void TearDown() override
   {
      file.reset();
      std::remove(path.c_str());
   }
   // GetPath's answer for a directory of the file: "FILE:/ana".
   std::string PathOf(const std::string& inside) const { return path + ":/" + inside; }
   std::string path;
   std::unique_ptr<TFile> file;
};

struct TreeAtPath {
   const char* label;
   const char* from; // the directory asked, "" for the file
   const char* namecycle;
   const char* title;     // nullptr: nothing is found
   const char* directory; // where the tree lives
   int entries;
   int lastX;
};

const TreeAtPath kTreesAtPaths[] = {
   {"Top", "", "t", "top", "", 1, 1},
   {"InFolderHighestCycle", "", "ana/t", "cycle 3", "ana", 3, 30},
   {"InFolderFirstCycle", "", "ana/t;1", "cycle 1", "ana", 1, 10},
   {"InFolderSecondCycle", "", "ana/t;2", "cycle 2", "ana", 2, 20},
   {"TwoLevelsDown", "", "ana/deep/d", "deep", "ana/deep", 1, 7},
   {"FromTheTopSlash", "", "/ana/t", "cycle 3", "ana", 3, 30},
   {"UpAgain", "", "ana/deep/../t", "cycle 3", "ana", 3, 30},
   {"EmptySegmentBeforeTheName", "", "ana//t", "cycle 3", "ana", 3, 30},
   {"FileNamePrefix", nullptr, "ana/t", "cycle 3", "ana", 3, 30},
   {"MissingCycle", "", "ana/t;4", nullptr, "", 0, 0},
   {"AllCycles", "", "ana/t;*", nullptr, "", 0, 0},
   {"MissingFolder", "", "nope/t", nullptr, "", 0, 0},
   {"TreeAsFolder", "", "t/x", nullptr, "", 0, 0},
   {"NotInTheFolderAsked", "", "ana/d", nullptr, "", 0, 0},
   {"TrailingSlash", "", "ana/", nullptr, "", 0, 0},
   {"EmptyName", "", "", nullptr, "", 0, 0},
   {"FromFolder", "ana", "t", "cycle 3", "ana", 3, 30},
   {"FromFolderDown", "ana", "deep/d", "deep", "ana/deep", 1, 7},
   {"FromFolderUp", "ana", "../t", "top", "", 1, 1},
   {"FromFolderTwoUp", "ana/deep", "../../t", "top", "", 1, 1},
   {"FromFolderToTheTop", "ana", "/ana/deep/d", "deep", "ana/deep", 1, 7},
   {"LeadingSlashIsNoPathInAFolder", "ana", "/t", nullptr, "", 0, 0},
   {"AboveTheTopStaysThere", "", "../../t", "top", "", 1, 1},
};

class TreesAtPaths : public Directories, public testing::WithParamInterface<TreeAtPath> {};

TEST_P(TreesAtPaths, AreFoundAsROOTFindsThem)
{
   const TreeAtPath& c = GetParam();
   MessageCollector messages;
   TDirectory* from = file.get();
   if (c.from && *c.from) from = file->GetDirectory(c.from);
   ASSERT_NE(from, nullptr);
   // A name with the file's own name in front ("FILE:ana/t").
   const std::string namecycle = c.from ? c.namecycle : path + ":/" + c.namecycle;
   auto* tree = dynamic_cast<TTree*>(from->Get(namecycle.c_str()));
   EXPECT_TRUE(messages.Messages().empty()) << messages.Text();
   if (!c.title) {
      EXPECT_EQ(tree, nullptr);
      return;
   }
   ASSERT_NE(tree, nullptr);
   EXPECT_STREQ(tree->GetTitle(), c.title);
   ASSERT_NE(tree->GetDirectory(), nullptr);
   EXPECT_EQ(tree->GetDirectory()->GetPath(), PathOf(c.directory));
   ASSERT_EQ(tree->GetEntries(), c.entries);
   int x = -1;
   ASSERT_EQ(tree->SetBranchAddress("x", &x), TTree::kMatch);
   ASSERT_GT(tree->GetEntry(c.entries - 1), 0);
   EXPECT_EQ(x, c.lastX);
   tree->ResetBranchAddresses();
}

INSTANTIATE_TEST_SUITE_P(Get, TreesAtPaths, testing::ValuesIn(kTreesAtPaths),
                         [](const testing::TestParamInfo<TreeAtPath>& info) { return TestName(info.param.label); });

// ROOT's reading of "name;cycle": the number after the first ';' (ROOT 6
// takes 32767 and above as 0, ROOT 5 keeps their low 16 bits); '*' is every
// cycle, which Get finds nothing for; anything else is no cycle at all.
struct CycleCase {
   const char* label;
   const char* namecycle;
   int cycle;      // of the tree found, 0 for none
   int root5Cycle; // ROOT 5's, where it differs; -1 where not
};

const CycleCase kCycleCases[] = {
   {"Plain", "t;2", 2, -1},
   {"LeadingZero", "t;02", 2, -1},
   {"TrailingText", "t;1x", 1, -1},
   {"PastTheLargestCycle", "t;65538", 0, 2},
   {"SecondSemicolon", "t;2;1", 2, -1},
   {"Zero", "t;0", 0, -1},
   {"Star", "t;*", 0, -1},
   {"TooLarge", "t;99999", 0, -1},
   {"NoCycle9999", "t;9999", kCycles, -1},
   {"Empty", "t;", kCycles, -1},
   {"Letters", "t;abc", kCycles, -1},
   {"Space", "t; 2", kCycles, -1},
   {"Sign", "t;+2", kCycles, -1},
   {"Negative", "t;-1", kCycles, -1},
};

class Cycles : public Directories, public testing::WithParamInterface<CycleCase> {};

TEST_P(Cycles, AreReadAsROOTReadsThem)
{
   const CycleCase& c = GetParam();
   const int cycle = VEXIL_TEST_ROOT5 && c.root5Cycle >= 0 ? c.root5Cycle : c.cycle;
   TDirectory* ana = file->GetDirectory("ana");
   ASSERT_NE(ana, nullptr);
   auto* tree = dynamic_cast<TTree*>(ana->Get(c.namecycle));
   if (cycle == 0) {
      EXPECT_EQ(tree, nullptr);
      return;
   }
   ASSERT_NE(tree, nullptr);
   EXPECT_EQ(tree->GetTitle(), CycleTitle(cycle));
}

INSTANTIATE_TEST_SUITE_P(Get, Cycles, testing::ValuesIn(kCycleCases),
                         [](const testing::TestParamInfo<CycleCase>& info) { return TestName(info.param.label); });

// A name without a cycle gives what the directory gave last for it: once a
// cycle was asked for, that one.
TEST_F(Directories, ANameWithoutACycleGivesTheCycleLastAskedFor)
{
   auto* first = dynamic_cast<TTree*>(file->Get("ana/t;1"));
   ASSERT_NE(first, nullptr);
   auto* plain = dynamic_cast<TTree*>(file->Get("ana/t"));
   ASSERT_NE(plain, nullptr);
   EXPECT_EQ(plain->GetTitle(), CycleTitle(1));
   auto* second = dynamic_cast<TTree*>(file->Get("ana/t;2"));
   ASSERT_NE(second, nullptr);
   EXPECT_EQ(second->GetTitle(), CycleTitle(2));
   plain = dynamic_cast<TTree*>(file->Get("ana/t"));
   ASSERT_NE(plain, nullptr);
   EXPECT_EQ(plain->GetTitle(), CycleTitle(2));
}

// A user may delete a tree a directory gave; the directory reads it again.
TEST_F(Directories, ATreeItsUserDeletedIsReadAgain)
{
   delete dynamic_cast<TTree*>(file->Get("ana/deep/d"));
   auto* again = dynamic_cast<TTree*>(file->Get("ana/deep/d"));
   ASSERT_NE(again, nullptr);
   EXPECT_EQ(again->GetEntries(), 1);
}

struct DirectoryAtPath {
   const char* label;
   const char* path;
   const char* found;    // inside the file ("" the top), nullptr for none
   const char* location; // of the Error reported, nullptr for none
   const char* message;
};

const DirectoryAtPath kDirectoriesAtPaths[] = {
   {"Folder", "ana", "ana", nullptr, nullptr},
   {"Nested", "ana/deep", "ana/deep", nullptr, nullptr},
   {"WithCycle", "ana;1", "ana", nullptr, nullptr},
   {"TrailingSlash", "ana/deep/", "ana/deep", nullptr, nullptr},
   {"Empty", "", "", nullptr, nullptr},
   {"Slash", "/", "", nullptr, nullptr},
   {"FromTheTop", "/ana", "ana", nullptr, nullptr},
   {"Up", "ana/..", "", nullptr, nullptr},
   {"UpFromNested", "ana/deep/..", "ana", nullptr, nullptr},
   {"UpAndDown", "ana/deep/../../empty", "empty", nullptr, nullptr},
   {"AboveTheTop", "..", nullptr, nullptr, nullptr},
   {"AboveTheTopThenOn", "../ana", "", nullptr, nullptr},
   {"PastTheTop", "ana/../..", nullptr, nullptr, nullptr},
   {"EmptySegmentRestartsAtTheTop", "ana//deep", nullptr, "TFile::GetDirectory", "Unknown directory deep"},
   {"Missing", "nope", nullptr, "TFile::GetDirectory", "Unknown directory nope"},
   {"MissingInFolder", "ana/nope", nullptr, "TDirectoryFile::GetDirectory", "Unknown directory nope"},
   {"ATree", "t", nullptr, "TFile::GetDirectory", "Unknown directory t"},
   {"Dot", ".", nullptr, "TFile::GetDirectory", "Unknown directory ."},
   {"OtherFile", "other.root:/ana", nullptr, "TFile::GetDirectory", "No such file other.root:/ana"},
};

class DirectoriesAtPaths : public Directories, public testing::WithParamInterface<DirectoryAtPath> {};

TEST_P(DirectoriesAtPaths, AreFoundAsROOTFindsThem)
{
   const DirectoryAtPath& c = GetParam();
   MessageCollector messages;
   TDirectory* dir = file->GetDirectory(c.path, kTRUE);
   if (c.found) {
      ASSERT_NE(dir, nullptr);
      EXPECT_EQ(dir->GetPath(), PathOf(c.found));
   } else {
      EXPECT_EQ(dir, nullptr);
   }
   if (c.message) {
      ASSERT_EQ(messages.Messages().size(), 1u) << messages.Text();
      EXPECT_EQ(messages.Messages()[0].level, kError);
      EXPECT_EQ(messages.Messages()[0].location, c.location);
      EXPECT_EQ(messages.Messages()[0].text, c.message);
   } else {
      EXPECT_TRUE(messages.Messages().empty()) << messages.Text();
   }
   // Without printError nothing is reported, and the same is found.
   MessageCollector quiet;
   EXPECT_EQ(file->GetDirectory(c.path), dir);
   EXPECT_TRUE(quiet.Messages().empty()) << quiet.Text();
}

INSTANTIATE_TEST_SUITE_P(GetDirectory, DirectoriesAtPaths, testing::ValuesIn(kDirectoriesAtPaths),
                         [](const testing::TestParamInfo<DirectoryAtPath>& info) {
                            return TestName(info.param.label);
                         });

// The file's own name in front of a path names the file.
TEST_F(Directories, AFilesNameInFrontOfAPathNamesIt)
{
   TDirectory* deep = file->GetDirectory((path + ":/ana/deep").c_str());
   ASSERT_NE(deep, nullptr);
   EXPECT_EQ(deep->GetPath(), PathOf("ana/deep"));
   EXPECT_EQ(file->GetDirectory((path + ":").c_str()), file.get());
}

TEST_F(Directories, MotherAndFileOfEachDirectory)
{
   TDirectory* ana = file->GetDirectory("ana");
   TDirectory* deep = file->GetDirectory("ana/deep");
   ASSERT_NE(ana, nullptr);
   ASSERT_NE(deep, nullptr);
   EXPECT_EQ(file->GetMotherDir(), nullptr);
   EXPECT_EQ(ana->GetMotherDir(), file.get());
   EXPECT_EQ(deep->GetMotherDir(), ana);
   EXPECT_EQ(deep->GetFile(), file.get());
   EXPECT_EQ(file->Get("ana"), ana) << "a directory is read once";
   EXPECT_STREQ(ana->GetName(), "ana");
   EXPECT_STREQ(ana->GetTitle(), "analysis");
   EXPECT_STREQ(deep->GetTitle(), "deep") << "a directory made without a title takes its name";
   EXPECT_EQ(file->GetPath(), PathOf(""));
}

// cd makes a directory current, and a failed one leaves the current one.
TEST_F(Directories, CdMovesTheCurrentDirectory)
{
   MessageCollector messages;
   ASSERT_TRUE(file->cd("ana/deep"));
   ASSERT_NE(gDirectory, nullptr);
   EXPECT_EQ(gDirectory->GetPath(), PathOf("ana/deep"));
   EXPECT_NE(gDirectory->Get("d"), nullptr);
   EXPECT_TRUE(gDirectory->cd(".."));
   EXPECT_EQ(gDirectory->GetPath(), PathOf("ana"));
   EXPECT_FALSE(gDirectory->cd("nope"));
   EXPECT_EQ(gDirectory->GetPath(), PathOf("ana"));
   EXPECT_TRUE(gDirectory->cd("/"));
   EXPECT_EQ(gDirectory, file.get());
   EXPECT_FALSE(file->cd("t"));
   EXPECT_TRUE(file->GetDirectory("ana")->cd());
   EXPECT_EQ(gDirectory->GetPath(), PathOf("ana"));
   EXPECT_TRUE(file->cd(""));
   EXPECT_EQ(gDirectory, file.get());
   ASSERT_EQ(messages.Messages().size(), 2u) << messages.Text();
   EXPECT_EQ(messages.Messages()[0].location, "TDirectoryFile::cd");
   EXPECT_EQ(messages.Messages()[0].text, "Unknown directory nope");
   EXPECT_EQ(messages.Messages()[1].location, "TFile::cd");
   EXPECT_EQ(messages.Messages()[1].text, "Unknown directory t");
}

// The keys of a directory in the file's order, each name's highest cycle
// first; a subdirectory's class is TDirectoryFile.
std::string KeysOf(TDirectory& dir)
{
   std::string out;
   TIter next(dir.GetListOfKeys());
   while (TKey* key = static_cast<TKey*>(next()))
      out += std::string(key->GetName()) + ";" + std::to_string(key->GetCycle()) + " " + key->GetClassName() + " '" +
             key->GetTitle() + "'\n";
   return out;
}

TEST_F(Directories, KeysAreListedInROOTsOrder)
{
   EXPECT_EQ(KeysOf(*file), "t;1 TTree 'top'\nana;1 TDirectoryFile 'analysis'\nempty;1 TDirectoryFile 'empty'\n");
   TDirectory* ana = file->GetDirectory("ana");
   ASSERT_NE(ana, nullptr);
   EXPECT_EQ(KeysOf(*ana),
             "t;3 TTree 'cycle 3'\nt;2 TTree 'cycle 2'\nt;1 TTree 'cycle 1'\ndeep;1 TDirectoryFile 'deep'\n");
   TDirectory* empty = file->GetDirectory("empty");
   ASSERT_NE(empty, nullptr);
   EXPECT_EQ(empty->GetListOfKeys()->GetSize(), 0);
   TKey* highest = ana->GetKey("t");
   ASSERT_NE(highest, nullptr);
   EXPECT_EQ(highest->GetCycle(), kCycles);
   TKey* second = ana->GetKey("t", 2);
   ASSERT_NE(second, nullptr);
   EXPECT_STREQ(second->GetTitle(), "cycle 2");
   TKey* pastTheLast = ana->GetKey("t", 4);
   ASSERT_NE(pastTheLast, nullptr) << "the highest cycle up to the one asked for";
   EXPECT_EQ(pastTheLast->GetCycle(), kCycles);
   EXPECT_EQ(ana->GetKey("t", 0), nullptr);
   EXPECT_EQ(file->GetKey("ana/t"), nullptr) << "keys are looked up in the directory itself";
}

// Writing: trees belong to the directory current when they are made, and
// are written into the current one; mkdir refuses a name in use and makes
// the folders of a path.
TEST(DirectoriesWriting, TreesGoWhereTheCurrentDirectoryIs)
{
   const std::string path = Scratch("directories-written.root");
   {
      TFile file(path.c_str(), "RECREATE");
      TDirectory* a = file.mkdir("a");
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(file.Get("a"), a);
      ASSERT_TRUE(file.cd("a"));
      int x = 3;
      auto* inA = new TTree("inA", "made in a");
      inA->Branch("x", &x, "x/I");
      inA->Fill();
      ASSERT_EQ(inA->GetDirectory(), a);
      EXPECT_EQ(file.Get("a/inA"), inA) << "a tree being written is found in its directory";
      auto* movedUp = new TTree("movedUp", "made in a, written at the top");
      movedUp->Branch("x", &x, "x/I");
      movedUp->Fill();
      file.cd();
      EXPECT_GT(movedUp->Write(), 0);

      MessageCollector messages;
      EXPECT_EQ(file.mkdir("a"), nullptr);
      EXPECT_EQ(file.mkdir(""), nullptr);
      EXPECT_EQ(file.mkdir("/z"), nullptr);
      TDirectory* xy = file.mkdir("x/y");
      ASSERT_NE(xy, nullptr);
      EXPECT_EQ(xy->GetPath(), path + ":/x");
      EXPECT_STREQ(xy->GetTitle(), "x/y");
      EXPECT_EQ(file.mkdir("a/b"), a) << "an existing folder of a path is taken";
      ASSERT_EQ(messages.Messages().size(), 1u) << messages.Text();
      EXPECT_EQ(messages.Messages()[0].location, "TFile::mkdir");
      EXPECT_EQ(messages.Messages()[0].text, "An object with name a exists already");
      // The file's Write writes each tree into its own directory.
      EXPECT_GT(file.Write(), 0);
      file.Close();
   }
   TFile file(path.c_str());
   ASSERT_FALSE(file.IsZombie());
   EXPECT_NE(file.Get("a/inA"), nullptr);
   EXPECT_NE(file.Get("a/movedUp"), nullptr) << "written by the file's Write";
   auto* movedUp = dynamic_cast<TTree*>(file.Get("movedUp"));
   ASSERT_NE(movedUp, nullptr);
   EXPECT_EQ(movedUp->GetEntries(), 1);
   EXPECT_NE(file.GetDirectory("x/y"), nullptr);
   EXPECT_NE(file.GetDirectory("a/b"), nullptr);
   EXPECT_EQ(file.GetKey("movedUp")->GetCycle(), 1);
   EXPECT_EQ(file.GetDirectory("a")->GetKey("inA")->GetCycle(), 1);
   file.Close();
   std::remove(path.c_str());
}

} // namespace
