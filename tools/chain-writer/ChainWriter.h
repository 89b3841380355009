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

// One optical flash, as a full flash tree is filled from it. The tree keeps
// the addresses of the row's vector pointers, so a row is not copied.
struct FlashRow {
   double PE[chain::flash::kChannels] = {};
   double time = 0, total_PE = 0;
   std::vector<double> l1_fired_time, l1_fired_pe;

   FlashRow() = default;
   FlashRow(const FlashRow&) = delete;
   FlashRow& operator=(const FlashRow&) = delete;

   // The five branches on tree, each filled from this row at every Fill.
   void AddBranches(TTree* tree)
   {
      chain::AddBranch(tree, chain::flash::PE, PE);
      chain::AddBranch(tree, chain::flash::time, &time);
      chain::AddBranch(tree, chain::flash::total_PE, &total_PE);
      chain::AddBranch(tree, chain::flash::l1_fired_time, &fL1FiredTimeAddress);
      chain::AddBranch(tree, chain::flash::l1_fired_pe, &fL1FiredPeAddress);
   }

private:
   std::vector<double>* fL1FiredTimeAddress = &l1_fired_time;
   std::vector<double>* fL1FiredPeAddress = &l1_fired_pe;
};

// One match of a TPC cluster to a flash, as the match tree is filled from it.
struct MatchRow {
   int tpc_cluster_id = 0, flash_id = 0;
   double pe_pred[chain::flash::kChannels] = {};

   void AddBranches(TTree* tree)
   {
      chain::AddBranch(tree, chain::match::tpc_cluster_id, &tpc_cluster_id);
      chain::AddBranch(tree, chain::match::flash_id, &flash_id);
      chain::AddBranch(tree, chain::match::pe_pred, pe_pred);
   }
};

// One dead-area polygon, as the dead-area tree is filled from it: the first
// bad_npoints of bad_y and bad_z, which hold `capacity` points. AddBranches
// binds the arrays where they are: size them before it, never after.
struct DeadAreaRow {
   explicit DeadAreaRow(std::size_t capacity = chain::dead::kMaxPoints) : bad_y(capacity), bad_z(capacity) {}
   DeadAreaRow(const DeadAreaRow&) = delete; // the tree holds the arrays' addresses
   DeadAreaRow& operator=(const DeadAreaRow&) = delete;

   void AddBranches(TTree* tree)
   {
      chain::AddBranch(tree, chain::dead::bad_npoints, &bad_npoints);
      chain::AddBranch(tree, chain::dead::bad_y, bad_y.data());
      chain::AddBranch(tree, chain::dead::bad_z, bad_z.data());
   }

   int bad_npoints = 0;
   std::vector<double> bad_y, bad_z;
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
