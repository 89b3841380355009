// Files damaged on purpose where fuzzing finds the fault slowly. Each is a
// sound file written through the ROOT API with a few bytes changed (found
// from the key headers), or records put together by hand; each must end in a
// message and the failed result a ROOT user tests for: a zombie file, a tree
// that Get does not give, or an entry that GetEntry refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "MessageCollector.h"
#include "TDirectory.h"
#include "TFile.h"
#include "TKey.h"
#include "TList.h"
#include "TTree.h"
#include "TestName.h"
#include "bytes/ByteWriter.h"
#include "file/FileReader.h"
#include "file/FileWriter.h"
#include "streamers/ObjectStream.h"
#include "streamers/StreamerInfo.h"
#include "tree/Basket.h"
#include "tree/Internals.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string scratch(const std::string& name)
{
   return testing::TempDir() + "rootio-hostile-" + std::to_string(::getpid()) + "-" + name;
}

Bytes readBytes(const std::string& path)
{
   std::ifstream in(path, std::ios::binary);
   return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
void putBigEndian(Bytes& bytes, size_t at, T value)
{
   ASSERT_LE(at + sizeof(T), bytes.size());
   for (size_t i = 0; i < sizeof(T); ++i)
      bytes[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
}

template <class T>
Bytes bigEndian(T value)
{
   Bytes out(sizeof(T));
   for (size_t i = 0; i < sizeof(T); ++i)
      out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
   return out;
}

// Where pattern starts within [begin, end) of bytes, in file order.
std::vector<size_t> find(const Bytes& bytes, const Bytes& pattern, size_t begin = 0, size_t end = SIZE_MAX)
{
   std::vector<size_t> at;
   end = std::min(end, bytes.size());
   for (size_t i = begin; i + pattern.size() <= end; ++i)
      if (std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) at.push_back(i);
   return at;
}

// A sound file: tree T with a count n, an array v[n]/D counted by it, a
// vector<double> w and a scalar x, one entry per count in counts.
void writeSoundFile(const std::string& path, int compression, const std::vector<int>& counts)
{
   TFile file(path.c_str(), "RECREATE", "", compression);
   auto* tree = new TTree("T", "T");
   int n = 0;
   double v[8] = {};
   std::vector<double> w;
   double x = 0;
   tree->Branch("n", &n, "n/I");
   tree->Branch("v", v, "v[n]/D");
   tree->Branch("w", &w);
   tree->Branch("x", &x, "x/D");
   for (int count : counts) {
      n = count;
      for (int k = 0; k < count; ++k) v[k] = 10 * count + k;
      w.assign(static_cast<size_t>(count), 0.5 * count);
      x = count;
      tree->Fill();
   }
   file.Write();
   file.Close();
}

struct Located {
   rootio::KeyHeader treeKey;              // the tree's record
   std::vector<rootio::KeyHeader> baskets; // first basket of n, v, w, x
   rootio::FileHeader header;
};

Located locate(const std::string& path)
{
   Located where;
   rootio::FileReader reader(path);
   where.header = reader.header();
   const rootio::KeyHeader* key = reader.findKey("T");
   EXPECT_NE(key, nullptr);
   if (!key) return where;
   where.treeKey = *key;
   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("T"));
   EXPECT_NE(tree, nullptr);
   if (!tree) return where;
   for (const char* name : {"n", "v", "w", "x"}) {
      const rootio::BasketRef& ref = rootio::implOf(*tree->GetBranch(name)).baskets.at(0);
      Bytes payload;
      rootio::KeyHeader basket = reader.readRecord(ref.seek, static_cast<uint64_t>(ref.bytes), payload);
      where.baskets.push_back(basket);
   }
   return where;
}

enum class Outcome { kZombie, kNoTree, kRefusedEntry };

struct HostileCase {
   const char* name;
   int compression;
   std::function<void(Bytes&, const Located&)> damage;
   Outcome outcome;
   const char* branch;   // kRefusedEntry: the branch bound and read
   int64_t firstRefused; // kRefusedEntry: the entries GetEntry refuses
   int64_t lastRefused;
   const char* message; // part of what rootio reports
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

constexpr uint32_t kPastTheEnd = 0x7fffff00;

const HostileCase kCases[] = {
   {"keys list past the end of the file", 0,
    [](Bytes& b, const Located& at) {
       // The directory record follows the file's own key and name; seekKeys is its last small field.
       putBigEndian<uint32_t>(b, at.header.begin + static_cast<size_t>(at.header.nbytesName) + 26, kPastTheEnd);
    },
    Outcome::kZombie, nullptr, 0, 0, "lies outside the file"},
   {"tree key past the end of the file", 0,
    [](Bytes& b, const Located& at) {
       // The key list, written last, repeats the tree's seek and its directory's.
       Bytes pattern = bigEndian<uint32_t>(static_cast<uint32_t>(at.treeKey.seekKey));
       const Bytes dir = bigEndian<uint32_t>(static_cast<uint32_t>(at.treeKey.seekPdir));
       pattern.insert(pattern.end(), dir.begin(), dir.end());
       const std::vector<size_t> copies = find(b, pattern);
       ASSERT_GE(copies.size(), 2u);
       putBigEndian<uint32_t>(b, copies.back(), kPastTheEnd);
    },
    Outcome::kNoTree, nullptr, 0, 0, "lies outside the file"},
   {"basket past the end of the file", 0,
    [](Bytes& b, const Located& at) {
       const Bytes seek = bigEndian<int64_t>(static_cast<int64_t>(at.baskets[3].seekKey));
       const size_t tree = at.treeKey.seekKey;
       const std::vector<size_t> listed = find(b, seek, tree, tree + static_cast<size_t>(at.treeKey.nbytes));
       ASSERT_EQ(listed.size(), 1u);
       putBigEndian<int64_t>(b, listed[0], kPastTheEnd);
    },
    Outcome::kNoTree, nullptr, 0, 0, "lies outside the file"},
   {"tree record claiming 2 GiB from a few hundred bytes", 101,
    [](Bytes& b, const Located& at) { putBigEndian<int32_t>(b, at.treeKey.seekKey + 6, 0x7ffffff0); }, Outcome::kNoTree,
    nullptr, 0, 0, "decompression failed"},
   {"basket claiming 2 GiB from a few hundred bytes", 101,
    [](Bytes& b, const Located& at) { putBigEndian<int32_t>(b, at.baskets[2].seekKey + 6, 0x7ffffff0); },
    Outcome::kRefusedEntry, "w", 0, 2, "decompression failed"},
   {"count above its leaf's maximum", 0,
    [](Bytes& b, const Located& at) {
       // Entry 2 of n holds 3, the largest count written; make it 5.
       putBigEndian<int32_t>(b, at.baskets[0].seekKey + static_cast<size_t>(at.baskets[0].keylen) + 8, 5);
    },
    Outcome::kRefusedEntry, "v", 2, 2, "outside 0 to the maximum 3"},
   {"count other than what its array holds", 0,
    [](Bytes& b, const Located& at) {
       putBigEndian<int32_t>(b, at.baskets[0].seekKey + static_cast<size_t>(at.baskets[0].keylen) + 4, 3);
    },
    Outcome::kRefusedEntry, "v", 1, 1, "its counter n says 3"},
   {"vector size of two billion", 0,
    [](Bytes& b, const Located& at) {
       // Entry 0 of w: byte count (4), version (2), then the size.
       putBigEndian<int32_t>(b, at.baskets[2].seekKey + static_cast<size_t>(at.baskets[2].keylen) + 6, 2000000000);
    },
    Outcome::kRefusedEntry, "w", 0, 0, "vector size exceeds its entry"},
   {"tree claiming more entries than its baskets hold", 0,
    [](Bytes& b, const Located& at) {
       // The tree's own fEntries comes before any branch's in its record.
       const size_t tree = at.treeKey.seekKey + static_cast<size_t>(at.treeKey.keylen);
       const std::vector<size_t> counts = find(b, bigEndian<int64_t>(3), tree);
       ASSERT_FALSE(counts.empty());
       putBigEndian<int64_t>(b, counts[0], 1000000000);
    },
    Outcome::kNoTree, nullptr, 0, 0, "tree claims 1000000000 entries, its baskets hold at most 3"},
   {"tree and branches claiming more entries than the basket holds", 0,
    [](Bytes& b, const Located& at) {
       const size_t tree = at.treeKey.seekKey + static_cast<size_t>(at.treeKey.keylen);
       for (size_t at3 :
            find(b, bigEndian<int64_t>(3), tree, at.treeKey.seekKey + static_cast<size_t>(at.treeKey.nbytes)))
          putBigEndian<int64_t>(b, at3, 1000000000);
    },
    Outcome::kNoTree, nullptr, 0, 0, "for a basket that holds 3"},
   {"leaf of a class no layout describes", 0,
    [](Bytes& b, const Located& at) {
       // v's leaf, the first TLeafD of the tree, brings the class name; x's only refers to it.
       const char name[] = "TLeafD"; // with its terminating zero, as class tags write it
       const size_t tree = at.treeKey.seekKey;
       const std::vector<size_t> names =
          find(b, Bytes(name, name + sizeof name), tree, tree + static_cast<size_t>(at.treeKey.nbytes));
       ASSERT_EQ(names.size(), 1u);
       b[names[0] + 5] = 'Q';
    },
    Outcome::kNoTree, nullptr, 0, 0, "branch v: no layout of TLeafQ"},
};

class HostileFile : public testing::TestWithParam<HostileCase> {
protected:
   void TearDown() override { std::remove(path.c_str()); }
   std::string path = scratch("case.root");
};

TEST_P(HostileFile, FailsWithAMessageAndTheDocumentedResult)
{
   const HostileCase& c = GetParam();
   writeSoundFile(path, c.compression, {1, 2, 3});
   const Located at = locate(path);
   ASSERT_EQ(at.baskets.size(), 4u);
   Bytes bytes = readBytes(path);
   c.damage(bytes, at);
   if (HasFatalFailure()) return;
   writeBytes(path, bytes);

   testing::internal::CaptureStderr();
   TFile file(path.c_str());
   TTree* tree = file.IsZombie() ? nullptr : dynamic_cast<TTree*>(file.Get("T"));
   std::vector<int64_t> refused;
   double values[8] = {};
   std::vector<double>* vector = nullptr;
   if (tree && c.outcome == Outcome::kRefusedEntry) {
      if (std::string(c.branch) == "w")
         tree->SetBranchAddress(c.branch, &vector);
      else
         tree->SetBranchAddress(c.branch, values);
      for (int64_t i = 0; i < tree->GetEntries(); ++i)
         if (tree->GetEntry(i) < 0) refused.push_back(i);
      tree->ResetBranchAddresses();
      delete vector;
   }
   const std::string messages = testing::internal::GetCapturedStderr();

   EXPECT_EQ(file.IsZombie(), c.outcome == Outcome::kZombie);
   EXPECT_EQ(tree != nullptr, c.outcome == Outcome::kRefusedEntry);
   std::vector<int64_t> expected;
   if (c.outcome == Outcome::kRefusedEntry)
      for (int64_t i = c.firstRefused; i <= c.lastRefused; ++i) expected.push_back(i);
   EXPECT_EQ(refused, expected);
   EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
}

INSTANTIATE_TEST_SUITE_P(Damaged, HostileFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return TestName(info.param.name); });

// A refused counted entry leaves the buffer as it was: nothing is written
// past what the counter's maximum allows, and the other entries still read.
TEST(HostileCount, RefusedEntryWritesNothingAndTheOthersStillRead)
{
   const std::string path = scratch("count.root");
   writeSoundFile(path, 0, {1, 2, 3});
   const Located at = locate(path);
   ASSERT_EQ(at.baskets.size(), 4u);
   Bytes bytes = readBytes(path);
   putBigEndian<int32_t>(bytes, at.baskets[0].seekKey + static_cast<size_t>(at.baskets[0].keylen) + 8, 100);
   writeBytes(path, bytes);

   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("T"));
   ASSERT_NE(tree, nullptr);
   std::vector<double> buffer(8, -1);
   tree->SetBranchAddress("v", buffer.data());
   testing::internal::CaptureStderr();
   EXPECT_EQ(tree->GetEntry(2), -1);
   testing::internal::GetCapturedStderr();
   EXPECT_EQ(buffer, std::vector<double>(8, -1));
   EXPECT_GT(tree->GetEntry(1), 0);
   EXPECT_EQ(buffer[0], 20);
   EXPECT_EQ(buffer[1], 21);
   EXPECT_EQ(buffer[2], -1);
   file.Close();
   std::remove(path.c_str());
}

