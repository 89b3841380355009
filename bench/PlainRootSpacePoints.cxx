// The space-point document of the "charge" option made the plain ROOT way,
// for the benchmark to compare the dump with: TTree::GetEntry per entry into
// std::vectors, then stream output. Built against a real ROOT by
// scripts/benchmark.sh, outside the project's build.
//
//   plain-root-spacepoints INPUT OUTPUT   prints: seconds, JSON bytes
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

#include "TFile.h"
#include "TTree.h"

namespace {

// Writes one array member, with number format left to the stream's current settings. The trailing
// comma means another member has to follow; an empty vector gives [].
void PrintVector(std::ostream& out, const std::vector<double>& values, const char* name)
{
   out << '"' << name << "\":[";
   for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out << ',';
      out << values[i];
   }
   out << "]," << std::endl;
}

const char* GeometryName(int detector)
{
   switch (detector) {
   case 0: return "uboone";
   case 1: return "dune35t";
   case 2: return "protodune";
   case 3: return "dune10kt_workspace";
   default: return "unknown";
   }
}

// Without a Trun tree the numbers stay 0, which also makes the geometry "uboone".
void WriteRunInfo(TFile& file, std::ostream& out)
{
   int runNo = 0, subRunNo = 0, eventNo = 0, detector = 0;
   if (TTree* run = dynamic_cast<TTree*>(file.Get("Trun"))) {
      run->SetBranchAddress("runNo", &runNo);
      run->SetBranchAddress("subRunNo", &subRunNo);
      run->SetBranchAddress("eventNo", &eventNo);
      run->SetBranchAddress("detector", &detector);
      run->GetEntry(0);
   }
   out << "\"runNo\":\"" << runNo << "\"," << std::endl;
   out << "\"subRunNo\":\"" << subRunNo << "\"," << std::endl;
   out << "\"eventNo\":\"" << eventNo << "\"," << std::endl;
   // No comma here, since this is the last member before main closes the object.
   out << "\"geom\":\"" << GeometryName(detector) << '"' << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
   if (argc != 3) {
      std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
      return 2;
   }
   TFile file(argv[1]);
   if (file.IsZombie()) return 1;
   std::ofstream out(argv[2]);
   // Opening the files is left out, as the benchmark leaves out the reader's construction.
   const auto start = std::chrono::steady_clock::now();

   TTree* tree = dynamic_cast<TTree*>(file.Get("T_rec_charge"));
   if (!tree) return 1;
   // These values stand for any branch the tree lacks, so nq would then be 1 for each point.
   double x = 0, y = 0, z = 0, q = 0, nq = 1;
   int clusterId = 0, realClusterId = 0;
   tree->SetBranchAddress("x", &x);
   tree->SetBranchAddress("y", &y);
   tree->SetBranchAddress("z", &z);
   tree->SetBranchAddress("q", &q);
   tree->SetBranchAddress("nq", &nq);
   tree->SetBranchAddress("cluster_id", &clusterId);
   tree->SetBranchAddress("real_cluster_id", &realClusterId);
   // Cluster ids are kept as doubles so that PrintVector serves them too; a double holds every int
   // exactly.
   std::vector<double> xs, ys, zs, qs, nqs, clusterIds, realClusterIds;
   const Long64_t entries = tree->GetEntries();
   for (Long64_t i = 0; i < entries; ++i) {
      tree->GetEntry(i);
      // A negative charge is written as 1, so the -1 that MakePoints gives some points never
      // reaches the output.
      if (q < 0) q = 1;
      xs.push_back(x);
      ys.push_back(y);
      zs.push_back(z);
      qs.push_back(q);
      nqs.push_back(nq);
      clusterIds.push_back(clusterId);
      realClusterIds.push_back(realClusterId);
   }

   out << '{' << std::endl;
   // Both settings stick to the stream: 12.34 is printed as 12.3 until the precision changes.
   out << std::fixed << std::setprecision(1);
   PrintVector(out, xs, "x");
   PrintVector(out, ys, "y");
   PrintVector(out, zs, "z");
   // Whole numbers from here on, which drops the fraction of q and prints the ids without a
   // decimal point.
   out << std::setprecision(0);
   PrintVector(out, qs, "q");
   PrintVector(out, nqs, "nq");
   PrintVector(out, clusterIds, "cluster_id");
   PrintVector(out, realClusterIds, "real_cluster_id");
   out << "\"type\":\"charge\"," << std::endl;
   WriteRunInfo(file, out);
   out << '}' << std::endl;
   // Asked before close, because a closed file stream has no position to report.
   const std::streamoff bytes = out.tellp();
   // Closing flushes the last buffered bytes, so it belongs inside the measured time.
   out.close();
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   std::printf("%.9f %lld\n", seconds, static_cast<long long>(bytes));
   // A failed write or close leaves the stream in a failed state, which becomes exit code 1 even
   // though the timing was printed.
   return out ? 0 : 1;
}
