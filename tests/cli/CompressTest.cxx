// vexil-dump --compress: every output kind, in one-file, --all and batch
// modes, gets the document it would get plain, compressed (gzip as one
// member); the batch's record holds each document's encoding, size and the
// checksum of its plain bytes; a rerun skips only what is in the encoding
// asked for; --validate holds the documents against the record.
#include <sys/stat.h>
#include <xxhash.h>

#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "ChainWriter.h"
#include "CliTest.h"
#include "SmallEvent.h"
#include "TFile.h"
#include "TTree.h"
#include "output/DocumentEncoding.h"

namespace clitest {
namespace {

using vexildump::Encoding;

// An event whose truth document (about 3 MB) takes several compressed pieces.
const std::string& LargeEvent()
{
   static const std::string path = [] {
      const fs::path file = fs::temp_directory_path() / ("vexil-compress-event-" + std::to_string(getpid()) + ".root");
      TFile out(file.c_str(), "RECREATE");
      chainwriter::WriteRunTree({7, 8, 9, 0});
      TTree* points = new TTree(vexil::chain::points::kTrueTree, vexil::chain::points::kTrueTree);
      chainwriter::PointRow row;
      row.AddBranches(points);
      for (long long i = 0; i < 80000; ++i) {
         row.x = static_cast<double>(i * 7919 % 25600) / 10.0;
         row.y = static_cast<double>(i * 104729 % 23300) / 10.0 - 1165;
         row.z = static_cast<double>(i) * 0.05;
         row.q = static_cast<double>(i % 3000);
         row.cluster_id = static_cast<int>(i / 40);
         points->Fill();
      }
      out.Write();
      out.Close();
      return file.string();
   }();
   return path;
}

struct RemoveLargeEvent : testing::Environment {
   void TearDown() override
   {
      std::error_code ec;
      fs::remove(fs::temp_directory_path() / ("vexil-compress-event-" + std::to_string(getpid()) + ".root"), ec);
   }
};
const testing::Environment* const kRemoveLargeEvent = testing::AddGlobalTestEnvironment(new RemoveLargeEvent);

class Compressed : public CliTest, public testing::WithParamInterface<Encoding> {
protected:
   std::string Name() const { return vexildump::EncodingName(GetParam()); }
   std::string Suffix() const { return ".json" + vexildump::EncodingSuffix(GetParam()); }
   // The document a file holds once decompressed; fails the test unless it is of this encoding.
   std::string Decoded(const fs::path& path)
   {
      std::string plain, error;
      Encoding found = Encoding::kIdentity;
      EXPECT_TRUE(vexildump::ReadDocumentFile(path.string(), plain, found, error)) << path << ": " << error;
      EXPECT_EQ(found, GetParam()) << path;
      return plain;
   }
   std::string DecodedText(const std::string& data)
   {
      const fs::path path = Path("received");
      std::ofstream(path, std::ios::binary) << data;
      return Decoded(path);
   }
};

TEST_P(Compressed, EveryOutputKindTakesTheDocumentItWouldTakePlain)
{
   ASSERT_EQ(Dump({"-d", "truth", LargeEvent(), "-o", Path("plain.json").string()}).status, 0);
   const std::string plain = ReadFile(Path("plain.json"));
   ASSERT_GT(plain.size(), 2u << 20);

   const Outcome created =
      Dump({"-d", "truth", LargeEvent(), "-o", Path("new" + Suffix()).string(), "--compress", Name()});
   EXPECT_EQ(created.status, 0) << created.err;
   EXPECT_TRUE(Decoded(Path("new" + Suffix())) == plain);
   EXPECT_LT(fs::file_size(Path("new" + Suffix())), plain.size() / 2);

   const fs::path old = Path("old" + Suffix());
   std::ofstream(old) << "an older document\n";
   fs::permissions(old, static_cast<fs::perms>(0640));
   EXPECT_EQ(Dump({"-d", "truth", LargeEvent(), "-o", old.string(), "--compress", Name()}).status, 0);
   EXPECT_TRUE(Decoded(old) == plain);
   struct stat status {};
   ASSERT_EQ(stat(old.c_str(), &status), 0);
   EXPECT_EQ(status.st_mode & 07777, 0640u);

   const fs::path fifo = Path("pipe");
   ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
   std::string received;
   std::thread reader([&] { received = ReadFile(fifo); });
   const Outcome piped = Dump({"-d", "truth", LargeEvent(), "-o", fifo.string(), "--compress", Name()});
   reader.join();
   EXPECT_EQ(piped.status, 0) << piped.err;
   EXPECT_TRUE(DecodedText(received) == plain);

   const Outcome standardOutput = Dump({"-d", "truth", LargeEvent(), "--compress", Name()});
   EXPECT_EQ(standardOutput.status, 0) << standardOutput.err;
   EXPECT_TRUE(DecodedText(standardOutput.out) == plain);

   EXPECT_EQ(FilesIn(fDir),
             (std::set<std::string>{"plain.json", "new" + Suffix(), "old" + Suffix(), "pipe", "received"}));
}

TEST_P(Compressed, AllAndBatchWriteEveryDocumentCompressedAndRecordIt)
{
   ASSERT_EQ(Dump({"--all", VEXIL_EXAMPLE_FILE, "-o", Path("plain").string()}).status, 0);
   const Outcome all = Dump({"--all", VEXIL_EXAMPLE_FILE, "-o", Path("all").string(), "--compress", Name()});
   ASSERT_EQ(all.status, 0) << all.err;
   ASSERT_EQ(DocumentsIn(Path("plain")).size(), 9u);
   std::set<std::string> compressedNames;
   for (const std::string& name : DocumentsIn(Path("plain"))) {
      compressedNames.insert(name + vexildump::EncodingSuffix(GetParam()));
      EXPECT_TRUE(Decoded(Path("all") / (name + vexildump::EncodingSuffix(GetParam()))) ==
                  ReadFile(Path("plain") / name))
         << name;
   }
   EXPECT_EQ(DocumentsIn(Path("all")), compressedNames);
   EXPECT_EQ(Dump({"--validate", Path("all").string()}).status, 0);

   fs::create_directories(Path("in"));
   fs::copy_file(VEXIL_EXAMPLE_FILE, Path("in/a.root"));
   WriteSmallEvent(Path("in/b.root").string(), 12);
   const Outcome batch = Dump({"--all", Path("in/a.root").string(), Path("in/b.root").string(), "-o",
                               Path("batch").string(), "-j", "2", "--compress", Name(), "--compress-level", "2"});
   ASSERT_EQ(batch.status, 0) << batch.err;
   EXPECT_EQ(DocumentsIn(Path("batch/a")), compressedNames);
   const nlohmann::json record = nlohmann::json::parse(ReadFile(Path("batch/index.json")));
   EXPECT_EQ(record.at("schema_version"), 1);
   std::size_t documents = 0;
   for (const auto& event : record.at("events"))
      for (const auto& document : event.at("documents")) {
         ++documents;
         const fs::path file = Path("batch") / document.at("file").get<std::string>();
         const std::string decoded = Decoded(file);
         EXPECT_EQ(document.at("encoding"), Name());
         EXPECT_EQ(document.at("bytes"), fs::file_size(file));
         EXPECT_EQ(document.at("plain_bytes"), decoded.size());
         char hex[17];
         std::snprintf(hex, sizeof hex, "%016llx",
                       static_cast<unsigned long long>(XXH3_64bits(decoded.data(), decoded.size())));
         EXPECT_EQ(document.at("plain_xxh3"), hex) << file;
      }
   EXPECT_EQ(documents, 9u + 2u); // the small event has T_true and T_rec
   EXPECT_TRUE(Decoded(Path("batch/a/vtx" + Suffix())) == ReadFile(Path("plain/vtx.json")));
   const Outcome valid = Dump({"--validate", Path("batch").string()});
   EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
}

TEST_P(Compressed, ARerunSkipsOnlyEventsInTheEncodingAskedFor)
{
   fs::create_directories(Path("in"));
   WriteSmallEvent(Path("in/a.root").string(), 3);
   WriteSmallEvent(Path("in/b.root").string(), 4);
   const std::vector<std::string> batch = {"--all", Path("in/a.root").string(), Path("in/b.root").string(), "-o",
                                           Path("out").string()};
   auto run = [&](const std::vector<std::string>& more) {
      std::vector<std::string> args = batch;
      args.insert(args.end(), more.begin(), more.end());
      return Dump(args);
   };
   ASSERT_EQ(run({"--compress", Name()}).status, 0);
   EXPECT_NE(run({"--compress", Name()}).err.find("2 already converted, 0 to convert"), std::string::npos);
   const Outcome plain = run({});
   EXPECT_NE(plain.err.find("2 inputs, 2 to convert"), std::string::npos) << plain.err;
   EXPECT_EQ(DocumentsIn(Path("out/a")), (std::set<std::string>{"truth.json", "rec_simple.json"}));
   EXPECT_NE(run({}).err.find("2 already converted"), std::string::npos);
   const Outcome again = run({"--compress", Name()});
   EXPECT_NE(again.err.find("2 to convert"), std::string::npos) << again.err;
   EXPECT_EQ(DocumentsIn(Path("out/a")), (std::set<std::string>{"truth" + Suffix(), "rec_simple" + Suffix()}));
}

INSTANTIATE_TEST_SUITE_P(Encodings, Compressed, testing::Values(Encoding::kGzip, Encoding::kZstd),
                         [](const testing::TestParamInfo<Encoding>& info) {
                            return vexildump::EncodingName(info.param);
                         });

class Record : public CliTest {};

TEST_F(Record, ValidateFindsADocumentThatIsNotWhatTheBatchWrote)
{
   fs::create_directories(Path("in"));
   WriteSmallEvent(Path("in/a.root").string(), 3);
   WriteSmallEvent(Path("in/b.root").string(), 4);
   ASSERT_EQ(Dump({"--all", Path("in/a.root").string(), Path("in/b.root").string(), "-o", Path("out").string()}).status,
             0);
   ASSERT_EQ(Dump({"--all", Path("in/b.root").string(), "-o", Path("gz").string(), "--compress", "gzip"}).status, 0);
   // The same length, one digit changed: still a valid document, but not the one written.
   std::string truth = ReadFile(Path("out/a/truth.json"));
   const std::size_t digit = truth.find("\"x\":[") + 5;
   truth[digit] = truth[digit] == '1' ? '2' : '1';
   std::ofstream(Path("out/a/truth.json"), std::ios::binary) << truth;
   // A compressed document under a plain document's name.
   fs::copy_file(Path("gz/rec_simple.json.gz"), Path("out/b/rec_simple.json"), fs::copy_options::overwrite_existing);

   const Outcome checked = Dump({"--validate", Path("out").string()});
   EXPECT_EQ(checked.status, 1);
   EXPECT_NE(checked.out.find(Path("out/a/truth.json").string() + ": the file: holds other bytes than the batch wrote"),
             std::string::npos)
      << checked.out;
   EXPECT_NE(checked.out.find(Path("out/b/rec_simple.json").string() +
                              ": the file: is named as identity but holds gzip"),
             std::string::npos)
      << checked.out;
   EXPECT_NE(checked.err.find("2 of 5 documents have faults"), std::string::npos) << checked.err;
}

TEST_F(Record, CompressionOptionsAreCheckedBeforeAnythingIsWritten)
{
   for (const std::vector<std::string>& args :
        {std::vector<std::string>{"-d", "vtx", kChainFile, "--compress", "bzip2"},
         {"-d", "vtx", kChainFile, "--compress-level", "3"},
         {"-d", "vtx", kChainFile, "--compress", "gzip", "--compress-level", "10"},
         {"-d", "vtx", kChainFile, "--compress", "zstd", "--compress-level", "0x"},
         {"--list", kChainFile, "--compress", "gzip"},
         {"--validate", kChainFile, "--compress", "gzip"}}) {
      std::vector<std::string> withOutput = args;
      if (args[0] == "-d") withOutput.insert(withOutput.end(), {"-o", Path("vtx.json").string()});
      const Outcome run = Dump(withOutput);
      EXPECT_EQ(run.status, 2) << args[3] << run.err;
      EXPECT_FALSE(fs::exists(Path("vtx.json")));
   }
}

} // namespace
} // namespace clitest