// Objects nested far deeper than any tree, from a class layout that names
// itself as its own base: a recursive reader would run out of stack.
TEST(HostileNesting, DeepObjectsAreRefusedBeforeTheStackRunsOut)
{
   const std::string path = scratch("nested.root");
   constexpr int16_t kTreeVersion = 19;
   constexpr size_t kLevels = 200000;
   {
      rootio::FileWriter writer(path, "nested.root", "", 0);
      rootio::KeyHeader key = writer.nextKey("TTree", "T", "T", 1);
      Bytes payload(kLevels * 6);
      for (size_t level = 0; level < kLevels; ++level) {
         const size_t at = level * 6;
         putBigEndian<uint32_t>(payload, at, static_cast<uint32_t>(payload.size() - at - 4) | 0x40000000u);
         putBigEndian<int16_t>(payload, at + 4, kTreeVersion);
      }
      writer.writeObject(key, payload);
      rootio::StreamerElement base;
      base.elementClass = "TStreamerBase";
      base.elementVersion = 3;
      base.name = "TTree";
      base.typeName = "BASE";
      base.baseVersion = kTreeVersion;
      rootio::ClassLayout selfBased;
      selfBased.name = "TTree";
      selfBased.version = kTreeVersion;
      selfBased.elements.push_back(base);
      writer.close([&](size_t keyLength) { return rootio::writeStreamerInfos({selfBased}, keyLength); });
   }
   testing::internal::CaptureStderr();
   TFile file(path.c_str());
   ASSERT_FALSE(file.IsZombie());
   EXPECT_EQ(file.Get("T"), nullptr);
   const std::string messages = testing::internal::GetCapturedStderr();
   EXPECT_NE(messages.find("nested too deep"), std::string::npos) << messages;
   file.Close();
   std::remove(path.c_str());
}

