// write-lacking-branches PATH: an event whose trees lack branches the
// documents read (T_vtx with x, y and z alone, T_rec without y, q and nq,
// Trun without detector), written through the ROOT API, for the tests that
// compare the Python module with vexil-dump where the dumps give values
// their defaults.
#include <iostream>

#include "ChainWriter.h"
#include "TFile.h"

namespace chain = vexil::chain;

int main(int argc, char** argv)
{
   if (argc != 2) {
      std::cerr << "usage: write-lacking-branches PATH\n";
      return 2;
   }
   TFile file(argv[1], "RECREATE");
   TTree* run = chainwriter::NewTree(chain::run::kTree);
   int runNo = 7002, subRunNo = 3, eventNo = 41;
   chain::AddBranch(run, chain::run::runNo, &runNo);
   chain::AddBranch(run, chain::run::subRunNo, &subRunNo);
   chain::AddBranch(run, chain::run::eventNo, &eventNo);
   run->Fill();

   double x = 0, y = 0, z = 0;
   TTree* vertices = chainwriter::NewTree(chain::vertex::kTree);
   chain::AddBranch(vertices, chain::vertex::x, &x);
   chain::AddBranch(vertices, chain::vertex::y, &y);
   chain::AddBranch(vertices, chain::vertex::z, &z);
   int clusterId = 0;
   TTree* points = chainwriter::NewTree(chain::points::kSimpleTree);
   chain::AddBranch(points, chain::points::x, &x);
   chain::AddBranch(points, chain::points::z, &z);
   chain::AddBranch(points, chain::points::cluster_id, &clusterId);
   chain::AddBranch(points, chain::points::real_cluster_id, &clusterId);
   for (int i = 0; i < 5; ++i) {
      x = 12.5 * i;
      y = -3.25 + i;
      z = 100.75 - 2 * i;
      clusterId = i / 2;
      vertices->Fill();
      points->Fill();
   }
   file.Write();
   file.Close();
   return 0;
}
