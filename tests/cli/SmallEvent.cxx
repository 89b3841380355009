#include "SmallEvent.h"

#include "ChainSchema.h"
#include "TFile.h"
#include "TTree.h"

namespace clitest {

namespace chain = vexil::chain;

void WriteRunTree(int runNo, int subRunNo, int eventNo)
{
   TTree* run = new TTree(chain::run::kTree, chain::run::kTree);
   int detector = 0;
   chain::AddBranch(run, chain::run::runNo, &runNo);
   chain::AddBranch(run, chain::run::subRunNo, &subRunNo);
   chain::AddBranch(run, chain::run::eventNo, &eventNo);
   chain::AddBranch(run, chain::run::detector, &detector);
   run->Fill();
   run->ResetBranchAddresses(); // the numbers live no longer than this call
}

void WriteSmallEvent(const std::string& path, int eventNo)
{
   TFile file(path.c_str(), "RECREATE");
   WriteRunTree(4242, eventNo / 10, eventNo);
   for (const char* name : {chain::points::kTrueTree, chain::points::kSimpleTree}) {
      TTree* points = new TTree(name, name);
      double x = 0, y = 0, z = 0, q = 0;
      int clusterId = 0;
      chain::AddBranch(points, chain::points::x, &x);
      chain::AddBranch(points, chain::points::y, &y);
      chain::AddBranch(points, chain::points::z, &z);
      chain::AddBranch(points, chain::points::q, &q);
      chain::AddBranch(points, chain::points::cluster_id, &clusterId);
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