rootio::StreamerElement element(const char* elementClass, const char* name, int32_t type, const char* typeName)
{
   rootio::StreamerElement e;
   e.elementClass = elementClass;
   e.elementVersion = 2;
   e.name = name;
   e.type = type;
   e.typeName = typeName;
   return e;
}

// Branches shared through object references, each level listing the one
// below twice: as a hierarchy it would hold 2^40 branches. The record is put
// together by hand, with class layouts cut down to the members it needs.
TEST(HostileSharing, BranchesListedTwiceAreRefused)
{
   const std::string path = scratch("shared.root");
   constexpr int16_t kTreeVersion = 19, kBranchVersion = 13;
   constexpr int kLevels = 40;
   {
      // The members rootio needs of each, and nothing else.
      rootio::StreamerElement named = element("TStreamerBase", "TNamed", rootio::kElementTNamed, "BASE");
      named.elementVersion = 3;
      named.baseVersion = 1;
      rootio::ClassLayout tree;
      tree.name = "TTree";
      tree.version = kTreeVersion;
      tree.elements.push_back(named);
      tree.elements.push_back(element("TStreamerBasicType", "fEntries", kLong64_t, "Long64_t"));
      tree.elements.push_back(element("TStreamerObject", "fBranches", rootio::kElementObject, "TObjArray"));
      tree.elements.push_back(element("TStreamerObject", "fLeaves", rootio::kElementObject, "TObjArray"));
      rootio::ClassLayout branch;
      branch.name = "TBranch";
      branch.version = kBranchVersion;
      branch.elements.push_back(named);
      for (const char* member : {"fCompress", "fBasketSize", "fEntryOffsetLen", "fWriteBasket"})
         branch.elements.push_back(element("TStreamerBasicType", member, kInt_t, "Int_t"));
      branch.elements.push_back(element("TStreamerBasicType", "fEntries", kLong64_t, "Long64_t"));
      for (const char* list : {"fBasketBytes", "fBasketEntry", "fBasketSeek"}) {
         const bool bytes = std::string(list) == "fBasketBytes";
         rootio::StreamerElement e =
            element("TStreamerBasicPointer", list, rootio::kElementOffsetP + (bytes ? kInt_t : kLong64_t),
                    bytes ? "Int_t*" : "Long64_t*");
         e.countName = "fWriteBasket";
         e.countClass = "TBranch";
         branch.elements.push_back(e);
      }
      for (const char* list : {"fBranches", "fLeaves", "fBaskets"})
         branch.elements.push_back(element("TStreamerObject", list, rootio::kElementObject, "TObjArray"));

      rootio::FileWriter writer(path, "shared.root", "", 0);
      rootio::KeyHeader key = writer.nextKey("TTree", "T", "T", 1);
      rootio::ByteWriter out;
      rootio::TagWriter tags(static_cast<size_t>(key.keylen));
      auto objArray = [&](const std::vector<size_t>& refs, const std::function<void()>& newObjects) {
         rootio::CountedHeader array(out, 3);
         rootio::writeTObject(out);
         out.string("");
         out.i32(static_cast<int32_t>(refs.size()) + (newObjects ? kLevels : 0));
         out.i32(0);
         for (size_t ref : refs) tags.reference(out, ref);
         if (newObjects) newObjects();
         array.close();
      };
      auto writeNamed = [&](const std::string& name) {
         rootio::CountedHeader namedHeader(out, 1);
         rootio::writeTObject(out);
         out.string(name);
         out.string("");
         namedHeader.close();
      };
      rootio::CountedHeader treeHeader(out, kTreeVersion);
      writeNamed("T");
      out.i64(0); // entries
      objArray({}, [&] {
         std::vector<size_t> starts;
         for (int level = 0; level < kLevels; ++level) {
            const size_t start = tags.beginObject(out, "TBranch");
            rootio::CountedHeader header(out, kBranchVersion);
            writeNamed("b" + std::to_string(level));
            out.i32(0);                                     // compression
            out.i32(32000);                                 // basket size
            out.i32(0);                                     // entry offsets
            out.i32(0);                                     // no baskets written
            out.i64(0);                                     // entries
            for (int list = 0; list < 3; ++list) out.u8(0); // and no basket lists
            objArray(level == 0 ? std::vector<size_t>{} : std::vector<size_t>{starts.back(), starts.back()}, nullptr);
            objArray({}, nullptr); // leaves
            objArray({}, nullptr); // baskets
            header.close();
            tags.endObject(out, start);
            starts.push_back(start);
         }
      });
      objArray({}, nullptr); // leaves
      treeHeader.close();
      writer.writeObject(key, out.buffer());
      writer.close([&](size_t keyLength) { return rootio::writeStreamerInfos({tree, branch}, keyLength); });
   }
   testing::internal::CaptureStderr();
   TFile file(path.c_str());
   ASSERT_FALSE(file.IsZombie());
   EXPECT_EQ(file.Get("T"), nullptr);
   const std::string messages = testing::internal::GetCapturedStderr();
   EXPECT_NE(messages.find("is listed more than once"), std::string::npos) << messages;
   file.Close();
   std::remove(path.c_str());
}

