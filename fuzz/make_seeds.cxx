// Writes small event files for the fuzzers to start from: every tree the
// dumps read, a few entries each, in each compression rootio writes.
// Usage: make_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "ChainSchema.h"
#include "ChainWriter.h"
#include "TFile.h"
#include "TTree.h"

namespace {

namespace chain = vexil::chain;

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
         row.q = i - 1;
         row.nq = i;
         row.cluster_id = i;
         row.real_cluster_id = -i;
         points->Fill();
      }
   }

   // Both vertices at the last point, in its cluster.
   chainwriter::VertexRow vertex;
   vertex.x = row.x;
   vertex.y = row.y;
   vertex.z = row.z;
   vertex.type = 1;
   vertex.cluster_id = row.cluster_id;
   TTree* vertices = chainwriter::NewTree(chain::vertex::kTree);
   vertex.AddBranches(vertices);
   for (int i = 0; i < 2; ++i) {
      vertex.sub_cluster_ids.assign(static_cast<size_t>(i + 1), i);
      vertices->Fill();
   }

   double pe[chain::flash::kChannels] = {}, time = 1.5, totalPe = 3;
   std::vector<double> l1Time{0.5}, l1Pe{2.5};
   std::vector<double>* l1TimeAddress = &l1Time;
   std::vector<double>* l1PeAddress = &l1Pe;
   pe[3] = 1.25;
   TTree* flashes = chainwriter::NewTree(chain::flash::kTree);
   chain::AddBranch(flashes, chain::flash::PE, pe);
   chain::AddBranch(flashes, chain::flash::time, &time);
   chain::AddBranch(flashes, chain::flash::total_PE, &totalPe);
   chain::AddBranch(flashes, chain::flash::l1_fired_time, &l1TimeAddress);
   chain::AddBranch(flashes, chain::flash::l1_fired_pe, &l1PeAddress);
   flashes->Fill();
   flashes->Fill();

   int tpcClusterId = 4, flashId = 0;
   double pePred[chain::flash::kChannels] = {};
   TTree* matches = chainwriter::NewTree(chain::match::kTree);
   chain::AddBranch(matches, chain::match::tpc_cluster_id, &tpcClusterId);
   chain::AddBranch(matches, chain::match::flash_id, &flashId);
   chain::AddBranch(matches, chain::match::pe_pred, pePred);
   for (int f : {0, -1, 1}) {
      flashId = f;
      matches->Fill();
   }

   int badPoints = 0;
   double badY[chain::dead::kMaxPoints] = {1, 2, 3}, badZ[chain::dead::kMaxPoints] = {4, 5, 6};
   TTree* dead = chainwriter::NewTree(chain::dead::kTree);
   chain::AddBranch(dead, chain::dead::bad_npoints, &badPoints);
   chain::AddBranch(dead, chain::dead::bad_y, badY);
   chain::AddBranch(dead, chain::dead::bad_z, badZ);
   for (int n : {3, 0, 2}) {
      badPoints = n;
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
      tracks.startMomentum[4 * t + 2] = 0.3f;
      tracks.startMomentum[4 * t + 3] = 0.5f;
      tracks.endXYZT[4 * t] = static_cast<float>(t);
   }
   tracks.daughters = {{2, 3}, {}, {4}, {}};
   TTree* mc = chainwriter::NewTree(chain::mc::kTree);
   tracks.AddBranches(mc);
   mc->Fill();

   file.Write();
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
   return 0;
}
