// Writes small event files for the fuzzers to start from: every tree the
// dumps read, a few entries each, in each compression rootio writes.
// Usage: make_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "ChainSchema.h"
#include "ChainWriter.h"
#include "TDirectory.h"
#include "TFile.h"
#include "TTree.h"

namespace {

namespace chain = vexil::chain;

// Each row struct's fields are bound to a tree by AddBranches, so a caller sets fields and then
// calls Fill, which stores whatever they hold at that moment. The trees are created while the file
// is open and reach disk with the final Write.
void writeEvent(const std::string& path, int compression)
{
   TFile file(path.c_str(), "RECREATE", "", compression);

   chainwriter::WriteRunTree({7, 1, 42, 0});

   chainwriter::PointRow row;
   for (const char* name : chain::points::kTrees) {
      TTree* points = chainwriter::NewTree(name);
      row.AddBranches(points);
      for (int i = 0; i < 3; ++i) {
         row.x = i;
         row.y = -i;
         row.z = 0.5 * i;
         // Gives charges -1, 0 and 1, so the entries cover a negative, a zero and a positive one.
         row.q = i - 1;
         row.nq = i;
         row.cluster_id = i;
         row.real_cluster_id = -i;
         points->Fill();
      }
   }

   // Both vertices at the last point, in its cluster.
   chainwriter::VertexRow vertex;
   // The loops leave row as set at i = 2, so this copies x = 2, y = -2, z = 1 and cluster 2.
   vertex.x = row.x;
   vertex.y = row.y;
   vertex.z = row.z;
   vertex.type = 1;
   vertex.cluster_id = row.cluster_id;
   TTree* vertices = chainwriter::NewTree(chain::vertex::kTree);
   vertex.AddBranches(vertices);
   for (int i = 0; i < 2; ++i) {
      // Entry 0 gets the list {0} and entry 1 gets {1, 1}, so the length differs between entries.
      vertex.sub_cluster_ids.assign(static_cast<size_t>(i + 1), i);
      vertices->Fill();
   }

   chainwriter::FlashRow flash;
   flash.time = 1.5;
   flash.total_PE = 3;
   flash.l1_fired_time = {0.5};
   flash.l1_fired_pe = {2.5};
   flash.PE[3] = 1.25;
   TTree* flashes = chainwriter::NewTree(chain::flash::kTree);
   flash.AddBranches(flashes);
   flashes->Fill();
   flashes->Fill();

   chainwriter::MatchRow match;
   match.tpc_cluster_id = 4;
   TTree* matches = chainwriter::NewTree(chain::match::kTree);
   match.AddBranches(matches);
   for (int f : {0, -1, 1}) {
      match.flash_id = f;
      matches->Fill();
   }

   chainwriter::DeadAreaRow area;
   area.bad_y = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0};
   area.bad_z = {4, 5, 6, 0, 0, 0, 0, 0, 0, 0};
   TTree* dead = chainwriter::NewTree(chain::dead::kTree);
   area.AddBranches(dead);
   // Only the count varies, the coordinates stay as set: 3 covers the three filled points, 0
   // covers none, and 2 leaves a filled point beyond the count.
   for (int n : {3, 0, 2}) {
      area.bad_npoints = n;
      dead->Fill();
   }

   // A primary muon with two daughters, one of which has a daughter.
   chainwriter::TrackBuffers tracks(4);
   tracks.count = 4;
   tracks.id = {1, 2, 3, 4};
   tracks.pdg = {13, 11, 2212, 22};
   tracks.process = {0, 1, 2, 3};
   tracks.mother = {0, 1, 1, 3};
   for (int t = 0; t < 4; ++t) {
      // Four floats per track, end to end: t = 1 writes slots 6 and 7 here, and slot 4 of endXYZT.
      tracks.startMomentum[4 * t + 2] = 0.3f;
      tracks.startMomentum[4 * t + 3] = 0.5f;
      tracks.endXYZT[4 * t] = static_cast<float>(t);
   }
   // Must agree with mother above: ids 2 and 3 name 1 there, and id 4 names 3.
   tracks.daughters = {{2, 3}, {}, {4}, {}};
   TTree* mc = chainwriter::NewTree(chain::mc::kTree);
   tracks.AddBranches(mc);
   mc->Fill();

   file.Write();
   file.Close();
}

// Folders two deep, a tree in three cycles, an empty folder.
void writeFolders(const std::string& path)
{
   TFile file(path.c_str(), "RECREATE");
   int x = 0;
   TDirectory* ana = file.mkdir("ana");
   ana->mkdir("deep")->cd();
   TTree* tree = new TTree("t", "t");
   tree->Branch("x", &x, "x/I");
   // x is both the counter and the branch's buffer, so the entries hold 0, 1 and 2; writing after
   // each Fill saves the tree with 1, 2 and then 3 entries.
   for (x = 0; x < 3; ++x) {
      tree->Fill();
      tree->Write();
   }
   file.mkdir("empty");
   file.Close();
}

} // namespace

int main(int argc, char** argv)
{
   if (argc != 2) {
      std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
      return 2;
   }
   for (int compression : {0, 101, 207, 404, 505})
      writeEvent(std::string(argv[1]) + "/event-c" + std::to_string(compression) + ".root", compression);
   writeFolders(std::string(argv[1]) + "/folders.root");
   return 0;
}