// Baskets whose I/O bits leave their entry offsets to the reader (ROOT
// 6.12 on), damaged in a copy of a real file. The basket fields end the
// basket's key: version (2 bytes), buffer size (4), negated entry size (4), the I/O
// bits (1), entries (4), fLast (4). A basket that cannot be located is
// refused for its own entries only; the branch's other baskets and every
// other branch still read.
struct GeneratedOffsetsCase {
   const char* name;
   size_t field;   // offset after the key
   int size;       // bytes written: 1 or 4
   int64_t value;  // fLast, which counts from the start of the key: added to the key's length
   bool treeGiven; // the damage is met when a basket is read, not when the tree opens
   const char* message;
};

constexpr size_t kIOBits = 10, kLast = 15, kEntrySize = 6;

const GeneratedOffsetsCase kGeneratedOffsetsCases[] = {
   {"I/O bits announced but none set", kIOBits, 1, 0x00, true, "I/O bits 0x00"},
   {"the I/O bit ROOT marks as invalid", kIOBits, 1, 0x81, true, "I/O bits 0x81"},
   {"an I/O bit rootio does not know", kIOBits, 1, 0x03, true, "I/O bits 0x03"},
   {"counts beyond the basket's data", kLast, 4, 8, true, "more than its basket holds"},
   {"entry size of -2^31", kEntrySize, 4, INT32_MIN, false, "basket entry size is out of range"},
};

class HostileGeneratedOffsets : public testing::TestWithParam<GeneratedOffsetsCase> {
protected:
   void TearDown() override { std::remove(path.c_str()); }
   std::string path = scratch("generated-offsets.root");
};

