// Writes small event files for the fuzzers to start from: every tree the
// dumps read, a few entries each, in each compression rootio writes.
// Usage: make_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "TFile.h"
#include "TTree.h"

namespace {

void writeEvent(const std::string& path, int compression)
{
   TFile file(path.c_str(), "RECREATE", "", compression);

   int runNo = 7, subRunNo = 1, eventNo = 42, detector = 0;
   TTree* run = new TTree("Trun", "Trun");
   run->Branch("runNo", &runNo, "runNo/I");
   run->Branch("subRunNo", &subRunNo, "subRunNo/I");
   run->Branch("eventNo", &eventNo, "eventNo/I");
   run->Branch("detector", &detector, "detector/I");
   run->Fill();

   double x = 0, y = 0, z = 0, q = 0, nq = 0;
   int clusterId = 0, realClusterId = 0;
   for (const char* name : {"T_true", "T_rec", "T_rec_charge", "T_rec_charge_blob", "T_cluster"}) {
      TTree* points = new TTree(name, name);
      points->Branch("x", &x, "x/D");
      points->Branch("y", &y, "y/D");
      points->Branch("z", &z, "z/D");
      points->Branch("q", &q, "q/D");
      points->Branch("nq", &nq, "nq/D");
      points->Branch("cluster_id", &clusterId, "cluster_id/I");
      points->Branch("real_cluster_id", &realClusterId, "real_cluster_id/I");
      for (int i = 0; i < 3; ++i) {
         x = i;
         y = -i;
         z = 0.5 * i;
         q = i - 1;
         nq = i;
         clusterId = i;
         realClusterId = -i;
         points->Fill();
      }
   }

   int type = 1, flagMain = 0;
   std::vector<int> subClusters;
   std::vector<int>* subClustersAddress = &subClusters;
   TTree* vertices = new TTree("T_vtx", "T_vtx");
   vertices->Branch("x", &x, "x/D");
   vertices->Branch("y", &y, "y/D");
   vertices->Branch("z", &z, "z/D");
   vertices->Branch("type", &type, "type/I");
   vertices->Branch("flag_main", &flagMain, "flag_main/I");
   vertices->Branch("cluster_id", &clusterId, "cluster_id/I");
   vertices->Branch("sub_cluster_ids", &subClustersAddress);
   for (int i = 0; i < 2; ++i) {
      subClusters.assign(static_cast<size_t>(i + 1), i);
      vertices->Fill();
   }

   double pe[32] = {}, time = 1.5, totalPe = 3;
   std::vector<double> l1Time{0.5}, l1Pe{2.5};
   std::vector<double>* l1TimeAddress = &l1Time;
   std::vector<double>* l1PeAddress = &l1Pe;
   pe[3] = 1.25;
   TTree* flashes = new TTree("T_flash", "T_flash");
   flashes->Branch("PE", pe, "PE[32]/D");
   flashes->Branch("time", &time, "time/D");
   flashes->Branch("total_PE", &totalPe, "total_PE/D");
   flashes->Branch("l1_fired_time", &l1TimeAddress);
   flashes->Branch("l1_fired_pe", &l1PeAddress);
   flashes->Fill();
   flashes->Fill();

   int tpcClusterId = 4, flashId = 0;
   double pePred[32] = {};
   TTree* matches = new TTree("T_match", "T_match");
   matches->Branch("tpc_cluster_id", &tpcClusterId, "tpc_cluster_id/I");
   matches->Branch("flash_id", &flashId, "flash_id/I");
   matches->Branch("pe_pred", pePred, "pe_pred[32]/D");
   for (int f : {0, -1, 1}) {
      flashId = f;
      matches->Fill();
   }

   int badPoints = 0;
   double badY[10] = {1, 2, 3}, badZ[10] = {4, 5, 6};
   TTree* dead = new TTree("T_bad", "T_bad");
   dead->Branch("bad_npoints", &badPoints, "bad_npoints/I");
   dead->Branch("bad_y", badY, "bad_y[bad_npoints]/D");
   dead->Branch("bad_z", badZ, "bad_z[bad_npoints]/D");
   for (int n : {3, 0, 2}) {
      badPoints = n;
      dead->Fill();
   }

   // A primary muon with two daughters, one of which has a daughter.
   int tracks = 4;
   int id[4] = {1, 2, 3, 4}, pdg[4] = {13, 11, 2212, 22}, process[4] = {0, 1, 2, 3}, mother[4] = {0, 1, 1, 3};
   float start[4][4] = {}, end[4][4] = {}, momentum[4][4] = {}, endMomentum[4][4] = {};
   for (int t = 0; t < 4; ++t) {
      momentum[t][2] = 0.3f;
      momentum[t][3] = 0.5f;
      end[t][0] = static_cast<float>(t);
   }
   std::vector<std::vector<int>> daughters{{2, 3}, {}, {4}, {}};
   std::vector<std::vector<int>>* daughtersAddress = &daughters;
   TTree* mc = new TTree("TMC", "TMC");
   mc->Branch("mc_Ntrack", &tracks, "mc_Ntrack/I");
   mc->Branch("mc_id", id, "mc_id[mc_Ntrack]/I");
   mc->Branch("mc_pdg", pdg, "mc_pdg[mc_Ntrack]/I");
   mc->Branch("mc_process", process, "mc_process[mc_Ntrack]/I");
   mc->Branch("mc_mother", mother, "mc_mother[mc_Ntrack]/I");
   mc->Branch("mc_daughters", &daughtersAddress);
   mc->Branch("mc_startXYZT", start, "mc_startXYZT[mc_Ntrack][4]/F");
   mc->Branch("mc_endXYZT", end, "mc_endXYZT[mc_Ntrack][4]/F");
   mc->Branch("mc_startMomentum", momentum, "mc_startMomentum[mc_Ntrack][4]/F");
   mc->Branch("mc_endMomentum", endMomentum, "mc_endMomentum[mc_Ntrack][4]/F");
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
