// Compressed records of every algorithm rootio reads: what it writes reads
// back, also from several threads at once, and a damaged block is refused
// with a clear error instead of giving wrong or partial bytes.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "bytes/ByteReader.h"
#include "compression/Compression.h"

namespace {

using rootio::CompressionAlgorithm;
using rootio::CompressionSetting;

// Text with numbers in it, as baskets hold: compressible, but not trivially.
std::vector<uint8_t> SampleBytes(size_t size)
{
   // The seed is fixed, so every call gives the same sequence, and a shorter sample is the
   // beginning of a longer one.
   std::vector<uint8_t> bytes;
   uint32_t state = 12345;
   while (bytes.size() < size) {
      state = state * 1103515245u + 12345u;
      // The shift leaves the top 12 bits, a number from 0 to 4095, so a word has 4 to 7
      // characters.
      const std::string word = "x=" + std::to_string(state >> 20) + ";";
      bytes.insert(bytes.end(), word.begin(), word.end());
   }
   // The last word may run past the size asked for and is cut here.
   bytes.resize(size);
   return bytes;
}

struct Algorithm {
   const char* name;
   CompressionSetting setting;
   bool checksummed; // a changed payload byte is always noticed
};

const Algorithm kAlgorithms[] = {
   {"zlib", {CompressionAlgorithm::kZLIB, 1}, true},        {"zstd", {CompressionAlgorithm::kZSTD, 5}, false},
   {"lzma", {CompressionAlgorithm::kLZMA, 7}, true},        {"lz4", {CompressionAlgorithm::kLZ4, 4}, true},
   {"oldroot", {CompressionAlgorithm::kOldROOT, 6}, false},
};

// Sizes in a block header take three bytes, lowest first: 200000 is 0x030D40 and is stored as 40
// 0D 03.
size_t Size24(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16; }
void SetSize24(uint8_t* p, size_t n)
{
   // Bits above the 24th are dropped, so n must stay below 16777216.
   p[0] = uint8_t(n);
   p[1] = uint8_t(n >> 8);
   p[2] = uint8_t(n >> 16);
}

// rootio writes the settings of ROOT's old algorithm as zlib, so records of
// that algorithm are made here as ROOT 5.34 writes them: one 'C' 'S' 8 block
// of raw deflate per 16 MiB.
std::vector<uint8_t> OldRootRecord(const std::vector<uint8_t>& data, int level)
{
   std::vector<uint8_t> record(9 + compressBound(data.size()));
   z_stream z{};
   EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
   z.next_in = const_cast<Bytef*>(data.data());
   z.avail_in = static_cast<uInt>(data.size());
   z.next_out = record.data() + 9;
   z.avail_out = static_cast<uInt>(record.size() - 9);
   EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
   const size_t compressed = z.total_out;
   deflateEnd(&z);
   record.resize(9 + compressed);
   const uint8_t header[3] = {'C', 'S', Z_DEFLATED};
   std::copy(header, header + 3, record.begin());
   SetSize24(&record[3], compressed);
   SetSize24(&record[6], data.size());
   return record;
}

std::vector<uint8_t> Compress(const Algorithm& algorithm, const std::vector<uint8_t>& data)
{
   if (algorithm.setting.algorithm == CompressionAlgorithm::kOldROOT)
      return OldRootRecord(data, algorithm.setting.level);
   return rootio::compressRecord(data.data(), data.size(), algorithm.setting);
}

// A one-block record and the object size it unpacks to, changed in place.
struct Damage {
   const char* name;
   bool needsChecksum;
   // A plain function pointer is enough because the lambdas below capture nothing.
   void (*apply)(std::vector<uint8_t>& record, size_t& rawSize);
};

// The changes rely on a 9-byte block header with the packed size at offset 3 and the unpacked size
// at offset 6, the payload following. The changed byte is taken from the middle of the payload,
// clear of the header.
const Damage kDamages[] = {
   {"PayloadCutShort", false,
    [](std::vector<uint8_t>& r, size_t&) {
       // The record and its packed size shrink together, so the two still agree and it is the
       // decoder that runs out of input.
       r.resize(r.size() - 7);
       SetSize24(&r[3], Size24(&r[3]) - 7);
    }},
   {"PayloadByteChanged", true, [](std::vector<uint8_t>& r, size_t&) { r[9 + (r.size() - 9) / 2] ^= 0x20; }},
   {"ClaimsOneByteMore", false,
    [](std::vector<uint8_t>& r, size_t& raw) {
       // The header and the size the caller asks for move together. A comparison of the two would
       // pass, which leaves the mismatch for decompression to find.
       SetSize24(&r[6], Size24(&r[6]) + 1);
       ++raw;
    }},
   {"ClaimsOneByteLess", false,
    [](std::vector<uint8_t>& r, size_t& raw) {
       SetSize24(&r[6], Size24(&r[6]) - 1);
       --raw;
    }},
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Algorithm& a, std::ostream* out) { *out << a.name; }

class Compression : public testing::TestWithParam<Algorithm> {};

TEST_P(Compression, RecordsReadBackAndReuseTheOutput)
{
   std::vector<uint8_t> out;
   for (const size_t size : {size_t(1), size_t(100), size_t(300000)}) {
      const std::vector<uint8_t> data = SampleBytes(size);
      const std::vector<uint8_t> record = Compress(GetParam(), data);
      if (record.empty()) continue; // too small to gain from compressing
      ASSERT_NO_THROW(rootio::decompressRecord(record.data(), record.size(), data.size(), out)) << size;
      EXPECT_EQ(out, data) << size;
   }
   EXPECT_FALSE(out.empty());
}

TEST_P(Compression, DamagedBlocksAreRefused)
{
   const std::vector<uint8_t> data = SampleBytes(200000);
   const std::vector<uint8_t> intact = Compress(GetParam(), data);
   ASSERT_FALSE(intact.empty());
   for (const Damage& damage : kDamages) {
      if (damage.needsChecksum && !GetParam().checksummed) continue;
      SCOPED_TRACE(damage.name);
      std::vector<uint8_t> record = intact;
      size_t raw = data.size();
      damage.apply(record, raw);
      std::vector<uint8_t> out;
      try {
         rootio::decompressRecord(record.data(), record.size(), raw, out);
         ADD_FAILURE() << "a damaged record was read";
      } catch (const rootio::FormatError& e) {
         EXPECT_NE(std::string(e.what()).find("decompression failed"), std::string::npos) << e.what();
      }
   }
}

// Decoders are kept between calls; threads reading at once must not share one.
TEST_P(Compression, SeveralThreadsReadAtOnce)
{
   const std::vector<uint8_t> a = SampleBytes(150000);
   std::vector<uint8_t> b = SampleBytes(170000);
   std::reverse(b.begin(), b.end());
   const std::vector<uint8_t> records[] = {Compress(GetParam(), a), Compress(GetParam(), b)};
   const std::vector<uint8_t>* expected[] = {&a, &b};
   constexpr int kThreads = 4;
   int wrong[kThreads] = {};
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
         std::vector<uint8_t> out;
         for (int round = 0; round < 40; ++round) {
            const int which = (round + t) % 2;
            const std::vector<uint8_t>& r = records[which];
            try {
               rootio::decompressRecord(r.data(), r.size(), expected[which]->size(), out);
               if (out != *expected[which]) ++wrong[t];
            } catch (const rootio::FormatError&) {
               ++wrong[t];
            }
         }
      });
   for (std::thread& t : threads) t.join();
   for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// ROOT reads the old algorithm's blocks only when their method is deflate,
// and a block cannot expand beyond what deflate reaches.
TEST(OldRootCompression, BlocksOfAnotherMethodOrImpossibleSizesAreRefused)
{
   const std::vector<uint8_t> data(300000, 'x');
   const std::vector<uint8_t> intact = OldRootRecord(data, 9);
   struct Case {
      const char* name;
      void (*apply)(std::vector<uint8_t>& record);
      const char* message;
   };
   const Case cases[] = {
      {"StoredMethod", [](std::vector<uint8_t>& r) { r[2] = 0; }, "unknown method"},
      {"ClaimsFarMoreThanDeflateReaches",
       [](std::vector<uint8_t>& r) {
          SetSize24(&r[3], 10);
          r.resize(19);
       },
       "expand beyond"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> record = intact;
      c.apply(record);
      std::vector<uint8_t> out;
      try {
         rootio::decompressRecord(record.data(), record.size(), data.size(), out);
         ADD_FAILURE() << "a damaged record was read";
      } catch (const rootio::FormatError& e) {
         EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
   }
}

// The algorithm's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Algorithms, Compression, testing::ValuesIn(kAlgorithms),
                         [](const testing::TestParamInfo<Algorithm>& info) { return info.param.name; });

} // namespace