TEST_P(HostileGeneratedOffsets, RefuseTheBasketOnly)
{
   const GeneratedOffsetsCase& c = GetParam();
   const std::string source = std::string(VEXIL_SHARED_DIR) + "/rootfiles/uproot-small-dy-nooffsets.root";
   rootio::BasketRef damaged;
   size_t fields = 0;
   int64_t keylen = 0;
   int64_t entries = 0;
   {
      TFile file(source.c_str());
      auto* tree = dynamic_cast<TTree*>(file.Get("tree"));
      ASSERT_NE(tree, nullptr);
      entries = tree->GetEntries();
      const std::vector<rootio::BasketRef>& baskets = rootio::implOf(*tree->GetBranch("Muon_pt")).baskets;
      ASSERT_GT(baskets.size(), 1u);
      damaged = baskets[0];
      Bytes payload;
      const rootio::KeyHeader key =
         rootio::FileReader(source).readRecord(damaged.seek, static_cast<uint64_t>(damaged.bytes), payload);
      keylen = key.keylen;
      fields = damaged.seek + key.encodedSize(); // they are the last part of the basket's key
   }
   Bytes bytes = readBytes(source);
   ASSERT_EQ(bytes[fields + kIOBits], rootio::kGenerateOffsetMap) << "the first basket generates its offsets";
   if (c.size == 1)
      bytes[fields + c.field] = static_cast<uint8_t>(c.value);
   else
      putBigEndian<int32_t>(bytes, fields + c.field,
                            static_cast<int32_t>(c.field == kLast ? keylen + c.value : c.value));
   writeBytes(path, bytes);

   testing::internal::CaptureStderr();
   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("tree"));
   std::vector<int64_t> refused;
   int64_t otherBranchRead = 0;
   if (tree) {
      UInt_t count = 0;
      float pt[64] = {};
      float met = 0;
      tree->SetBranchAddress("nMuon", &count);
      tree->SetBranchAddress("Muon_pt", pt);
      for (int64_t i = 0; i < entries; ++i)
         if (tree->GetEntry(i) < 0) refused.push_back(i);
      tree->ResetBranchAddresses();
      // The tree's GetEntry reads every branch, the damaged one too, as ROOT's does: the other branch on its own.
      tree->SetBranchAddress("MET_pt", &met);
      TBranch* other = tree->GetBranch("MET_pt");
      for (int64_t i = 0; i < entries; ++i) otherBranchRead += other->GetEntry(i) > 0;
   }
   const std::string messages = testing::internal::GetCapturedStderr();
   EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
   ASSERT_EQ(tree != nullptr, c.treeGiven);
   if (!tree) return;
   std::vector<int64_t> expected;
   for (int64_t i = damaged.firstEntry; i < damaged.endEntry; ++i) expected.push_back(i);
   EXPECT_EQ(refused, expected);
   EXPECT_NE(messages.find("Muon_pt"), std::string::npos) << messages;
   EXPECT_EQ(otherBranchRead, entries);
}

INSTANTIATE_TEST_SUITE_P(Damaged, HostileGeneratedOffsets, testing::ValuesIn(kGeneratedOffsetsCases),
                         [](const testing::TestParamInfo<GeneratedOffsetsCase>& info) {
                            std::string name;
                            for (const char* p = info.param.name; *p; ++p)
                               name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                            return name;
                         });

// ROOT 4 trees keep their entry count as a Double_t. One that is no count
// (NaN, negative, fractional, beyond what a double holds exactly) refuses
// the tree; a sound one must still be backed by baskets. The record is put
// together by hand with a TTree layout cut down to the count and the branches.
TEST(HostileEntryCount, DoubleCountsThatAreNoCountAreRefused)
{
   struct Case {
      const char* name;
      double entries;
      bool treeGiven;
      const char* message; // for a tree refused
   };
   const Case cases[] = {
      {"zero", 0.0, true, ""},
      {"NaN", std::nan(""), false, "has an entry count of nan"},
      {"infinite", HUGE_VAL, false, "has an entry count of inf"},
      {"negative", -1.0, false, "has an entry count of -1"},
      {"fractional", 2.5, false, "has an entry count of 2.5"},
      {"beyond 2^53", 1e300, false, "has an entry count of 1e+300"},
      {"more than the baskets hold", 3.0, false, "tree claims 3 entries, its baskets hold at most 0"},
   };
   constexpr int16_t kTreeVersion = 5;
   rootio::ClassLayout layout;
   layout.name = "TTree";
   layout.version = kTreeVersion;
   rootio::StreamerElement named = element("TStreamerBase", "TNamed", rootio::kElementTNamed, "BASE");
   named.elementVersion = 3;
   named.baseVersion = 1;
   layout.elements.push_back(named);
   layout.elements.push_back(element("TStreamerBasicType", "fEntries", kDouble_t, "Stat_t"));
   for (const char* list : {"fBranches", "fLeaves"})
      layout.elements.push_back(element("TStreamerObject", list, rootio::kElementObject, "TObjArray"));
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = scratch("double-count.root");
      {
         rootio::FileWriter writer(path, "double-count.root", "", 0);
         rootio::KeyHeader key = writer.nextKey("TTree", "T", "T", 1);
         rootio::ByteWriter out;
         rootio::CountedHeader tree(out, kTreeVersion);
         {
            rootio::CountedHeader namedHeader(out, 1);
            rootio::writeTObject(out);
            out.string("T");
            out.string("");
            namedHeader.close();
         }
         out.f64(c.entries);
         for (int list = 0; list < 2; ++list) { // no branches, no leaves
            rootio::CountedHeader objects(out, 3);
            rootio::writeTObject(out);
            out.string("");
            out.i32(0);
            out.i32(0);
            objects.close();
         }
         tree.close();
         writer.writeObject(key, out.buffer());
         writer.close([&](size_t keyLength) { return rootio::writeStreamerInfos({layout}, keyLength); });
      }
      testing::internal::CaptureStderr();
      TFile file(path.c_str());
      ASSERT_FALSE(file.IsZombie());
      auto* tree = dynamic_cast<TTree*>(file.Get("T"));
      const std::string messages = testing::internal::GetCapturedStderr();
      ASSERT_EQ(tree != nullptr, c.treeGiven) << messages;
      if (tree)
         EXPECT_EQ(tree->GetEntries(), 0);
      else
         EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
      file.Close();
      std::remove(path.c_str());
   }
}

