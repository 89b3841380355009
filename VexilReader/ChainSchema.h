// The input trees of the reconstruction chain as its files hold them: tree
// names, branch names and leaf types (Documents.h says which document reads
// which tree). The library reads by these names and every writer of such files
// (the example, the fixtures, the benchmark, the fuzz seeds) writes by them
// through AddBranch, so a branch renamed here is renamed everywhere.
#ifndef VEXILREADER_CHAINSCHEMA_H
#define VEXILREADER_CHAINSCHEMA_H

#include <cstddef>
#include <string>
#include <vector>

#include "TTree.h"

namespace vexil::chain {

struct Branch {
   const char* name;
   // Leaf branches: ROOT's type code ('D' double, 'I' int, 'F' float) and the
   // values of one entry, or of one counted element. Object branches: 0.
   char type;
   int length = 1;
   const Branch* counter = nullptr; // a counted array: the branch holding its count
   const char* className = nullptr; // an object branch: the collection it holds

   // The leaf list that TTree::Branch takes: "x/D", "PE[32]/D", "mc_startXYZT[mc_Ntrack][4]/F".
   std::string Leaflist() const
   {
      std::string leaves = name;
      if (counter) leaves += std::string("[") + counter->name + "]";
      if (length > 1) leaves += "[" + std::to_string(length) + "]";
      return leaves + "/" + type;
   }
};

// The branch on a tree being written, filled from the buffer (a leaf
// branch) or from the vector the pointer points to (an object branch) at
// every Fill.
inline TBranch* AddBranch(TTree* tree, const Branch& branch, void* buffer)
{
   return tree->Branch(branch.name, buffer, branch.Leaflist().c_str());
}
template <class T>
TBranch* AddBranch(TTree* tree, const Branch& branch, std::vector<T>** object)
{
   return tree->Branch(branch.name, object);
}

// Run numbers and detector of the event.
namespace run {
inline constexpr const char* kTree = "Trun";
inline constexpr Branch runNo{"runNo", 'I'};
inline constexpr Branch subRunNo{"subRunNo", 'I'};
inline constexpr Branch eventNo{"eventNo", 'I'};
inline constexpr Branch detector{"detector", 'I'};
inline constexpr const Branch* kBranches[] = {&runNo, &subRunNo, &eventNo, &detector};
} // namespace run

// Space points: one tree per flavour, all with these branches (some trees
// lack q, nq or the cluster ids), one entry per point.
namespace points {
inline constexpr const char* kTrueTree = "T_true";
inline constexpr const char* kSimpleTree = "T_rec";
inline constexpr const char* kChargeTree = "T_rec_charge";
inline constexpr const char* kChargeBlobTree = "T_rec_charge_blob";
inline constexpr const char* kClusterTree = "T_cluster";
inline constexpr const char* kTrees[] = {kTrueTree, kSimpleTree, kChargeTree, kChargeBlobTree, kClusterTree};
inline constexpr Branch x{"x", 'D'};
inline constexpr Branch y{"y", 'D'};
inline constexpr Branch z{"z", 'D'};
inline constexpr Branch q{"q", 'D'};
inline constexpr Branch nq{"nq", 'D'};
inline constexpr Branch cluster_id{"cluster_id", 'I'};
inline constexpr Branch real_cluster_id{"real_cluster_id", 'I'};
inline constexpr const Branch* kBranches[] = {&x, &y, &z, &q, &nq, &cluster_id, &real_cluster_id};

} // namespace points

// Vertices, one entry each.
namespace vertex {
inline constexpr const char* kTree = "T_vtx";
inline constexpr Branch x{"x", 'D'};
inline constexpr Branch y{"y", 'D'};
inline constexpr Branch z{"z", 'D'};
inline constexpr Branch type{"type", 'I'};
inline constexpr Branch flag_main{"flag_main", 'I'};
inline constexpr Branch cluster_id{"cluster_id", 'I'};
inline constexpr Branch sub_cluster_ids{"sub_cluster_ids", 0, 1, nullptr, "vector<int>"};
inline constexpr const Branch* kBranches[] = {&x, &y, &z, &type, &flag_main, &cluster_id, &sub_cluster_ids};

} // namespace vertex

// Optical flashes, one entry each, and the matching of TPC clusters to them.
namespace flash {
inline constexpr int kChannels = 32;
inline constexpr const char* kTree = "T_flash";
inline constexpr Branch PE{"PE", 'D', kChannels};
inline constexpr Branch time{"time", 'D'};
inline constexpr Branch total_PE{"total_PE", 'D'};
inline constexpr Branch l1_fired_time{"l1_fired_time", 0, 1, nullptr, "vector<double>"};
inline constexpr Branch l1_fired_pe{"l1_fired_pe", 0, 1, nullptr, "vector<double>"};
inline constexpr const Branch* kBranches[] = {&PE, &time, &total_PE, &l1_fired_time, &l1_fired_pe};
} // namespace flash
namespace match {
inline constexpr const char* kTree = "T_match";
inline constexpr Branch tpc_cluster_id{"tpc_cluster_id", 'I'};
inline constexpr Branch flash_id{"flash_id", 'I'}; // -1: the cluster matches no flash
inline constexpr Branch pe_pred{"pe_pred", 'D', flash::kChannels};
inline constexpr const Branch* kBranches[] = {&tpc_cluster_id, &flash_id, &pe_pred};
} // namespace match

// Dead areas: one polygon in (y, z) per entry.
namespace dead {
inline constexpr int kMaxPoints = 10;
inline constexpr const char* kTree = "T_bad";
inline constexpr Branch bad_npoints{"bad_npoints", 'I'};
inline constexpr Branch bad_y{"bad_y", 'D', 1, &bad_npoints};
inline constexpr Branch bad_z{"bad_z", 'D', 1, &bad_npoints};
inline constexpr const Branch* kBranches[] = {&bad_npoints, &bad_y, &bad_z};
} // namespace dead

// The MC truth of the event: entry 0 holds every track, one array slot each.
namespace mc {
inline constexpr const char* kTree = "TMC";
inline constexpr Branch mc_Ntrack{"mc_Ntrack", 'I'};
inline constexpr Branch mc_id{"mc_id", 'I', 1, &mc_Ntrack};
inline constexpr Branch mc_pdg{"mc_pdg", 'I', 1, &mc_Ntrack};
inline constexpr Branch mc_process{"mc_process", 'I', 1, &mc_Ntrack};
inline constexpr Branch mc_mother{"mc_mother", 'I', 1, &mc_Ntrack};
inline constexpr Branch mc_daughters{"mc_daughters", 0, 1, nullptr, "vector<vector<int> >"};
inline constexpr Branch mc_startXYZT{"mc_startXYZT", 'F', 4, &mc_Ntrack};
inline constexpr Branch mc_endXYZT{"mc_endXYZT", 'F', 4, &mc_Ntrack};
inline constexpr Branch mc_startMomentum{"mc_startMomentum", 'F', 4, &mc_Ntrack};
inline constexpr Branch mc_endMomentum{"mc_endMomentum", 'F', 4, &mc_Ntrack};
inline constexpr const Branch* kBranches[] = {&mc_Ntrack,        &mc_id,         &mc_pdg,       &mc_process,
                                              &mc_mother,        &mc_daughters,  &mc_startXYZT, &mc_endXYZT,
                                              &mc_startMomentum, &mc_endMomentum};

} // namespace mc

} // namespace vexil::chain

#endif
