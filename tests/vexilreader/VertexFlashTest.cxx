// DumpVtx and DumpOp.
#include <limits>

#include "MessageCollector.h"
#include "Support.h"

namespace vexiltest {
namespace {

struct Vertex {
   double x, y, z;
   int type, flag_main, cluster_id;
   std::vector<int> subClusterIds;
};

// The two flags leave branches out of the tree, so a test can see what the reader does without
// them. The row still receives those values, but they never reach the file.
void WriteVertices(FixtureWriter& file, const std::vector<Vertex>& vertices, bool withTypes, bool withSubClusters)
{
   TTree* tree = file.Tree(chain::vertex::kTree);
   Vertex row{};
   // A vector branch is bound to the address of a pointer, so this pointer has to stay in scope
   // until the last Fill.
   std::vector<int>* subClusterIds = &row.subClusterIds;
   chain::AddBranch(tree, chain::vertex::x, &row.x);
   chain::AddBranch(tree, chain::vertex::y, &row.y);
   chain::AddBranch(tree, chain::vertex::z, &row.z);
   if (withTypes) {
      chain::AddBranch(tree, chain::vertex::type, &row.type);
      chain::AddBranch(tree, chain::vertex::flag_main, &row.flag_main);
   }
   chain::AddBranch(tree, chain::vertex::cluster_id, &row.cluster_id);
   if (withSubClusters) chain::AddBranch(tree, chain::vertex::sub_cluster_ids, &subClusterIds);
   for (const Vertex& v : vertices) {
      row.x = v.x;
      row.y = v.y;
      row.z = v.z;
      row.type = v.type;
      row.flag_main = v.flag_main;
      row.cluster_id = v.cluster_id;
      // Assigning to the member replaces its contents but keeps the vector object, so the bound
      // pointer stays valid from entry to entry.
      row.subClusterIds = v.subClusterIds;
      tree->Fill();
   }
}

class Vertices : public ReaderTest {};

TEST_F(Vertices, WorkedExample)
{
   {
      FixtureWriter file(Path("in.root"));
      WriteVertices(file, {{100.04, -5.26, 300.0, 1, 1, 7, {7, 12}}, {250.5, 10.0, 1036.96, 2, 0, 3, {}}}, true, true);
   }
   const std::string text = Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpVtx();
      // Runs inside the callback, while the reader and its file are still open: DumpVtx must not
      // leave branches pointing at its own buffers.
      EXPECT_TRUE(BoundBranches(r, "T_vtx").empty());
   });
   // Coordinates are rounded to one decimal: 100.04 gives 100.0, -5.26 gives -5.3 and 1036.96
   // gives 1037.0. The vertex without sub-clusters still contributes an empty list, which keeps
   // all arrays equally long.
   EXPECT_EQ(text, std::string("{\n\"x\":[100.0,250.5],\n\"y\":[-5.3,10.0],\n\"z\":[300.0,1037.0],\n\"type\":[1,2],\n"
                               "\"flag_main\":[1,0],\n\"cluster_id\":[7,3],\n\"sub_cluster_ids\":[[7,12],[]],\n") +
                      kDefaultRunInfo + "}\n");
}

TEST_F(Vertices, MissingBranchesKeepDefaultsAndListsAreRefilledPerEntry)
{
   vexil::MessageCollector messages; // the reader binds the branches the file lacks, and ROOT reports each
   // The lists go from three elements to none, one and two, so values left over from an earlier
   // entry would show up in the output. The NaN has no JSON number and is expected as null.
   const std::vector<Vertex> vertices = {{1, 2, 3, 0, 0, -1, {1, 2, 3}},
                                         {4, 5, 6, 0, 0, 2, {}},
                                         {7, 8, 9, 0, 0, 3, {-4}},
                                         {0, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0, 4, {5, 6}}};
   {
      FixtureWriter file(Path("in.root"));
      WriteVertices(file, vertices, false, true);
   }
   auto documents = ParseDocuments(Dump(Path("in.root"), [](VexilReader& r) { r.DumpVtx(); }));
   ASSERT_EQ(documents.size(), 1u);
   // The rows carry 0 for both fields, so -1 can only be the default for a missing branch. In
   // cluster_id, by contrast, the first -1 is a stored value.
   EXPECT_EQ(documents[0]["type"], nlohmann::json({-1, -1, -1, -1}));
   EXPECT_EQ(documents[0]["flag_main"], nlohmann::json({-1, -1, -1, -1}));
   EXPECT_EQ(documents[0]["cluster_id"], nlohmann::json({-1, 2, 3, 4}));
   EXPECT_EQ(documents[0]["sub_cluster_ids"], nlohmann::json::parse("[[1,2,3],[],[-4],[5,6]]"));
   EXPECT_EQ(documents[0]["z"], nlohmann::json::parse("[3.0,6.0,9.0,null]"));

   {
      // RECREATE replaces the earlier in.root, so the second half starts from a new file, now with
      // the types but without the list branch.
      FixtureWriter file(Path("in.root"));
      WriteVertices(file, {vertices[0], vertices[2]}, true, false);
   }
   documents = ParseDocuments(Dump(Path("in.root"), [](VexilReader& r) { r.DumpVtx(); }));
   ASSERT_EQ(documents.size(), 1u);
   // vertices[0] has three sub-clusters, but without the branch each vertex gets an empty list.
   EXPECT_EQ(documents[0]["sub_cluster_ids"], nlohmann::json::parse("[[],[]]"));
}