// A tree record whose layout lacks a member rootio needs, or holds it as
// another kind, is refused with the member's name instead of read as 0.
TEST(HostileMembers, AMemberMissingOrOfAnotherKindIsRefused)
{
   struct Member {
      rootio::StreamerElement element;
      std::function<void(rootio::ByteWriter&)> write;
   };
   auto named = [] {
      rootio::StreamerElement e = element("TStreamerBase", "TNamed", rootio::kElementTNamed, "BASE");
      e.elementVersion = 3;
      e.baseVersion = 1;
      return Member{e, [](rootio::ByteWriter& out) {
                       rootio::CountedHeader header(out, 1);
                       rootio::writeTObject(out);
                       out.string("T");
                       out.string("");
                       header.close();
                    }};
   };
   auto entries = [] {
      return Member{element("TStreamerBasicType", "fEntries", kLong64_t, "Long64_t"),
                    [](rootio::ByteWriter& out) { out.i64(0); }};
   };
   auto emptyArray = [](const char* name) {
      return Member{element("TStreamerObject", name, rootio::kElementObject, "TObjArray"), [](rootio::ByteWriter& out) {
                       rootio::CountedHeader header(out, 3);
                       rootio::writeTObject(out);
                       out.string("");
                       out.i32(0);
                       out.i32(0);
                       header.close();
                    }};
   };
   struct Case {
      const char* name;
      std::vector<Member> members;
      const char* message; // "" for a tree read
   };
   const Case cases[] = {
      {"every member", {named(), entries(), emptyArray("fBranches"), emptyArray("fLeaves")}, ""},
      {"no entry count", {named(), emptyArray("fBranches"), emptyArray("fLeaves")}, "tree T lacks its member fEntries"},
      {"no leaf list", {named(), entries(), emptyArray("fBranches")}, "tree T lacks its member fLeaves"},
      {"no name", {entries(), emptyArray("fBranches"), emptyArray("fLeaves")}, "lacks its member fName"},
      {"an entry count of text",
       {named(),
        {element("TStreamerString", "fEntries", rootio::kElementTString, "TString"),
         [](rootio::ByteWriter& out) { out.string("12"); }},
        emptyArray("fBranches"),
        emptyArray("fLeaves")},
       "tree T's member fEntries is not a number"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = scratch("members.root");
      {
         rootio::ClassLayout layout;
         layout.name = "TTree";
         layout.version = 19;
         rootio::FileWriter writer(path, "members.root", "", 0);
         rootio::KeyHeader key = writer.nextKey("TTree", "T", "T", 1);
         rootio::ByteWriter out;
         rootio::CountedHeader tree(out, layout.version);
         for (const Member& m : c.members) {
            layout.elements.push_back(m.element);
            m.write(out);
         }
         tree.close();
         writer.writeObject(key, out.buffer());
         writer.close([&](size_t keyLength) { return rootio::writeStreamerInfos({layout}, keyLength); });
      }
      testing::internal::CaptureStderr();
      TFile file(path.c_str());
      ASSERT_FALSE(file.IsZombie());
      auto* tree = dynamic_cast<TTree*>(file.Get("T"));
      const std::string messages = testing::internal::GetCapturedStderr();
      if (*c.message) {
         EXPECT_EQ(tree, nullptr);
         EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
      } else {
         ASSERT_NE(tree, nullptr) << messages;
         EXPECT_STREQ(tree->GetName(), "T");
      }
      file.Close();
      std::remove(path.c_str());
   }
}

// A branch whose record counts fewer entries than its baskets hold (as a
// damaged record may): an entry past the branch's count is not read, not
// even from the basket in hand, and the bound value keeps what it had.
TEST(HostileBranchCount, AnEntryPastTheBranchsOwnCountIsNotRead)
{
   const std::string path = scratch("branch-count.root");
   {
      TFile file(path.c_str(), "RECREATE");
      auto* tree = new TTree("t", "t");
      int x = 0;
      tree->Branch("x", &x, "x/I");
      for (x = 0; x < 10; ++x) tree->Fill();
      tree->Write();
   }
   TFile file(path.c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("t"));
   ASSERT_NE(tree, nullptr);
   TBranch* branch = tree->GetBranch("x");
   ASSERT_NE(branch, nullptr);
   rootio::implOf(*branch).entries = 5; // what the damaged record says
   int x = -1;
   ASSERT_EQ(tree->SetBranchAddress("x", &x), 0);
   ASSERT_EQ(branch->GetEntry(0), 4); // the basket of all ten entries is in hand now
   EXPECT_EQ(branch->GetEntry(4), 4);
   EXPECT_EQ(x, 4);
   EXPECT_EQ(branch->GetEntry(7), 0);
   EXPECT_EQ(x, 4);
   std::remove(path.c_str());
}

// A basket that a tree's record lists at 0 but does not keep, or keeps as a
// header without its buffer, is nowhere: the entries of its branch fail,
// named, and the tree's other branches read every entry. From the ROOT 5.34
// fixture whose counted array c keeps its one basket in the record: by its
// flag byte (0, a header only), or with the basket listed and forgotten.
TEST(HostileKeptBasket, ABasketThatIsNowhereFailsItsBranchOnly)
{
   const std::string fixture = std::string(VEXIL_FIXTURE_DIR) + "/empty-counted-array-root-5.34.root";
   // c's kept basket: its key's class, name and title, then version, sizes,
   // entries and end before the flag.
   const Bytes header = {7, 'T', 'B', 'a', 's', 'k', 'e', 't', 1, 'c', 1, 't'};
   constexpr size_t kFlagAfterHeader = 2 + 4 + 4 + 4 + 4;
   struct Case {
      const char* name;
      std::function<void(Bytes&)> damageFile;
      std::function<void(TTree&)> damageTree;
      const char* message;
   };
   const Case cases[] = {
      {"HeaderOnly",
       [&](Bytes& b) {
          const auto at = std::search(b.begin(), b.end(), header.begin(), header.end());
          ASSERT_NE(at, b.end());
          const size_t flag = static_cast<size_t>(at - b.begin()) + header.size() + kFlagAfterHeader;
          ASSERT_EQ(b[flag], 11); // entry offsets and the buffer
          b[flag] = 0;
       },
       [](TTree&) {}, "entry 0 of branch c lies in no basket"},
      {"ListedAtZeroNotKept", [](Bytes&) {},
       [](TTree& tree) {
          rootio::BranchImpl& c = rootio::implOf(*tree.GetBranch("c"));
          ASSERT_EQ(c.baskets.size(), 1u);
          c.baskets[0].embedded.reset(); // as the record would list it at 0 and keep nothing
          c.baskets[0].seek = 0;
       },
       "basket 0 of branch c is neither on disk nor in the tree's record"},
   };
   for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      Bytes bytes = readBytes(fixture);
      k.damageFile(bytes);
      const std::string path = scratch(std::string("kept-basket-") + k.name + ".root");
      writeBytes(path, bytes);
      {
         TFile file(path.c_str());
         auto* tree = dynamic_cast<TTree*>(file.Get("t"));
         ASSERT_NE(tree, nullptr);
         k.damageTree(*tree);
         int e = -1, n = -1;
         ASSERT_EQ(tree->SetBranchAddress("e", &e), 0);
         ASSERT_EQ(tree->SetBranchAddress("n", &n), 0);
         TBranch* eBranch = tree->GetBranch("e");
         TBranch* nBranch = tree->GetBranch("n");
         {
            const vexil::MessageCollector messages;
            EXPECT_EQ(tree->GetEntry(0), -1);
            EXPECT_TRUE(messages.Contains(k.message)) << messages.Text();
         }
         for (Long64_t entry = 0; entry < tree->GetEntries(); ++entry) {
            ASSERT_EQ(eBranch->GetEntry(entry), 4);
            ASSERT_EQ(nBranch->GetEntry(entry), 4);
            EXPECT_EQ(e, entry);
            EXPECT_EQ(n, 0);
         }
         tree->ResetBranchAddresses();
      }
      std::remove(path.c_str());
   }
}

