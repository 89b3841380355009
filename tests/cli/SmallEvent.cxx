#include "SmallEvent.h"

#include "TFile.h"
#include "TTree.h"

namespace clitest {

void WriteSmallEvent(const std::string& path, int eventNo)
{
   TFile file(path.c_str(), "RECREATE");
   TTree* run = new TTree("Trun", "Trun");
   int runNo = 4242, subRunNo = eventNo / 10, event = eventNo, detector = 0;
   run->Branch("runNo", &runNo, "runNo/I");
   run->Branch("subRunNo", &subRunNo, "subRunNo/I");
   run->Branch("eventNo", &event, "eventNo/I");
   run->Branch("detector", &detector, "detector/I");
   run->Fill();
   for (const char* name : {"T_true", "T_rec"}) {
      TTree* points = new TTree(name, name);
      double x = 0, y = 0, z = 0, q = 0;
      int clusterId = 0;
      points->Branch("x", &x, "x/D");
      points->Branch("y", &y, "y/D");
      points->Branch("z", &z, "z/D");
      points->Branch("q", &q, "q/D");
      points->Branch("cluster_id", &clusterId, "cluster_id/I");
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
