// A ROOT macro (CINT and Cling read it) for directories_test.cxx, which
// does the same through rootio:
//   directories.C("write", PATH)  writes the file of folders, trees and cycles;
//   directories.C("list", PATH)   prints each key of each directory, and the
//                                 values of each tree, a line each behind "@ ".

// Entry i of the tree with seed s: n = i % 3 floats c[k] = s + i + k / 4,
// and d = s / 10 + i / 3.
void fillEntries(TTree* tree, Int_t seed, Int_t entries)
{
   Int_t n = 0;
   Float_t c[3];
   Double_t d = 0;
   tree->Branch("n", &n, "n/I");
   tree->Branch("c", c, "c[n]/F");
   tree->Branch("d", &d, "d/D");
   for (Int_t i = 0; i < entries; ++i) {
      n = i % 3;
      for (Int_t k = 0; k < n; ++k) c[k] = seed + i + k / 4.0;
      d = seed / 10.0 + i / 3.0;
      tree->Fill();
   }
}

void writeFile(const char* path)
{
   TFile file(path, "RECREATE");
   TTree* top = new TTree("t", "top");
   fillEntries(top, 1, 4);
   top->Write();
   TDirectory* ana = file.mkdir("ana", "analysis");
   ana->cd();
   // One tree written three times: cycle c holds c entries more.
   TTree* cycles = new TTree("t", "cycles");
   Int_t n = 0;
   cycles->Branch("n", &n, "n/I");
   for (Int_t cycle = 1; cycle <= 3; ++cycle) {
      for (Int_t i = 0; i < cycle; ++i) {
         n = 10 * cycle + i;
         cycles->Fill();
      }
      cycles->SetTitle(Form("cycle %d", cycle));
      cycles->Write();
   }
   ana->mkdir("deep")->cd();
   TTree* deep = new TTree("d", "two levels down");
   fillEntries(deep, 2, 5);
   deep->Write();
   file.mkdir("x/y");
   file.cd("x/y");
   TTree* none = new TTree("e", "no entries");
   fillEntries(none, 3, 0);
   none->Write();
   file.cd();
   file.mkdir("empty");
   file.Close();
}

void listTree(TTree* tree)
{
   Int_t n = 0;
   Float_t c[3];
   Double_t d = 0;
   Bool_t hasValues = tree->GetBranch("c") != 0;
   tree->SetBranchAddress("n", &n);
   if (hasValues) {
      tree->SetBranchAddress("c", c);
      tree->SetBranchAddress("d", &d);
   }
   printf("@   %lld entries\n", tree->GetEntries());
   for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
      tree->GetEntry(i);
      printf("@   n=%d", n);
      if (hasValues) {
         for (Int_t k = 0; k < n; ++k) printf(" %.9g", c[k]);
         printf(" d=%.17g", d);
      }
      printf("\n");
   }
   tree->ResetBranchAddresses();
}

void listDirectory(TDirectory* dir, TString where)
{
   TIter next(dir->GetListOfKeys());
   TKey* key;
   while ((key = (TKey*)next())) {
      TString namecycle = Form("%s;%d", key->GetName(), key->GetCycle());
      printf("@ %s%s %s '%s'\n", where.Data(), namecycle.Data(), key->GetClassName(), key->GetTitle());
      if (!strcmp(key->GetClassName(), "TDirectoryFile")) {
         listDirectory(dir->GetDirectory(namecycle), where + key->GetName() + "/");
      } else {
         TTree* tree = (TTree*)dir->Get(namecycle);
         listTree(tree);
      }
   }
}

void directories(const char* mode, const char* path)
{
   if (!strcmp(mode, "write")) {
      writeFile(path);
      return;
   }
   TFile file(path);
   listDirectory(&file, "");
}
