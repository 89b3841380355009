// ROOT's reading and writing API as its documentation describes it: who owns
// what a branch allocates, what GetEntry and SetBranchAddress return, the
// messages they give, and the class names TClass knows. The same source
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
#include "TestName.h"
#include "TBranch.h"
#include "TClass.h"
#include "TFile.h"
#include "TTree.h"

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
   {"CharOnDoubleArray", "d", [](TTree& t, TBranch** bp) { return t.SetBranchAddress("d", gChars, bp); },
    TTree::kMatch, nullptr},
   {"VoidOnLeaf", "x",
    [](TTree& t, TBranch** bp) { return t.SetBranchAddress("x", static_cast<void*>(&gInt), bp); }, TTree::kVoidPtr,
    nullptr},
   {"VoidOnVector", "v",
    [](TTree& t, TBranch** bp) { return t.SetBranchAddress("v", static_cast<void*>(&gVector), bp); },
    TTree::kVoidPtr, nullptr},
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

} // namespace