// Folders whose records are damaged: each fails with a message naming the
// folder, finds nothing through it, and leaves the rest of the file readable.
void writeFolders(const std::string& path)
{
   TFile file(path.c_str(), "RECREATE");
   int x = 1;
   auto* top = new TTree("t", "top");
   top->Branch("x", &x, "x/I");
   top->Fill();
   top->Write();
   file.mkdir("ana")->cd();
   auto* inAna = new TTree("t", "in ana");
   inAna->Branch("x", &x, "x/I");
   inAna->Fill();
   inAna->Write();
   gDirectory->mkdir("deep");
   file.Close();
}

struct Folders {
   rootio::KeyHeader topList; // the top directory's key list, as its record says
   rootio::KeyHeader ana;     // the key of ana in the top directory
   size_t anaKeyInList = 0;   // where that key lies in the top's key list
   size_t anaRecord = 0;      // where ana's record lies
   size_t deepRecord = 0;
};

Folders locateFolders(const std::string& path)
{
   Folders where;
   rootio::FileReader reader(path);
   const rootio::KeyHeader* ana = reader.findKey("ana");
   EXPECT_NE(ana, nullptr);
   if (!ana) return where;
   where.ana = *ana;
   where.anaRecord = static_cast<size_t>(ana->seekKey) + static_cast<size_t>(ana->keylen);
   const rootio::DirectoryRecord anaRecord = reader.readSubdirectory(*ana);
   for (const rootio::KeyHeader& k : reader.readKeyList(anaRecord))
      if (k.name == "deep") where.deepRecord = static_cast<size_t>(k.seekKey) + static_cast<size_t>(k.keylen);
   const rootio::DirectoryRecord& top = reader.topDirectory();
   where.topList.seekKey = top.seekKeys;
   where.topList.nbytes = top.nbytesKeys;
   Bytes bytes = readBytes(path);
   const std::vector<size_t> inList =
      find(bytes, bigEndian<uint32_t>(static_cast<uint32_t>(ana->seekKey)), static_cast<size_t>(top.seekKeys));
   EXPECT_FALSE(inList.empty());
   if (!inList.empty()) where.anaKeyInList = inList.front();
   return where;
}

