/*
 * Writes a ROOT file in which the run numbers, the point coordinates and the number of points
 * follow from the event number, so a test can predict them.
 */
#include "SmallEvent.h"

#include "ChainSchema.h"
#include "ChainWriter.h"
#include "TFile.h"
#include "TTree.h"

namespace clitest {

namespace chain = vexil::chain;

void WriteSmallEvent(const std::string& path, int eventNo)
{
   TFile file(path.c_str(), "RECREATE");
   chainwriter::WriteRunTree({4242, eventNo / 10, eventNo, 0});
   for (const char* name : {chain::points::kTrueTree, chain::points::kSimpleTree}) {
      TTree* points = chainwriter::NewTree(name);
      double x = 0, y = 0, z = 0, q = 0;
      int clusterId = 0;
      chain::AddBranch(points, chain::points::x, &x);
      chain::AddBranch(points, chain::points::y, &y);
      chain::AddBranch(points, chain::points::z, &z);
      chain::AddBranch(points, chain::points::q, &q);
      chain::AddBranch(points, chain::points::cluster_id, &clusterId);
      // Three to seven points by the event number: 5 gives 3, with x at 5, 6.5 and 8, while 3
      // gives 6.
      for (int i = 0; i < 3 + eventNo % 5; ++i) {
         x = 1.5 * i + eventNo;
         y = -20.25 + i;
         z = 100.0 * eventNo + i;
         q = 1000 + i;
         clusterId = i % 2;
         points->Fill();
      }
   }
   file.Write();
   file.Close();
}

} // namespace clitest
