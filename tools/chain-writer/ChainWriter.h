// The one writer of chain files for everything that makes them: the
// bundled example, the benchmark's events, the fuzzers' seeds and the test
// fixtures. Each tree is filled from a row (or, for TMC, the buffers of its
// one entry) whose branches are the reader's schema (ChainSchema.h), through
// the ROOT API. Trees are made in the current directory: the file last
// opened for writing.
#ifndef VEXIL_CHAINWRITER_H
#define VEXIL_CHAINWRITER_H

#include <cstddef>
#include <vector>

#include "ChainSchema.h"
#include "TTree.h"

namespace chainwriter {

namespace chain = vexil::chain;

// A tree owned by the current directory.
inline TTree* NewTree(const char* name) { return new TTree(name, name); }

// The event's numbers and detector code, as Trun holds them.
struct RunInfo {
   int runNo = 0, subRunNo = 0, eventNo = 0, detector = 0;
};

// Trun with its one entry. Fill copies the numbers into the tree's baskets,
// and the branches are unbound again, so nothing points at them afterwards.
inline TTree* WriteRunTree(RunInfo numbers)
{
   TTree* tree = NewTree(chain::run::kTree);
   chain::AddBranch(tree, chain::run::runNo, &numbers.runNo);
   chain::AddBranch(tree, chain::run::subRunNo, &numbers.subRunNo);
   chain::AddBranch(tree, chain::run::eventNo, &numbers.eventNo);
   chain::AddBranch(tree, chain::run::detector, &numbers.detector);
   tree->Fill();
   tree->ResetBranchAddresses();
   return tree;
}

// One space point, as a full space-point tree is filled from it.
struct PointRow {
   double x = 0, y = 0, z = 0, q = 0, nq = 0;
   int cluster_id = 0, real_cluster_id = 0;

   // The seven branches on tree, each filled from this row at every Fill.
   void AddBranches(TTree* tree)
   {
      chain::AddBranch(tree, chain::points::x, &x);
      chain::AddBranch(tree, chain::points::y, &y);
      chain::AddBranch(tree, chain::points::z, &z);
      chain::AddBranch(tree, chain::points::q, &q);
      chain::AddBranch(tree, chain::points::nq, &nq);
      chain::AddBranch(tree, chain::points::cluster_id, &cluster_id);
      chain::AddBranch(tree, chain::points::real_cluster_id, &real_cluster_id);
   }
};

// One vertex, as a full vertex tree is filled from it. The tree keeps the
// address of the row's vector pointer, so a row is not copied.
struct VertexRow {
   double x = 0, y = 0, z = 0;
   int type = 0, flag_main = 0, cluster_id = 0;
   std::vector<int> sub_cluster_ids;

   VertexRow() = default;
   VertexRow(const VertexRow&) = delete;
   VertexRow& operator=(const VertexRow&) = delete;

   // The seven branches on tree, each filled from this row at every Fill.
   void AddBranches(TTree* tree)
   {
      chain::AddBranch(tree, chain::vertex::x, &x);
      chain::AddBranch(tree, chain::vertex::y, &y);
      chain::AddBranch(tree, chain::vertex::z, &z);
      chain::AddBranch(tree, chain::vertex::type, &type);
      chain::AddBranch(tree, chain::vertex::flag_main, &flag_main);
      chain::AddBranch(tree, chain::vertex::cluster_id, &cluster_id);
      chain::AddBranch(tree, chain::vertex::sub_cluster_ids, &fSubClusterIdsAddress);
   }

private:
   std::vector<int>* fSubClusterIdsAddress = &sub_cluster_ids;
};

// One TMC entry, as the tree is filled from it: slot i of every array is track i,
// four values a track in the XYZT and momentum arrays.
struct TrackBuffers {
   explicit TrackBuffers(std::size_t capacity)
      : id(capacity), pdg(capacity), process(capacity), mother(capacity), startXYZT(4 * capacity),
        endXYZT(4 * capacity), startMomentum(4 * capacity), endMomentum(4 * capacity)
   {
   }
   TrackBuffers(const TrackBuffers&) = delete; // the daughters branch holds daughtersAddress
   TrackBuffers& operator=(const TrackBuffers&) = delete;

   // The ten TMC branches on tree, each filled from these buffers at every Fill.
   void AddBranches(TTree* tree)
   {
      chain::AddBranch(tree, chain::mc::mc_Ntrack, &count);
      chain::AddBranch(tree, chain::mc::mc_id, id.data());
      chain::AddBranch(tree, chain::mc::mc_pdg, pdg.data());
      chain::AddBranch(tree, chain::mc::mc_process, process.data());
      chain::AddBranch(tree, chain::mc::mc_mother, mother.data());
      chain::AddBranch(tree, chain::mc::mc_daughters, &daughtersAddress);
      chain::AddBranch(tree, chain::mc::mc_startXYZT, startXYZT.data());
      chain::AddBranch(tree, chain::mc::mc_endXYZT, endXYZT.data());
      chain::AddBranch(tree, chain::mc::mc_startMomentum, startMomentum.data());
      chain::AddBranch(tree, chain::mc::mc_endMomentum, endMomentum.data());
   }

   int count = 0;
   std::vector<int> id, pdg, process, mother;
   std::vector<float> startXYZT, endXYZT, startMomentum, endMomentum;
   std::vector<std::vector<int> > daughters;
   std::vector<std::vector<int> >* daughtersAddress = &daughters;
};

} // namespace chainwriter

#endif
