// The summary of each event that --all records (each document's SHA-256 and
// content counts, the thumbnail) in index.json, the shards' parts and their
// merge, and the one-file summary.json: the checksums against sha256sum,
// the counts against the documents parsed and counted here.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ChainWriter.h"
#include "CliTest.h"
#include "DocumentCounting.h"
#include "Documents.h"
#include "SmallEvent.h"
#include "TFile.h"
#include "TTree.h"

namespace clitest {
namespace {

using nlohmann::json;

class Summary : public CliTest {
protected:
   // An event with vertices and run numbers but no space points.
   fs::path VerticesOnly(const std::string& name)
   {
      const fs::path path = Path(name);
      TFile file(path.c_str(), "RECREATE");
      chainwriter::WriteRunTree({7, 2, 31, 0});
      TTree* tree = chainwriter::NewTree(vexil::chain::vertex::kTree);
      chainwriter::VertexRow row;
      row.AddBranches(tree);
      for (int i = 0; i < 3; ++i) {
         row.x = i;
         tree->Fill();
      }
      file.Write();
      file.Close();
      return path;
   }
};

// What sha256sum says of the file.
std::string Sha256Sum(const fs::path& file)
{
   const std::string command = "sha256sum '" + file.string() + "'";
   FILE* pipe = popen(command.c_str(), "r");
   if (!pipe) return "";
   char digest[65] = {};
   const std::size_t got = fread(digest, 1, 64, pipe);
   pclose(pipe);
   return std::string(digest, got);
}

// The counts of a document file, as this test reads them from its JSON.
json CountsOfDocument(const fs::path& file)
{
   const std::string name = file.filename().string();
   const vexil::Document* made = vexil::FindDocument(name.substr(0, name.find('.')));
   if (!made) return nullptr;
   return documentcounting::CountsOf(vexil::IsSpacePoints(*made) ? "spacepoints" : made->name,
                                     json::parse(ReadFile(file)));
}

// Every document and thumbnail of a record's event, checked against its file in folder.
void ExpectSummaryOfFiles(const json& event, const fs::path& folder)
{
   SCOPED_TRACE(event["name"].get<std::string>());
   for (const json& document : event["documents"]) {
      const fs::path file = folder / document["file"].get<std::string>();
      SCOPED_TRACE(file.string());
      EXPECT_EQ(document["sha256"], Sha256Sum(file));
      EXPECT_EQ(document["bytes"], fs::file_size(file));
      const json counted = CountsOfDocument(file);
      const json& counts = document["counts"];
      for (const auto& [key, value] : counted.items()) {
         if (key == "pe") {
            // Written with two decimals, summed from the values before.
            EXPECT_NEAR(counts[key].get<double>(), value.get<double>(), documentcounting::PeTolerance(counted));
         } else if (key == "charge") {
            // Absent only where the tree has no charge; these fixtures all have it.
            EXPECT_EQ(counts.value(key, -1.0), value.get<double>());
         } else {
            EXPECT_EQ(counts[key], value) << key;
         }
      }
      EXPECT_EQ(counts.size(), counted.size()) << counts;
   }
   if (event.contains("thumbnail")) {
      const fs::path file = folder / event["thumbnail"]["file"].get<std::string>();
      EXPECT_EQ(event["thumbnail"]["sha256"], Sha256Sum(file));
      EXPECT_EQ(event["thumbnail"]["bytes"], fs::file_size(file));
   }
}

std::map<std::string, json> EventsByName(const json& manifest)
{
   std::map<std::string, json> events;
   for (const json& event : manifest["events"]) events[event["name"].get<std::string>()] = event;
   return events;
}

TEST_F(Summary, OneFileAllSummarisesTheReferenceDocumentsAndDrawsTheThumbnail)
{
   const Outcome run = Dump({"--all", kChainFile, "-o", Path("one").string(), "--thumbnails"});
   ASSERT_EQ(run.status, 0) << run.err;
   const json summary = json::parse(ReadFile(Path("one/summary.json")));
   ASSERT_EQ(summary["events"].size(), 1u);
   const json& event = summary["events"][0];
   EXPECT_EQ(event["status"], "converted");
   EXPECT_EQ(event["runNo"], 12345);
   // The counts against the shared reference documents, which the files are byte for byte.
   ASSERT_EQ(event["documents"].size(), kReferenceOf.size());
   for (const json& document : event["documents"]) {
      const std::string name = document["file"].get<std::string>();
      ASSERT_EQ(ReadFile(Path("one") / name), ReadFile(kChainDocuments + kReferenceOf.at(name))) << name;
   }
   ExpectSummaryOfFiles(event, Path("one"));
   EXPECT_EQ(event["thumbnail"]["file"], "thumbnail.png");
   // (The chain event's own op.json names clusters its cluster.json lacks: the record alone is checked.)
   const Outcome valid = Dump({"--validate", Path("one/summary.json").string()});
   EXPECT_EQ(valid.status, 0) << valid.err;

   // Without thumbnails the earlier one goes, and the summary names none.
   const Outcome plain = Dump({"--all", kChainFile, "-o", Path("one").string()});
   ASSERT_EQ(plain.status, 0) << plain.err;
   EXPECT_FALSE(fs::exists(Path("one/thumbnail.png")));
   EXPECT_FALSE(json::parse(ReadFile(Path("one/summary.json")))["events"][0].contains("thumbnail"));
}

TEST_F(Summary, ABatchRecordsEveryEventsSummaryAndTheMergeOfItsShardsKeepsIt)
{
   fs::create_directories(Path("in"));
   fs::copy_file(kChainFile, Path("in/chain.root"));
   WriteSmallEvent(Path("in/small.root").string(), 5);
   VerticesOnly("in/vertices.root");
   const std::vector<std::string> inputs = {Path("in/chain.root").string(), Path("in/small.root").string(),
                                            Path("in/vertices.root").string()};
   const auto batch = [&](const std::string& folder, std::vector<std::string> more) {
      std::vector<std::string> args = {"--all"};
      args.insert(args.end(), inputs.begin(), inputs.end());
      args.insert(args.end(), {"-o", Path(folder).string(), "-j", "2", "-q", "--thumbnails"});
      args.insert(args.end(), more.begin(), more.end());
      return Dump(args);
   };
   ASSERT_EQ(batch("out", {}).status, 0);
   const std::map<std::string, json> events = EventsByName(json::parse(ReadFile(Path("out/index.json"))));
   ASSERT_EQ(events.size(), 3u);
   for (const auto& [name, event] : events) {
      ExpectSummaryOfFiles(event, Path("out"));
      EXPECT_FALSE(event.contains("skipped")) << name;
   }
   EXPECT_EQ(events.at("chain")["thumbnail"]["file"], "chain/thumbnail.png");
   EXPECT_TRUE(events.at("small").contains("thumbnail"));
   // An event without points has no picture, and is no failure for it.
   EXPECT_EQ(events.at("vertices")["status"], "converted");
   EXPECT_FALSE(events.at("vertices").contains("thumbnail"));
   EXPECT_FALSE(fs::exists(Path("out/vertices/thumbnail.png")));
   const Outcome valid =
      Dump({"--validate", Path("out/index.json").string(), Path("out/small").string(), Path("out/vertices").string()});
   EXPECT_EQ(valid.status, 0) << valid.err;

   // A rerun leaves the complete events as they were and says so in the record; --force converts them.
   ASSERT_EQ(batch("out", {}).status, 0);
   for (const auto& [name, event] : EventsByName(json::parse(ReadFile(Path("out/index.json"))))) {
      EXPECT_EQ(event.value("skipped", false), true) << name;
      EXPECT_EQ(event["documents"], events.at(name)["documents"]) << name;
   }
   ASSERT_EQ(batch("out", {"--force"}).status, 0);
   for (const auto& [name, event] : EventsByName(json::parse(ReadFile(Path("out/index.json")))))
      EXPECT_FALSE(event.contains("skipped")) << name;

   // A batch without thumbnails, run again with them: the events with points are converted again, the other is left.
   const std::vector<std::string> withoutThumbnails = {"--all",   inputs[0], inputs[1],
                                                       inputs[2], "-o",      Path("plain").string(),
                                                       "-q"};
   ASSERT_EQ(Dump(withoutThumbnails).status, 0);
   EXPECT_FALSE(fs::exists(Path("plain/chain/thumbnail.png")));
   ASSERT_EQ(batch("plain", {}).status, 0);
   const std::map<std::string, json> drawnLater = EventsByName(json::parse(ReadFile(Path("plain/index.json"))));
   EXPECT_FALSE(drawnLater.at("chain").contains("skipped"));
   EXPECT_EQ(drawnLater.at("chain")["thumbnail"], events.at("chain")["thumbnail"]);
   EXPECT_EQ(drawnLater.at("vertices").value("skipped", false), true);

   // The shards' parts and their merge record the same summaries.
   ASSERT_EQ(batch("sharded", {"--shard", "0/2"}).status, 0);
   ASSERT_EQ(batch("sharded", {"--shard", "1/2"}).status, 0);
   const Outcome merged = Dump({"--merge-index", Path("sharded").string()});
   ASSERT_EQ(merged.status, 0) << merged.err;
   const std::map<std::string, json> mergedEvents = EventsByName(json::parse(ReadFile(Path("sharded/index.json"))));
   ASSERT_EQ(mergedEvents.size(), events.size());
   for (const auto& [name, event] : mergedEvents) {
      EXPECT_EQ(event["documents"], events.at(name)["documents"]) << name;
      EXPECT_EQ(event.value("thumbnail", json()), events.at(name).value("thumbnail", json())) << name;
   }
   EXPECT_EQ(Dump({"--validate", Path("sharded/index.json").string(), Path("sharded/index.0.json").string(),
                   Path("sharded/index.1.json").string()})
                .status,
             0);

   // A thumbnail gone from the folder fails its event in the merge, as a document would.
   fs::remove(Path("sharded/chain/thumbnail.png"));
   const Outcome lost = Dump({"--merge-index", Path("sharded").string()});
   EXPECT_EQ(lost.status, 1);
   EXPECT_NE(lost.err.find("its thumbnail chain/thumbnail.png is not in the folder"), std::string::npos) << lost.err;
}

// A thumbnail that cannot be written (a folder holds its name; a symlink
// there would be replaced, never followed) fails its event, alone and in a
// batch, and records no summary of it.
TEST_F(Summary, AThumbnailThatCannotBeWrittenFailsItsEvent)
{
   fs::create_directories(Path("one/thumbnail.png"));
   const Outcome alone = Dump({"--all", kChainFile, "-o", Path("one").string(), "--thumbnails"});
   EXPECT_EQ(alone.status, 1);
   EXPECT_NE(alone.err.find("cannot write the thumbnail"), std::string::npos) << alone.err;
   EXPECT_FALSE(fs::exists(Path("one/summary.json")));

   fs::create_directories(Path("out/chain/thumbnail.png"));
   WriteSmallEvent(Path("small.root").string(), 3);
   fs::copy_file(kChainFile, Path("chain.root"));
   const Outcome batch = Dump({"--all", Path("chain.root").string(), Path("small.root").string(), "-o",
                               Path("out").string(), "-q", "--thumbnails"});
   EXPECT_EQ(batch.status, 1);
   const std::map<std::string, json> events = EventsByName(json::parse(ReadFile(Path("out/index.json"))));
   EXPECT_EQ(events.at("chain")["status"], "failed");
   EXPECT_FALSE(events.at("chain").contains("thumbnail"));
   EXPECT_NE(events.at("chain")["error"].get<std::string>().find("thumbnail"), std::string::npos) << events.at("chain");
   EXPECT_EQ(events.at("small")["status"], "converted");
}

} // namespace
} // namespace clitest
