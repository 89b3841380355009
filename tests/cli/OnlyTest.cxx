// --all --only: the chosen documents alone, each as -d writes it; the
// folder's other documents left as they were; the choice recorded, so a
// restart skips what it covers and converts again what it does not.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CliTest.h"
#include "gallery/Gallery.h"

namespace clitest {
namespace {

using nlohmann::json;

// The files of a folder, by name.
std::set<std::string> FilesIn(const fs::path& folder)
{
   // The iterator does not descend, so a subfolder counts as one name: a batch's output lists "a"
   // and "b", not what they hold. A missing folder throws and so fails the test. Being a set, the
   // result compares equal whatever order the file system lists entries in.
   std::set<std::string> names;
   for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
   return names;
}

class Only : public CliTest {
protected:
   // Two copies of the chain file: a batch's two events.
   std::vector<std::string> TwoInputs()
   {
      // Both copies hold the same bytes under different names, so a document made from either can
      // be compared with one made from kChainFile. copy_file throws when its target exists, so a
      // test can call this once in its folder.
      std::vector<std::string> inputs;
      for (const char* name : {"a.root", "b.root"}) {
         fs::copy_file(kChainFile, Path(name));
         inputs.push_back(Path(name).string());
      }
      return inputs;
   }
   // Each of documents in folder holds the bytes -d writes of input.
   void ExpectAsAlone(const std::string& input, const fs::path& folder, const std::vector<std::string>& documents)
   {
      // The comparison files go beside the output folder, not into it, so a later FilesIn of that
      // folder is not disturbed. A second call for the same name, as for a batch's second event,
      // writes the same comparison file again.
      for (const std::string& name : documents) {
         const fs::path alone = Path("alone-" + name + ".json");
         // In this void helper a failed ASSERT leaves only the helper: the remaining documents go
         // unchecked, but the calling test carries on, already marked as failed.
         ASSERT_EQ(Dump({"-d", name, input, "-o", alone.string()}).status, 0);
         EXPECT_EQ(ReadFile(folder / (name + ".json")), ReadFile(alone)) << folder / name;
      }
   }
};

// The order of documents matters: it is compared with the record's "only" array element by
// element, so a case lists them in the order the command records, not the order in which --only
// names them.
struct OnlyCase {
   const char* label;
   const char* only;
   std::vector<std::string> documents; // the files --all writes for it, without .json
   // True runs two inputs, which moves the documents from the output folder itself into one
   // subfolder for each input.
   bool batch;
};
// googletest finds this overload by its parameter's type and prints the label when a case fails,
// instead of the struct's raw bytes.
void PrintTo(const OnlyCase& c, std::ostream* os) { *os << c.label; }

class OnlyChoices : public Only, public testing::WithParamInterface<OnlyCase> {};

TEST_P(OnlyChoices, TheFolderHoldsExactlyTheAskedDocumentsAsEachIsAlone)
{
   const OnlyCase& c = GetParam();
   const fs::path out = Path("out");
   std::vector<std::string> args{"--all", "-o", out.string(), "--only", c.only, "-q"};
   const std::vector<std::string> inputs = c.batch ? TwoInputs() : std::vector<std::string>{kChainFile};
   args.insert(args.end(), inputs.begin(), inputs.end());
   const Outcome run = Dump(args);
   ASSERT_EQ(run.status, 0) << run.err;

   // This set is what a folder of documents must hold exactly, so one document too many fails the
   // case as surely as one missing.
   std::set<std::string> expected;
   for (const std::string& name : c.documents) expected.insert(name + ".json");
   std::vector<fs::path> folders{out};
   if (c.batch) {
      // A batch's top folder holds no documents: it has one subfolder for each input, named
      // without ".root", and the batch's own records. The lock file is expected to remain after
      // the run.
      std::set<std::string> records{"a", "b", "index.json", "index.html", ".vexil-dump.lock"};
      // The viewer is expected only when the library's template has content, so the test holds for
      // both kinds of build.
      if (!vexildump::ViewerTemplate().empty()) records.insert("viewer.html");
      EXPECT_EQ(FilesIn(out), records);
      folders = {out / "a", out / "b"};
   } else {
      // One input has its record beside its documents, so the record joins the expected names; a
      // batch keeps its index one level up.
      expected.insert("summary.json");
   }
   for (const fs::path& folder : folders) {
      EXPECT_EQ(FilesIn(folder), expected) << folder;
      ExpectAsAlone(kChainFile, folder, c.documents);
   }
   // The record names what was asked, under the names of the files.
   const json record = json::parse(ReadFile(c.batch ? out / "index.json" : out / "summary.json"));
   for (const json& event : record.at("events")) {
      // For "vtx,charge,rec_charge_blob,true" this must be ["truth","rec_charge_blob","vtx"]:
      // aliases resolved, the repeat dropped and the order changed. With at(), a missing key
      // throws instead of passing unnoticed.
      EXPECT_EQ(event.at("only"), json(c.documents)) << event;
      EXPECT_EQ(event.at("documents").size(), c.documents.size()) << event;
   }
   const Outcome valid = Dump({"--validate", out.string()});
   EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
}

// In the second case, charge and rec_charge_blob name one document and true means truth, so four
// words give three files. The batch case asks for op first but records rec_simple first.
INSTANTIATE_TEST_SUITE_P(Cases, OnlyChoices,
                         testing::Values(OnlyCase{"OneDocument", "vtx", {"vtx"}, false},
                                         OnlyCase{"AliasesAndRepeatsInTheCatalogueOrder",
                                                  "vtx,charge,rec_charge_blob,true",
                                                  {"truth", "rec_charge_blob", "vtx"},
                                                  false},
                                         OnlyCase{"DeblobIsTheCellFile", "deblob", {"rec_charge_cell"}, false},
                                         OnlyCase{"BatchOfTwo", "op,simple,mc", {"rec_simple", "op", "mc"}, true},
                                         OnlyCase{"BatchOfTwoSpacePointsOnly", "cluster", {"cluster"}, true}),
                         [](const testing::TestParamInfo<OnlyCase>& info) { return std::string(info.param.label); });

// The message is searched for as a part of standard error, so the text around it may change
// without failing the case.
struct Refusal {
   const char* label;
   std::vector<std::string> args; // after the input and -o
   const char* message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.label; }

class OnlyRefusals : public Only, public testing::WithParamInterface<Refusal> {};

// Status 2 sets a wrong command line apart from a run that failed, which other tests expect as 1.
// The output folder must not even exist, so the refusal has to come before it is created.
TEST_P(OnlyRefusals, AreUsageErrorsThatWriteNothing)
{
   const fs::path out = Path("out");
   std::vector<std::string> args{kChainFile, "-o", out.string()};
   args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
   const Outcome run = Dump(args);
   EXPECT_EQ(run.status, 2) << run.err;
   EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
   EXPECT_FALSE(fs::exists(out));
}

// One unknown name refuses the whole list although vtx is known, and a lone comma counts as no
// name at all. The last case shows that -d does not stand in for --all.
INSTANTIATE_TEST_SUITE_P(
   Cases, OnlyRefusals,
   testing::Values(
      Refusal{"UnknownName", {"--all", "--only", "vtx,vertices"}, "no document vertices; the documents: truth, true,"},
      Refusal{"NoName", {"--all", "--only", ","}, "names no document"},
      Refusal{"WithoutAll", {"--only", "vtx"}, "--only requires --all"},
      Refusal{"WithOneDocument", {"-d", "vtx", "--only", "vtx"}, "--only requires --all"}),
   [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

TEST_F(Only, TheOtherDocumentsOfAnEarlierRunStay)
{
   const fs::path out = Path("out");
   ASSERT_EQ(Dump({"--all", kChainFile, "-o", out.string(), "-q", "--thumbnails"}).status, 0);
   const std::string earlierTruth = ReadFile(out / "truth.json");
   // The times are kept as well as the bytes: converting the same input again gives the same text,
   // so only the time tells a file left alone from one rewritten.
   const auto earlierTime = fs::last_write_time(out / "truth.json");
   const auto earlierVtx = fs::last_write_time(out / "vtx.json");
   const std::set<std::string> everything = FilesIn(out);

   const Outcome run = Dump({"--all", kChainFile, "-o", out.string(), "--only", "vtx,rec_charge_blob", "--thumbnails"});
   ASSERT_EQ(run.status, 0) << run.err;
   // This run goes without -q, unlike the first, and must report no removal; the unchanged list of
   // names then confirms it.
   EXPECT_EQ(run.err.find("removed"), std::string::npos) << run.err;
   EXPECT_EQ(FilesIn(out), everything);
   EXPECT_EQ(ReadFile(out / "truth.json"), earlierTruth);
   EXPECT_EQ(fs::last_write_time(out / "truth.json"), earlierTime);
   EXPECT_NE(fs::last_write_time(out / "vtx.json"), earlierVtx) << "vtx.json was not written again";
   ExpectAsAlone(kChainFile, out, {"vtx", "rec_charge_blob"});
   const json summary = json::parse(ReadFile(out / "summary.json"));
   EXPECT_EQ(summary["events"][0]["only"], json({"rec_charge_blob", "vtx"}));
   EXPECT_TRUE(summary["events"][0].contains("thumbnail"));

   // Compressed, the asked documents of the other encoding go; the rest stay.
   ASSERT_EQ(Dump({"--all", kChainFile, "-o", out.string(), "--only", "vtx", "--compress", "gzip", "-q"}).status, 0);
   // Only vtx is asked for, so vtx.json gives way to vtx.json.gz, while rec_charge_blob.json,
   // chosen in the run before but not in this one, keeps its uncompressed file.
   EXPECT_FALSE(fs::exists(out / "vtx.json"));
   EXPECT_TRUE(fs::exists(out / "vtx.json.gz"));
   EXPECT_EQ(ReadFile(out / "truth.json"), earlierTruth);
   EXPECT_TRUE(fs::exists(out / "rec_charge_blob.json"));
}

TEST_F(Only, ARestartSkipsWhatTheRecordCoversAndConvertsAgainWhenMoreIsAsked)
{
   const std::vector<std::string> inputs = TwoInputs();
   const fs::path out = Path("out");
   // The lambda returns standard error, where the plan is stated. It checks with EXPECT because
   // ASSERT returns without a value and so does not compile in a function that returns one.
   auto batch = [&](std::vector<std::string> extra) {
      std::vector<std::string> args{"--all", "-o", out.string(), inputs[0], inputs[1], "-j", "2"};
      args.insert(args.end(), extra.begin(), extra.end());
      const Outcome run = Dump(args);
      EXPECT_EQ(run.status, 0) << run.err;
      return run.err;
   };
   struct Step {
      std::vector<std::string> options;
      const char* plan;
   };
   // The steps share one folder and their order matters, as each plan depends on the record left
   // before it. Steps 2 and 3 ask for no more than vtx and mc, so both inputs are skipped;
   // deadarea in step 4 is new, so both are converted. Step 7 is skipped because step 6 did not
   // narrow the full record. Step 8 asks for a covered name in another encoding, which converts
   // again.
   const Step steps[] = {
      {{"--only", "vtx,mc"}, "2 inputs, 2 to convert"},
      {{"--only", "mc,vtx"}, "2 already converted, 0 to convert"},
      {{"--only", "mc"}, "2 already converted, 0 to convert"},
      {{"--only", "mc,deadarea"}, "2 inputs, 2 to convert"},
      {{}, "2 inputs, 2 to convert"}, // every document is more than any choice
      {{"--only", "deadarea"}, "2 already converted, 0 to convert"},
      {{}, "2 already converted, 0 to convert"},
      {{"--only", "vtx", "--compress", "zstd"}, "2 inputs, 2 to convert"},
   };
   for (const Step& step : steps) {
      const std::string said = batch(step.options);
      EXPECT_NE(said.find(step.plan), std::string::npos) << testing::PrintToString(step.options) << "\n" << said;
   }
   // The last run's record is of vtx alone; the skipped one of step 7 kept every document.
   const json record = json::parse(ReadFile(out / "index.json"));
   for (const json& event : record["events"]) {
      EXPECT_EQ(event["only"], json({"vtx"}));
      ASSERT_EQ(event["documents"].size(), 1u);
      // For the event named a this is "a/vtx.json.zst": the path is relative to the folder of
      // index.json and carries the ending of the compression.
      EXPECT_EQ(event["documents"][0]["file"], event["name"].get<std::string>() + "/vtx.json.zst");
   }
   // The events' folders hold the full run's op.json and cluster.json too, and
   // the chain file's matching names clusters its cluster tree lacks: the
   // record and the new documents are checked.
   const Outcome valid = Dump({"--validate", (out / "index.json").string(), (out / "a" / "vtx.json.zst").string()});
   EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
}

TEST_F(Only, ShardsCarryTheChoiceIntoTheMergedRecord)
{
   const std::vector<std::string> inputs = TwoInputs();
   const fs::path out = Path("out");
   // Each shard is a run of its own into the same folder, and between them the two must cover both
   // inputs.
   for (const char* shard : {"0/2", "1/2"})
      ASSERT_EQ(Dump({"--all", "-o", out.string(), inputs[0], inputs[1], "--shard", shard, "--only", "op", "-q"})
                   .status,
                0);
   // The merge is given no --only, so the choice in the merged index can come only from what the
   // shards left in the folder.
   const Outcome merged = Dump({"--merge-index", out.string()});
   ASSERT_EQ(merged.status, 0) << merged.err;
   const json record = json::parse(ReadFile(out / "index.json"));
   // The count is checked first, since the loop below would pass without checking anything if the
   // list were empty.
   ASSERT_EQ(record["events"].size(), 2u);
   for (const json& event : record["events"]) EXPECT_EQ(event["only"], json({"op"}));
   ExpectAsAlone(kChainFile, out / "a", {"op"});
}

TEST_F(Only, TheTimeoutsWorkerGetsTheChoice)
{
   const fs::path out = Path("out");
   const Outcome run = Dump({"--all", kChainFile, "-o", out.string(), "--only", "deadarea", "--timeout", "600", "-q"});
   ASSERT_EQ(run.status, 0) << run.err;
   // The extra parentheses keep the preprocessor from taking the comma between the braces for the
   // start of another macro argument.
   EXPECT_EQ(FilesIn(out), (std::set<std::string>{"deadarea.json", "summary.json"}));
   ExpectAsAlone(kChainFile, out, {"deadarea"});
   EXPECT_EQ(json::parse(ReadFile(out / "summary.json"))["events"][0]["only"], json({"deadarea"}));
}

} // namespace
} // namespace clitest
