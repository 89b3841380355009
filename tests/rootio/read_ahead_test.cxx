// The file layer's read-ahead for remote sources: what it asks the source
// for, and that every record comes back with its own bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TFile.h"
#include "TTree.h"
#include "file/ByteSource.h"
#include "file/FileReader.h"
#include "file/ReadAhead.h"

namespace {

const std::string kChainFile = std::string(VEXIL_SHARED_DIR) + "/rootfiles/chain-event-root-5.34.root";

std::vector<uint8_t> ReadBytes(const std::string& path)
{
   std::ifstream in(path, std::ios::binary);
   return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The byte at an offset past the real file's end, where the remote file is
// padded out.
uint8_t Filler(uint64_t offset) { return static_cast<uint8_t>(offset % 251); }

// The ranges of each request a source answered.
using Requests = std::vector<std::vector<std::pair<uint64_t, size_t>>>;

// A remote file in memory: a real ROOT file, padded to size, that keeps a
// log of the requests it answers. Opened, it has read the first opening
// bytes, as an HTTP source does with its first request.
class MemorySource : public rootio::ByteSource {
public:
   MemorySource(std::vector<uint8_t> file, uint64_t size, uint64_t opening = 0)
      : fFile(std::move(file)), fSize(size), fOpening(std::min(opening, size))
   {
   }
   const std::string& name() const override { return fName; }
   uint64_t size() const override { return fSize; }
   bool remote() const override { return true; }
   using ByteSource::read;
   void read(const rootio::ByteRange* ranges, size_t count) override
   {
      std::vector<std::pair<uint64_t, size_t>> request;
      for (size_t i = 0; i < count; ++i) {
         const rootio::ByteRange& r = ranges[i];
         for (size_t j = 0; j < r.size; ++j) r.out[j] = At(r.offset + j);
         request.emplace_back(r.offset, r.size);
      }
      requests->push_back(request);
   }
   std::vector<uint8_t> takeOpeningBytes() override
   {
      std::vector<uint8_t> bytes(static_cast<size_t>(fOpening));
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = At(i);
      fOpening = 0;
      return bytes;
   }
   uint8_t At(uint64_t offset) const { return offset < fFile.size() ? fFile[offset] : Filler(offset); }

   // Shared with the test, which keeps it after the reader owns the source.
   std::shared_ptr<Requests> requests = std::make_shared<Requests>();

private:
   std::vector<uint8_t> fFile;
   uint64_t fSize;
   uint64_t fOpening;
   std::string fName = "memory://chain";
};

// Offsets in the padding, past the real file's start and end, which opening
// keeps in memory.
constexpr uint64_t kPadding = 1 << 20;

class ReadAhead : public testing::Test {
protected:
   void SetUp() override
   {
      auto source = std::make_unique<MemorySource>(ReadBytes(kChainFile), 200ull << 20);
      fSource = source.get();
      fRequests = source->requests;
      fReader = std::make_unique<rootio::FileReader>(std::move(source));
      fRequests->clear(); // those of opening
   }
   // Reads the record and checks its bytes against the file's.
   void ExpectRead(uint64_t offset, size_t n)
   {
      std::vector<uint8_t> got;
      fReader->readRaw(offset, n, got);
      ASSERT_EQ(got.size(), n);
      for (size_t i = 0; i < n; ++i)
         if (got[i] != fSource->At(offset + i)) {
            ADD_FAILURE() << "byte " << offset + i << " of the record at " << offset << " is wrong";
            return;
         }
   }
   MemorySource* fSource = nullptr;
   std::shared_ptr<Requests> fRequests;
   std::unique_ptr<rootio::FileReader> fReader;
};

TEST_F(ReadAhead, ExpectedRecordsComeInOneRequestNeighboursAsOneRange)
{
   // Two side by side, one a small gap behind, one far off.
   const uint64_t at = kPadding;
   fReader->expect({{at + 1000, 100}, {at + 1100, 50}, {at + 1450, 200}, {at + 20000, 300}});
   ExpectRead(at + 1000, 100);
   ExpectRead(at + 1100, 50);
   ExpectRead(at + 1450, 200);
   ExpectRead(at + 20000, 300);
   ASSERT_EQ(fRequests->size(), 1u);
   EXPECT_EQ(fRequests->at(0), (Requests::value_type{{at + 1000, 650}, {at + 20000, 300}}));
}

// A record read once has gone from the read-ahead: reading it again asks
// the source, as does a record nobody expected.
TEST_F(ReadAhead, OtherReadsGoToTheSource)
{
   const uint64_t at = kPadding + 4000;
   fReader->expect({{at, 100}});
   ExpectRead(at, 100);
   ExpectRead(at, 100);
   ExpectRead(at + 20, 10);
   EXPECT_EQ(*fRequests, (Requests{{{at, 100}}, {{at, 100}}, {{at + 20, 10}}}));
}

// Records of a damaged file may overlap: each still gets its own bytes.
TEST_F(ReadAhead, OverlappingRecordsEachGetTheirOwnBytes)
{
   const uint64_t at = kPadding;
   fReader->expect({{at + 2000, 1000}, {at + 2500, 1000}, {at + 2600, 100}});
   ExpectRead(at + 2000, 1000);
   ExpectRead(at + 2500, 1000);
   ExpectRead(at + 2600, 100);
   EXPECT_EQ(*fRequests, (Requests{{{at + 2000, 1500}}}));
}

// A request holds records up to the read-ahead size; the next record past
// them starts the next request.
TEST_F(ReadAhead, ARequestHoldsAtMostTheReadAheadSize)
{
   constexpr size_t kRecord = 1 << 20;
   std::vector<std::pair<uint64_t, size_t>> records;
   for (uint64_t i = 0; i < 40; ++i) records.emplace_back((1 << 20) + i * 2 * kRecord, kRecord);
   fReader->expect(records);
   for (const auto& [offset, n] : records) ExpectRead(offset, n);
   const size_t perRequest = rootio::FileReader::kReadAheadBytes / kRecord;
   ASSERT_EQ(fRequests->size(), 2u);
   EXPECT_EQ(fRequests->at(0).size(), perRequest);
   EXPECT_EQ(fRequests->at(1).size(), records.size() - perRequest);
   EXPECT_EQ(fRequests->at(1).front(), records[perRequest]);
}

// A file written by rootio of trees of a branch each: 300 KB of values that
// do not compress in the first, then trees empty; the bytes, its path gone.
std::vector<uint8_t> WrittenFile(int trees)
{
   const std::string path = testing::TempDir() + "read-ahead-" + std::to_string(::getpid()) + ".root";
   {
      TFile file(path.c_str(), "RECREATE");
      std::mt19937_64 random(7);
      uint64_t x = 0;
      for (int t = 0; t < trees; ++t) {
         auto* tree = new TTree(("t" + std::to_string(t)).c_str(), "t");
         tree->Branch("x", &x, "x/l");
         for (int i = 0; t == 0 && i < 40000; ++i) {
            x = random();
            tree->Fill();
         }
         tree->Write();
      }
      file.Close();
   }
   std::vector<uint8_t> bytes = ReadBytes(path);
   std::remove(path.c_str());
   return bytes;
}

// Opening a remote file whose source brought nothing as it opened: one
// request for the whole of a file of at most VEXIL_NET_WHOLE_FILE_BYTES,
// else one for its start and its end, and a second for the rest of the end
// when the key list and class layouts reach further back. One whose source
// brought the file's start: nothing more for the whole file, else one
// request for its end wherever the key list lies, and for what a short start
// left out. After opening, the key list and class layouts (and the tree, of
// one tree) ask for nothing more.
TEST(RemoteOpening, ReadsASmallFileWholeAndALargeOnesStartAndEnd)
{
   const std::vector<uint8_t> wide = WrittenFile(1);
   const std::vector<uint8_t> manyKeys = WrittenFile(3000);
   constexpr uint64_t kHead = 16 << 10, kTail = 128 << 10;
   // From a little before the first of the key list and class layouts.
   const auto restOfTail = [](const std::vector<uint8_t>& file) {
      const rootio::FileReader reader(std::make_unique<MemorySource>(file, file.size()));
      return std::min(reader.topDirectory().seekKeys, reader.header().seekInfo) - (64 << 10);
   };
   const uint64_t size = wide.size(), many = manyKeys.size();
   ASSERT_GT(size, 300000u);
   ASSERT_GT(restOfTail(wide), size - kTail) << "the tail should hold the key list and class layouts";
   ASSERT_LT(restOfTail(manyKeys), many - kTail) << "the key list should reach beyond the tail";
   const Requests startAndEnd = {{{0, kHead}, {size - kTail, kTail}}};
   struct Case {
      std::string setting; // empty: the default, 1 MiB
      const std::vector<uint8_t>& file;
      uint64_t brought; // by the source as it opened
      Requests opening;
   };
   const Case cases[] = {
      {"", wide, 0, {{{0, size}}}},
      {std::to_string(size), wide, 0, {{{0, size}}}},
      {std::to_string(size - 1), wide, 0, startAndEnd},
      {"0", wide, 0, startAndEnd},
      {"",
       manyKeys,
       0,
       {{{0, kHead}, {many - kTail, kTail}}, {{restOfTail(manyKeys), many - kTail - restOfTail(manyKeys)}}}},
      {"", wide, 1 << 20, {}},
      {"", wide, kHead, {{{kHead, size - kHead}}}},
      {"0", wide, kHead, {{{size - kTail, kTail}}}},
      {"0", manyKeys, kHead, {{{restOfTail(manyKeys), many - restOfTail(manyKeys)}}}},
      {"0", wide, 4096, {{{4096, kHead - 4096}, {size - kTail, kTail}}}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE("VEXIL_NET_WHOLE_FILE_BYTES=" + c.setting + ", " + std::to_string(c.file.size()) + " bytes, " +
                   std::to_string(c.brought) + " brought");
      if (c.setting.empty())
         unsetenv("VEXIL_NET_WHOLE_FILE_BYTES");
      else
         setenv("VEXIL_NET_WHOLE_FILE_BYTES", c.setting.c_str(), 1);
      const rootio::FileReader local(std::make_unique<MemorySource>(c.file, c.file.size()));
      auto source = std::make_unique<MemorySource>(c.file, c.file.size(), c.brought);
      const auto requests = source->requests;
      const rootio::FileReader reader(std::move(source));
      EXPECT_EQ(*requests, c.opening);
      ASSERT_EQ(reader.keys().size(), local.keys().size());
      std::vector<uint8_t> payload, expected;
      reader.readRecord(reader.header().seekInfo, static_cast<uint64_t>(reader.header().nbytesInfo), payload);
      local.readRecord(local.header().seekInfo, static_cast<uint64_t>(local.header().nbytesInfo), expected);
      EXPECT_EQ(payload, expected);
      if (reader.keys().size() == 1) {
         reader.readObject(reader.keys()[0], payload);
         local.readObject(local.keys()[0], expected);
         EXPECT_EQ(payload, expected);
      }
      EXPECT_EQ(requests->size(), c.opening.size()) << "reading the class layouts or the tree asked again";
   }
   unsetenv("VEXIL_NET_WHOLE_FILE_BYTES");
}

// The bytes opening keeps serve the records expected within them, and a
// read-ahead never asks for them again.
TEST_F(ReadAhead, KeptBytesServeExpectedRecords)
{
   fReader->expect({{1000, 100}, {kPadding, 100}});
   EXPECT_TRUE(fReader->expects(1000, 100));
   ExpectRead(1000, 100);
   ExpectRead(1000, 100);
   EXPECT_TRUE(fRequests->empty());
   ExpectRead(kPadding, 100);
   EXPECT_EQ(*fRequests, (Requests{{{kPadding, 100}}}));
}

// Sorted ranges merged into the spans asked for: neighbours within the gap
// share one, and so do ranges that overlap or lie inside another.
TEST(Coalesce, MergesNeighboursWithinTheGapAndOverlaps)
{
   using Ranges = std::vector<std::pair<uint64_t, size_t>>;
   struct Case {
      Ranges ranges;
      uint64_t gap;
      Ranges spans;
   };
   const Case cases[] = {
      {{}, 512, {}},
      {{{0, 10}}, 512, {{0, 10}}},
      {{{0, 10}, {10, 5}}, 0, {{0, 15}}},
      {{{0, 10}, {11, 5}}, 0, {{0, 10}, {11, 5}}},
      {{{0, 10}, {522, 5}}, 512, {{0, 527}}},
      {{{0, 10}, {523, 5}}, 512, {{0, 10}, {523, 5}}},
      {{{100, 50}, {120, 10}, {140, 100}}, 0, {{100, 140}}},
      {{{100, 50}, {120, 10}}, 0, {{100, 50}}},
   };
   for (const Case& c : cases) {
      Ranges spans;
      for (const rootio::ByteRange& r : rootio::coalesce(c.ranges, c.gap)) spans.emplace_back(r.offset, r.size);
      EXPECT_EQ(spans, c.spans) << c.ranges.size() << " ranges, gap " << c.gap;
   }
}

TEST(ReadAheadLocal, ALocalFileIsReadWhereItsRecordsLie)
{
   rootio::FileReader reader(kChainFile);
   const uint64_t before = reader.source().readCalls;
   reader.expect({{1000, 100}, {1100, 100}});
   EXPECT_FALSE(reader.expects(1000, 100));
   std::vector<uint8_t> got;
   reader.readRaw(1100, 100, got);
   EXPECT_EQ(reader.source().readCalls, before + 1);
   const std::vector<uint8_t> file = ReadBytes(kChainFile);
   EXPECT_EQ(got, std::vector<uint8_t>(file.begin() + 1100, file.begin() + 1200));
}

} // namespace