// Sizes the fixture arrays and, through Repeated, the expected lists, so the two stay in step.
constexpr int kChannels = 32;

struct Flash {
   double time, totalPE;
   double pe[kChannels];
   std::vector<double> l1Time, l1PE;
};

struct Match {
   int cluster, flash;
   double predicted; // the same prediction on every channel
};

void WriteFlashes(FixtureWriter& file, const std::vector<Flash>& flashes)
{
   TTree* tree = file.Tree(chain::flash::kTree);
   Flash row{};
   std::vector<double>* l1Time = &row.l1Time;
   std::vector<double>* l1PE = &row.l1PE;
   chain::AddBranch(tree, chain::flash::PE, row.pe);
   chain::AddBranch(tree, chain::flash::time, &row.time);
   chain::AddBranch(tree, chain::flash::total_PE, &row.totalPE);
   chain::AddBranch(tree, chain::flash::l1_fired_time, &l1Time);
   chain::AddBranch(tree, chain::flash::l1_fired_pe, &l1PE);
   for (const Flash& f : flashes) {
      // Copies into the existing row, array and vectors included, so the addresses given to the
      // branches remain valid.
      row = f;
      tree->Fill();
   }
}

void WriteMatches(FixtureWriter& file, const std::vector<Match>& matches)
{
   TTree* tree = file.Tree(chain::match::kTree);
   int cluster = 0, flash = 0;
   double predicted[kChannels] = {};
   chain::AddBranch(tree, chain::match::tpc_cluster_id, &cluster);
   chain::AddBranch(tree, chain::match::flash_id, &flash);
   chain::AddBranch(tree, chain::match::pe_pred, predicted);
   for (const Match& m : matches) {
      cluster = m.cluster;
      flash = m.flash;
      std::fill(predicted, predicted + kChannels, m.predicted);
      tree->Fill();
   }
}

std::string Repeated(const std::string& value, int times)
{
   std::string list;
   // The comma goes before each item but the first: "0.00" three times gives [0.00,0.00,0.00], and
   // zero times gives [].
   for (int i = 0; i < times; ++i) list += (i ? "," : "") + value;
   return "[" + list + "]";
}

Flash MakeFlash(double time, double totalPE, double pe, std::vector<double> l1Time, std::vector<double> l1PE)
{
   Flash f{time, totalPE, {}, std::move(l1Time), std::move(l1PE)};
   std::fill(f.pe, f.pe + kChannels, pe);
   return f;
}

class Flashes : public ReaderTest {};

TEST_F(Flashes, MatchingFillsPredictionsAndClusterLists)
{
   {
      FixtureWriter file(Path("in.root"));
      // The first flash has one fired time but two fired PEs, so the two lists are written
      // independently of each other. Values are rounded to two decimals: 0.126 gives 0.13, and
      // -0.001 gives -0.00, keeping its sign.
      WriteFlashes(file, {MakeFlash(1.5, 10, 0.0, {3.28}, {0.25, -0.001}), MakeFlash(-2.004, 0.126, 1.5, {}, {})});
      // Flash ids are positions in the flash list, here 0 and 1. Clusters 4 and 5 both match flash
      // 1, so its prediction is 0.5 + 1.25 = 1.75 on each channel. Cluster 9 with id -1 goes to
      // the unmatched list. Ids 7, 2 and -2 fit no flash, and their clusters appear nowhere; 2 is
      // the first position past the end, and a stray 1000 would stand out in the sums.
      WriteMatches(file, {{4, 1, 0.5}, {9, -1, 100}, {5, 1, 1.25}, {2, 7, 1000}, {3, 2, 1000}, {8, -2, 1000}});
   }
   const std::string text = Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpOp();
      EXPECT_TRUE(BoundBranches(r, "T_flash").empty());
      EXPECT_TRUE(BoundBranches(r, "T_match").empty());
   });
   EXPECT_EQ(text, "{\n\"op_t\":[1.50,-2.00],\n\"op_peTotal\":[10.00,0.13],\n"
                   "\"op_pes\":[" +
                      Repeated("0.00", kChannels) + "," + Repeated("1.50", kChannels) +
                      "],\n"
                      "\"op_l1_t\":[[3.28],[]],\n\"op_l1_pe\":[[0.25,-0.00],[]],\n"
                      "\"op_pes_pred\":[" +
                      Repeated("0.00", kChannels) + "," + Repeated("1.75", kChannels) +
                      "],\n"
                      "\"op_cluster_ids\":[[],[4,5]],\n\"op_nomatching_cluster_ids\":[9],\n" +
                      kDefaultRunInfo + "}\n");
}

