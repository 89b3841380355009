// Writes the space-point trees of an event again through a real ROOT, so
// that the benchmark measures the dump also on a file as ROOT lays it out:
// baskets sized by ROOT at its first auto-flush (about 1.9 MB each on a
// 2,000,000-point tree), where rootio's writer keeps 32 kB ones. Built
// against ROOT 5.34 by scripts/benchmark.sh, outside the project's build.
//
//   root-written-event INPUT OUTPUT   copies Trun and T_rec_charge
#include <cstdio>

#include "TFile.h"
#include "TTree.h"

int main(int argc, char** argv)
{
   if (argc != 3) {
      std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
      return 2;
   }
   TFile input(argv[1]);
   if (input.IsZombie()) return 1;
   TFile output(argv[2], "RECREATE");
   if (output.IsZombie()) return 1;
   for (const char* name : {"Trun", "T_rec_charge"}) {
      TTree* tree = dynamic_cast<TTree*>(input.Get(name));
      if (!tree) return 1;
      output.cd();
      // An empty clone filled entry by entry: ROOT sizes its baskets itself.
      TTree* copy = tree->CloneTree(0);
      copy->SetAutoFlush(-30000000);
      for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
         if (tree->GetEntry(i) <= 0) return 1;
         copy->Fill();
      }
      copy->Write();
   }
   output.Close();
   return 0;
}
