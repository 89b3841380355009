// The fixed records in both their forms: files past 2 GiB switch the header,
// keys and directories to 64-bit positions, and what is written must read
// back to the same fields with the size its length field announces.
#include <gtest/gtest.h>

#include "file/Records.h"

namespace {

using namespace rootio;

// Builds file headers, keys and directory records in memory, writes them with a ByteWriter and
// reads the same bytes back with a ByteReader, so no file on disk is touched. Two tests run
// through the small and the large form by adding a version offset and moving positions past 32
// bits. The last feeds keys with inconsistent sizes to two readers, one for stored keys and one
// for unwritten keys, and checks which of them throws FormatError.
constexpr uint64_t kPast2GiB = 0x1'2345'6789ULL;
// The largest multiple of 16 a signed 32-bit position can hold, so the small form is tried close
// to its limit. kPast2GiB needs 33 bits, so a position cut to 32 bits would come back as
// 0x23456789.
constexpr uint64_t kSmall = 0x7fff'fff0ULL;

TEST(Records, FileHeaderInBothForms)
{
   for (const bool large : {false, true}) {
      SCOPED_TRACE(large ? "large" : "small");
      FileHeader h;
      // The offset in the version marks the large form; rootVersion() must take it off again, so
      // both rounds expect 53430.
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
      // Nothing may be left over: a position read in the wrong width would also shift the fields
      // behind it.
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
      // Measured after the version and the strings are set, since the written size is compared
      // with it below in both forms.
      k.keylen = static_cast<int16_t>(k.encodedSize());
      k.objlen = 1000;
      // 400 bytes after the header stand for an object of 1000, which is why compressed() is
      // expected to be true.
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

// A basket kept inside its tree's record was never written under a key of
// its own: its key says 0 bytes. Only such a key may; every other size
// shorter than the header stays impossible.
TEST(Records, KeysWithImpossibleSizesAreRefused)
{
   // The sizes are named by their relation to keylen, which is known only once the key's strings
   // are set.
   enum class Bytes { kHeaderAndData, kZero, kLessThanHeader, kNegative };
   struct Case {
      const char* name;
      Bytes nbytes;
      int32_t objlen;
      bool stored;    // readKeyHeader takes it
      bool unwritten; // readUnwrittenKeyHeader takes it
   };
   const Case cases[] = {
      {"sound", Bytes::kHeaderAndData, 1000, true, true},
      {"byte count of 0", Bytes::kZero, 1000, false, true},
      {"shorter than its own header", Bytes::kLessThanHeader, 1000, false, false},
      {"negative byte count", Bytes::kNegative, 1000, false, false},
      {"negative object length", Bytes::kHeaderAndData, -1, false, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KeyHeader k;
      k.className = "TBasket";
      k.name = "status";
      k.title = "nllscan";
      k.keylen = static_cast<int16_t>(k.encodedSize());
      k.nbytes = c.nbytes == Bytes::kZero             ? 0
                 : c.nbytes == Bytes::kLessThanHeader ? k.keylen - 1
                 : c.nbytes == Bytes::kNegative       ? -5
                                                      : k.keylen + 400;
      k.objlen = c.objlen;
      ByteWriter out;
      writeKeyHeader(out, k);
      // Reading moves a reader through its bytes, so the two functions get one each over the same
      // buffer.
      ByteReader stored(out.data(), out.size());
      ByteReader unwritten(out.data(), out.size());
      if (c.stored)
         EXPECT_EQ(readKeyHeader(stored).nbytes, k.nbytes);
      else
         EXPECT_THROW(readKeyHeader(stored), FormatError);
      if (c.unwritten)
         EXPECT_EQ(readUnwrittenKeyHeader(unwritten).keylen, k.keylen);
      else
         EXPECT_THROW(readUnwrittenKeyHeader(unwritten), FormatError);
   }
}

} // namespace