TEST_F(Flashes, WithoutMatchTreeTheMatchFieldsAreAbsent)
{
   vexil::MessageCollector messages; // the reader binds the branches the file lacks, and ROOT reports each
   {
      FixtureWriter file(Path("in.root"));
      WriteFlashes(file, {MakeFlash(1, 2, 3, {}, {4})});
      // Only two of the run branches exist: subRunNo and eventNo are expected as "0", while
      // detector 3 selects the geometry name dune10kt_workspace.
      WriteScalarTree(file, "Trun", {{"runNo", 'I', {9}}, {"detector", 'I', {3}}});
   }
   EXPECT_EQ(Dump(Path("in.root"), [](VexilReader& r) { r.DumpOp(); }),
             "{\n\"op_t\":[1.00],\n\"op_peTotal\":[2.00],\n\"op_pes\":[" + Repeated("3.00", kChannels) +
                "],\n\"op_l1_t\":[[]],\n\"op_l1_pe\":[[4.00]],\n\"runNo\":\"9\",\n\"subRunNo\":\"0\",\n"
                "\"eventNo\":\"0\",\n\"geom\":\"dune10kt_workspace\"\n}\n");
}

TEST_F(Flashes, MatchTreeWithoutRecordsOrWithoutFlashes)
{
   {
      FixtureWriter file(Path("in.root"));
      WriteFlashes(file, {MakeFlash(0, 0, 0, {}, {}), MakeFlash(0, 0, 0, {}, {}), MakeFlash(0, 0, 0, {}, {})});
      // The tree exists but has no entries. That is enough for the three match fields to be
      // written, with zero predictions and an empty cluster list per flash, unlike a file without
      // the tree.
      WriteMatches(file, {});
   }
   auto lines = Lines(Dump(Path("in.root"), [](VexilReader& r) { r.DumpOp(); }));
   // One opening brace, five flash fields, three match fields, four run-info lines and the closing
   // brace make 14, which puts the match fields at indices 6 to 8.
   ASSERT_EQ(lines.size(), 14u);
   const std::string zeros = Repeated("0.00", kChannels);
   EXPECT_EQ(lines[6], "\"op_pes_pred\":[" + zeros + "," + zeros + "," + zeros + "],");
   EXPECT_EQ(lines[7], "\"op_cluster_ids\":[[],[],[]],");
   EXPECT_EQ(lines[8], "\"op_nomatching_cluster_ids\":[],");

   {
      FixtureWriter file(Path("in.root"));
      // With no flashes even id 0 is out of range, so cluster 4 is dropped. Clusters 9 and 6 are
      // listed in file order, not sorted.
      WriteMatches(file, {{4, 0, 1}, {9, -1, 1}, {6, -1, 1}});
   }
   EXPECT_EQ(Dump(Path("in.root"), [](VexilReader& r) { r.DumpOp(); }),
             std::string("{\n\"op_t\":[],\n\"op_peTotal\":[],\n\"op_pes\":[],\n\"op_l1_t\":[],\n\"op_l1_pe\":[],\n"
                         "\"op_pes_pred\":[],\n\"op_cluster_ids\":[],\n\"op_nomatching_cluster_ids\":[9,6],\n") +
                kDefaultRunInfo + "}\n");
}

TEST_F(Flashes, NoTreesAtAll)
{
   {
      // Constructing and closing the writer is enough to leave a valid ROOT file without trees.
      // The flash fields are then written as empty lists and the match fields are left out.
      FixtureWriter file(Path("in.root"));
   }
   EXPECT_EQ(Dump(Path("in.root"), [](VexilReader& r) { r.DumpOp(); }),
             std::string("{\n\"op_t\":[],\n\"op_peTotal\":[],\n\"op_pes\":[],\n\"op_l1_t\":[],\n\"op_l1_pe\":[],\n") +
                kDefaultRunInfo + "}\n");
}

} // namespace
} // namespace vexiltest