// Offsets in a small directory record.
constexpr size_t kRecordNbytesKeys = 10;
constexpr size_t kRecordSeekKeys = 26;

struct FolderCase {
   const char* name;
   std::function<void(Bytes&, const Folders&)> damage;
   const char* unreadable; // the path GetDirectory no longer finds
   const char* message;
};

const FolderCase kFolderCases[] = {
   {"KeyListPastTheEnd",
    [](Bytes& b, const Folders& f) {
       putBigEndian<uint32_t>(b, f.anaRecord + kRecordSeekKeys, static_cast<uint32_t>(b.size() + 100));
    },
    "ana", "directory ana in FILE cannot be read: record at byte"},
   {"ImpossibleKeyListSize",
    [](Bytes& b, const Folders& f) { putBigEndian<int32_t>(b, f.anaRecord + kRecordNbytesKeys, 3); }, "ana",
    "directory ana in FILE cannot be read: record size 3 is impossible"},
   {"RecordPastTheEnd",
    [](Bytes& b, const Folders& f) {
       putBigEndian<uint32_t>(b, f.anaKeyInList + 0, static_cast<uint32_t>(b.size() + 100));
    },
    "ana", "directory ana in FILE cannot be read: record at byte"},
   {"ListsTheTopsKeys",
    [](Bytes& b, const Folders& f) {
       putBigEndian<int32_t>(b, f.anaRecord + kRecordNbytesKeys, f.topList.nbytes);
       putBigEndian<uint32_t>(b, f.anaRecord + kRecordSeekKeys, static_cast<uint32_t>(f.topList.seekKey));
    },
    "ana", "directory ana in FILE cannot be read: it lists the keys of the top directory, which holds it"},
   {"ListsItsMothersKeys",
    [](Bytes& b, const Folders& f) {
       for (size_t field : {kRecordNbytesKeys, kRecordSeekKeys})
          std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(f.anaRecord + field), 4,
                      b.begin() + static_cast<std::ptrdiff_t>(f.deepRecord + field));
    },
    "ana/deep", "directory ana/deep in FILE cannot be read: it lists the keys of directory ana, which holds it"},
};

class HostileFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(HostileFolder, FindsNothingThroughItAndTheRestReads)
{
   const FolderCase& c = GetParam();
   const std::string path = scratch(std::string("folders-") + c.name + ".root");
   writeFolders(path);
   const Folders where = locateFolders(path);
   ASSERT_NE(where.anaKeyInList, 0u);
   ASSERT_NE(where.deepRecord, 0u);
   Bytes bytes = readBytes(path);
   c.damage(bytes, where);
   writeBytes(path, bytes);

   std::string message = c.message;
   message.replace(message.find("FILE"), 4, path);
   testing::internal::CaptureStderr();
   {
      TFile file(path.c_str());
      ASSERT_FALSE(file.IsZombie());
      EXPECT_EQ(file.GetDirectory(c.unreadable), nullptr);
      EXPECT_EQ(file.Get((std::string(c.unreadable) + "/t").c_str()), nullptr);
      auto* top = dynamic_cast<TTree*>(file.Get("t"));
      ASSERT_NE(top, nullptr) << "the rest of the file reads";
      int x = 0;
      ASSERT_EQ(top->SetBranchAddress("x", &x), 0);
      EXPECT_GT(top->GetEntry(0), 0);
      EXPECT_EQ(x, 1);
      if (std::string(c.unreadable) != "ana") {
         EXPECT_NE(file.Get("ana/t"), nullptr) << "the folder above the damaged one reads";
      }
   }
   const std::string messages = testing::internal::GetCapturedStderr();
   EXPECT_NE(messages.find(message), std::string::npos) << messages;
   std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Damaged, HostileFolder, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase>& info) { return TestName(info.param.name); });

// A walk through every folder of a file whose folder lists its own mother's
// keys ends, as the loop is refused where it closes.
TEST(HostileFolderWalk, ALoopOfFoldersEnds)
{
   const std::string path = scratch("folders-walk.root");
   writeFolders(path);
   const Folders where = locateFolders(path);
   Bytes bytes = readBytes(path);
   kFolderCases[4].damage(bytes, where);
   writeBytes(path, bytes);
   testing::internal::CaptureStderr();
   int folders = 0;
   {
      TFile file(path.c_str());
      std::function<void(TDirectory&, int)> walk = [&](TDirectory& dir, int depth) {
         ASSERT_LT(depth, 10) << "the walk goes round";
         TIter next(dir.GetListOfKeys());
         while (auto* key = static_cast<TKey*>(next()))
            if (std::string(key->GetClassName()) == "TDirectoryFile")
               if (TDirectory* sub = dir.GetDirectory(key->GetName())) {
                  ++folders;
                  walk(*sub, depth + 1);
               }
      };
      walk(file, 0);
   }
   testing::internal::GetCapturedStderr();
   EXPECT_EQ(folders, 1) << "ana, without the deep folder that loops";
   std::remove(path.c_str());
}

} // namespace
