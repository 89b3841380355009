// The fixed records in both their forms: files past 2 GiB switch the header,
// keys and directories to 64-bit positions, and what is written must read
// back to the same fields with the size its length field announces.
#include <gtest/gtest.h>

#include "file/Records.h"

namespace {

using namespace rootio;

constexpr uint64_t kPast2GiB = 0x1'2345'6789ULL;
constexpr uint64_t kSmall = 0x7fff'fff0ULL;

TEST(Records, FileHeaderInBothForms)
{
   for (const bool large : {false, true}) {
      SCOPED_TRACE(large ? "large" : "small");
      FileHeader h;
      h.version = 53430 + (large ? kLargeFileVersionOffset : 0);
      h.end = large ? kPast2GiB : kSmall;
      h.seekFree = h.end - 60;
      h.nbytesFree = 60;
      h.nfree = 1;
      h.nbytesName = 58;
      h.units = large ? 8 : 4;
      h.compress = 505;
      h.seekInfo = h.end - 4000;
      h.nbytesInfo = 3900;
      ByteWriter out;
      writeFileHeader(out, h);
      ByteReader in(out.data(), out.size());
      const FileHeader back = readFileHeader(in);
      EXPECT_EQ(in.remaining(), 0u);
      EXPECT_EQ(back.rootVersion(), 53430);
      EXPECT_EQ(back.large(), large);
      EXPECT_EQ(back.end, h.end);
      EXPECT_EQ(back.seekFree, h.seekFree);
      EXPECT_EQ(back.seekInfo, h.seekInfo);
      EXPECT_EQ(back.nbytesInfo, h.nbytesInfo);
      EXPECT_EQ(back.compress, 505);
   }
}

TEST(Records, KeyAndDirectoryInBothForms)
{
   for (const bool large : {false, true}) {
      SCOPED_TRACE(large ? "large" : "small");
      KeyHeader k;
      k.version = static_cast<int16_t>(4 + (large ? kLargeKeyVersionOffset : 0));
      k.className = "TBasket";
      k.name = "mc_startXYZT";
      k.title = "TMC";
      k.keylen = static_cast<int16_t>(k.encodedSize());
      k.objlen = 1000;
      k.nbytes = k.keylen + 400;
      k.cycle = 1;
      k.seekKey = large ? kPast2GiB : kSmall;
      k.seekPdir = 100;
      ByteWriter out;
      writeKeyHeader(out, k);
      EXPECT_EQ(out.size(), static_cast<size_t>(k.keylen));
      ByteReader in(out.data(), out.size());
      const KeyHeader back = readKeyHeader(in);
      EXPECT_EQ(back.seekKey, k.seekKey);
      EXPECT_EQ(back.name, k.name);
      EXPECT_TRUE(back.compressed());

      DirectoryRecord d;
      d.version = static_cast<int16_t>(5 + (large ? kLargeKeyVersionOffset : 0));
      d.seekDir = 100;
      d.seekKeys = large ? kPast2GiB : kSmall;
      d.nbytesKeys = 300;
      ByteWriter dir;
      writeDirectoryRecord(dir, d);
      ByteReader din(dir.data(), dir.size());
      const DirectoryRecord dback = readDirectoryRecord(din);
      EXPECT_EQ(dback.seekKeys, d.seekKeys);
      EXPECT_EQ(dback.nbytesKeys, 300);
   }
}

TEST(Records, KeysWithImpossibleSizesAreRefused)
{
   KeyHeader k;
   k.className = "TTree";
   k.name = "t";
   k.keylen = static_cast<int16_t>(k.encodedSize());
   k.nbytes = k.keylen - 1; // shorter than its own header
   ByteWriter out;
   writeKeyHeader(out, k);
   ByteReader in(out.data(), out.size());
   EXPECT_THROW(readKeyHeader(in), FormatError);
}

} // namespace
