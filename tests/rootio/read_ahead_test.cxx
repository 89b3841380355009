// The file layer's read-ahead for remote sources: what it asks the source
// for, and that every record comes back with its own bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "file/ByteSource.h"
#include "file/FileReader.h"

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

// A remote file in memory: a real ROOT file, padded to size, that keeps a
// log of the requests it answers.
class MemorySource : public rootio::ByteSource {
public:
   MemorySource(std::vector<uint8_t> file, uint64_t size) : fFile(std::move(file)), fSize(size) {}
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
   uint8_t At(uint64_t offset) const { return offset < fFile.size() ? fFile[offset] : Filler(offset); }

   // Shared with the test, which keeps it after the reader owns the source.
   std::shared_ptr<std::vector<std::vector<std::pair<uint64_t, size_t>>>> requests =
      std::make_shared<std::vector<std::vector<std::pair<uint64_t, size_t>>>>();

private:
   std::vector<uint8_t> fFile;
   uint64_t fSize;
   std::string fName = "memory://chain";
};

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
   using Requests = std::vector<std::vector<std::pair<uint64_t, size_t>>>;
   MemorySource* fSource = nullptr;
   std::shared_ptr<Requests> fRequests;
   std::unique_ptr<rootio::FileReader> fReader;
};

TEST_F(ReadAhead, ExpectedRecordsComeInOneRequestNeighboursAsOneRange)
{
   // Two side by side, one a small gap behind, one far off.
   fReader->expect({{1000, 100}, {1100, 50}, {1450, 200}, {20000, 300}});
   ExpectRead(1000, 100);
   ExpectRead(1100, 50);
   ExpectRead(1450, 200);
   ExpectRead(20000, 300);
   ASSERT_EQ(fRequests->size(), 1u);
   EXPECT_EQ(fRequests->at(0), (Requests::value_type{{1000, 650}, {20000, 300}}));
}

// A record read once has gone from the read-ahead: reading it again asks
// the source, as does a record nobody expected.
TEST_F(ReadAhead, OtherReadsGoToTheSource)
{
   fReader->expect({{4000, 100}});
   ExpectRead(4000, 100);
   ExpectRead(4000, 100);
   ExpectRead(4020, 10);
   EXPECT_EQ(*fRequests, (Requests{{{4000, 100}}, {{4000, 100}}, {{4020, 10}}}));
}

// Records of a damaged file may overlap: each still gets its own bytes.
TEST_F(ReadAhead, OverlappingRecordsEachGetTheirOwnBytes)
{
   fReader->expect({{2000, 1000}, {2500, 1000}, {2600, 100}});
   ExpectRead(2000, 1000);
   ExpectRead(2500, 1000);
   ExpectRead(2600, 100);
   EXPECT_EQ(*fRequests, (Requests{{{2000, 1500}}}));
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
