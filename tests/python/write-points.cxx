// write-points PATH POINTS [RUN]: an event of Trun and the simple
// reconstruction's space points (T_rec, all seven branches), written through
// the ROOT API, for the Python tests: a fixture of any size, whose baskets
// a test may damage.
#include <cstdlib>
#include <iostream>

#include "ChainWriter.h"
#include "TFile.h"

int main(int argc, char** argv)
{
   if ((argc != 3 && argc != 4) || std::atol(argv[2]) < 0) {
      std::cerr << "usage: write-points PATH POINTS [RUN]\n";
      return 2;
   }
   const long points = std::atol(argv[2]);
   TFile file(argv[1], "RECREATE");
   chainwriter::WriteRunTree({argc == 4 ? std::atoi(argv[3]) : 7001, 2, 33, 0});
   TTree* tree = chainwriter::NewTree(vexil::chain::points::kSimpleTree);
   chainwriter::PointRow row;
   row.AddBranches(tree);
   for (long i = 0; i < points; ++i) {
      row.x = 0.37 * static_cast<double>(i % 6913);
      row.y = -116.25 + 0.011 * static_cast<double>(i % 21101);
      row.z = 1036.8 - 0.023 * static_cast<double>(i % 45007);
      // Some negative charge, which the display shows as 1.
      row.q = static_cast<double>(i % 97 == 0 ? -5 : 1000 + i % 50000) + 0.25;
      row.nq = static_cast<double>(1 + i % 3);
      row.cluster_id = static_cast<int>(i / 1000);
      row.real_cluster_id = static_cast<int>(i / 500);
      tree->Fill();
   }
   file.Write();
   file.Close();
   return 0;
}
