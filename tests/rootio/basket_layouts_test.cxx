// Baskets kept inside the tree record (the last basket of each branch, in
// files of ROOT 6.04 to 6.22) whose I/O bits leave the entry offsets to the
// reader (ROOT 6.12 on): no shared file has the two together, so the
// branches are put together here as the tree reader leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TBranch.h"
#include "TLeaf.h"
#include "bytes/ByteWriter.h"
#include "tree/Basket.h"
#include "tree/Internals.h"

namespace {

using namespace rootio;

constexpr int32_t kKeyLength = 70; // entry offsets and fLast count from the start of the key

// A basket of the tree record, holding entries of the given payload.
BasketRef embedded(int64_t firstEntry, int32_t entries, const ByteWriter& payload, bool generatesOffsets,
                   int32_t dataBytes)
{
   auto basket = std::make_shared<EmbeddedBasket>();
   basket->fields.nevBuf = entries;
   basket->fields.nevBufSize = 4;
   basket->fields.last = kKeyLength + dataBytes;
   basket->fields.hasIOBits = generatesOffsets;
   basket->fields.ioBits = generatesOffsets ? kGenerateOffsetMap : 0;
   basket->keylen = kKeyLength;
   basket->loaded.payload.assign(payload.data(), payload.data() + payload.size());
   BasketRef ref;
   ref.firstEntry = firstEntry;
   ref.endEntry = firstEntry + entries;
   ref.embedded = basket;
   return ref;
}

// A count n/I and an array v[n][2]/F counted by it, in one basket each.
struct CountedArray {
   TBranch countBranch, arrayBranch;
   TLeaf count, array;

   CountedArray(const std::vector<int>& counts, int32_t dataBytes = -1)
   {
      count.Describe("TLeafI", kInt_t, 1, 4, kFALSE);
      count.SetRange(0, 3);
      count.SetBranch(&countBranch);
      count.MarkCounter();
      array.Describe("TLeafF", kFloat_t, 2, 4, kFALSE);
      array.SetLeafCount(&count);
      array.SetBranch(&arrayBranch);

      ByteWriter countBytes, arrayBytes;
      float value = 0;
      for (int n : counts) {
         countBytes.i32(n);
         for (int k = 0; k < 2 * n; ++k) arrayBytes.f32(value++);
      }
      const auto entries = static_cast<int32_t>(counts.size());
      BranchImpl& c = rootio::implOf(countBranch);
      c.kind = BranchKind::kLeaf;
      c.leaf = &count;
      c.valueType = kInt_t;
      c.entries = entries;
      c.baskets.push_back(embedded(0, entries, countBytes, false, 4 * entries));
      BranchImpl& a = rootio::implOf(arrayBranch);
      a.kind = BranchKind::kLeaf;
      a.leaf = &array;
      a.valueType = kFloat_t;
      a.entries = entries;
      a.entryOffsetLen = 40;
      const auto held = static_cast<int32_t>(arrayBytes.size());
      a.baskets.push_back(embedded(0, entries, arrayBytes, true, dataBytes < 0 ? held : dataBytes));
   }
};

TEST(EmbeddedBasket, CountedArrayGeneratesItsEntryOffsetsFromTheCounter)
{
   CountedArray tree({2, 0, 3});
   std::vector<float> buffer(6, -1);
   rootio::implOf(tree.arrayBranch).binding.bindValues(buffer.data());
   const std::vector<std::vector<float>> expected = {{0, 1, 2, 3}, {}, {4, 5, 6, 7, 8, 9}};
   // In any order: the offsets do not depend on what was read before.
   for (const size_t entry : {2, 0, 1, 2}) {
      SCOPED_TRACE(entry);
      std::fill(buffer.begin(), buffer.end(), -1.0f);
      const std::vector<float>& values = expected[entry];
      const size_t bytes = values.size() * sizeof(float); // 0 for the empty entry, as ROOT counts
      EXPECT_EQ(rootio::implOf(tree.arrayBranch).readEntry(static_cast<int64_t>(entry), "v"),
                static_cast<int32_t>(bytes));
      EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(values.size())),
                values);
   }
   rootio::implOf(tree.arrayBranch).binding.unbind();
}

TEST(EmbeddedBasket, CountsBeyondTheBasketsDataAreRefused)
{
   CountedArray tree({2, 0, 3}, 4 * 4 * 2); // room for the first two entries' eight floats only
   std::vector<float> buffer(6, -1);
   rootio::implOf(tree.arrayBranch).binding.bindValues(buffer.data());
   for (int64_t entry = 0; entry < 3; ++entry) {
      SCOPED_TRACE(entry);
      try {
         rootio::implOf(tree.arrayBranch).readEntry(entry, "v");
         ADD_FAILURE() << "read";
      } catch (const FormatError& e) {
         EXPECT_NE(std::string(e.what()).find("entry 2 of branch v counts 3 elements, more than its basket holds"),
                   std::string::npos)
            << e.what();
      }
   }
   EXPECT_EQ(buffer, std::vector<float>(6, -1));
   rootio::implOf(tree.arrayBranch).binding.unbind();
}

TEST(EmbeddedBasket, OnlyACountedArrayMayLeaveItsOffsetsToTheReader)
{
   CountedArray tree({1, 2});
   tree.array.SetLeafCount(nullptr); // a leaf of varying entries without a counter
   std::vector<float> buffer(6, -1);
   rootio::implOf(tree.arrayBranch).binding.bindValues(buffer.data());
   try {
      rootio::implOf(tree.arrayBranch).readEntry(0, "v");
      ADD_FAILURE() << "read";
   } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find("basket of branch v leaves its entry offsets to be generated"),
                std::string::npos)
         << e.what();
   }
   rootio::implOf(tree.arrayBranch).binding.unbind();
}

} // namespace
