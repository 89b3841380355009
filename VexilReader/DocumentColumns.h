// The columns of the documents made of one tree's columns (space points,
// vertices, the flashes of op, the dead areas) and op's matching, bound as their dumps bind them: a dump writes
// them as its document, the Python module reads them into arrays, and both
// see the same values.
#ifndef VEXILREADER_DOCUMENTCOLUMNS_H
#define VEXILREADER_DOCUMENTCOLUMNS_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ChainSchema.h"
#include "ColumnReader.h"
#include "Documents.h"

namespace vexil {

inline bool HasBranch(const ColumnReader& tree, const chain::Branch& branch)
{
   return tree.Tree() && tree.Tree()->GetBranch(branch.name);
}

// The display's charge is never negative.
inline double DisplayCharge(double charge) { return charge < 0 ? 1 : charge; }

// document: the space-point row asked for, or nullptr for an unknown option
// (then every column keeps its default).
struct SpacePointColumns {
   SpacePointColumns(ColumnReader& tree, const Document* document)
      : x(tree.Add(Column::Double(chain::points::x))), y(tree.Add(Column::Double(chain::points::y))),
        z(tree.Add(Column::Double(chain::points::z))),
        q(tree.Add(Column::Double(chain::points::q), HasBranch(tree, chain::points::q))),
        // nq is bound by the option, not by the tree: "deblob" reads the tree of "rec_charge_cell" without it.
        nq(tree.Add(Column::Double(chain::points::nq, 1), document && document->bindsNq)),
        clusterId(tree.Add(Column::Int(chain::points::cluster_id), HasBranch(tree, chain::points::cluster_id))),
        realClusterId(
           tree.Add(Column::Int(chain::points::real_cluster_id),
                    HasBranch(tree, chain::points::cluster_id) && HasBranch(tree, chain::points::real_cluster_id)))
   {
   }
   Column &x, &y, &z, &q, &nq, &clusterId, &realClusterId;
};

struct VertexColumns {
   explicit VertexColumns(ColumnReader& tree)
      : x(tree.Add(Column::Double(chain::vertex::x))), y(tree.Add(Column::Double(chain::vertex::y))),
        z(tree.Add(Column::Double(chain::vertex::z))), type(tree.Add(Column::Int(chain::vertex::type, -1))),
        flagMain(tree.Add(Column::Int(chain::vertex::flag_main, -1))),
        clusterId(tree.Add(Column::Int(chain::vertex::cluster_id))),
        subClusterIds(tree.Add(Column::IntVector(chain::vertex::sub_cluster_ids)))
   {
   }
   Column &x, &y, &z, &type, &flagMain, &clusterId, &subClusterIds;
};

// The flashes' own columns; the matching of T_match is summed per flash.
struct FlashColumns {
   explicit FlashColumns(ColumnReader& tree)
      : pe(tree.Add(Column::DoubleArray(chain::flash::PE, chain::flash::kChannels))),
        time(tree.Add(Column::Double(chain::flash::time))), totalPe(tree.Add(Column::Double(chain::flash::total_PE))),
        l1FiredTime(tree.Add(Column::DoubleVector(chain::flash::l1_fired_time))),
        l1FiredPe(tree.Add(Column::DoubleVector(chain::flash::l1_fired_pe)))
   {
   }
   Column &pe, &time, &totalPe, &l1FiredTime, &l1FiredPe;
};

// The matching of T_match summed per flash of flashes: the predicted PE of
// its clusters, channel by channel, and their ids; and the ids of the
// clusters that match no flash (flash_id -1).
struct FlashMatching {
   std::vector<std::vector<double> > pesPred;
   std::vector<std::vector<double> > clusterIds;
   std::vector<double> unmatchedClusterIds;
};

inline FlashMatching MatchFlashes(ColumnReader& matchTree, int flashes)
{
   constexpr int kChannels = chain::flash::kChannels;
   const Column& clusterId = matchTree.Add(Column::Int(chain::match::tpc_cluster_id));
   const Column& flashId = matchTree.Add(Column::Int(chain::match::flash_id));
   const Column& pePred = matchTree.Add(Column::DoubleArray(chain::match::pe_pred, kChannels));
   FlashMatching matching{std::vector<std::vector<double> >(static_cast<std::size_t>(flashes),
                                                            std::vector<double>(kChannels, 0.0)),
                          std::vector<std::vector<double> >(static_cast<std::size_t>(flashes)),
                          {}};
   matchTree.ReadEntries([&] {
      const int f = flashId.Integer();
      if (f >= 0) {
         if (f < flashes) {
            matching.clusterIds[f].push_back(clusterId.Integer());
            for (int c = 0; c < kChannels; ++c) matching.pesPred[f][c] += pePred.Values()[c];
         }
      } else if (f == -1) {
         matching.unmatchedClusterIds.push_back(clusterId.Integer());
      }
   });
   return matching;
}

// The dead areas' columns: a polygon per entry, bad_npoints points of
// bad_y and bad_z each.
struct DeadAreaColumns {
   DeadAreaColumns(ColumnReader& tree, TFile* file)
      : capacity(Capacity(tree, file)), count(tree.Add(Column::Int(chain::dead::bad_npoints))),
        y(tree.Add(Column::DoubleArray(chain::dead::bad_y, capacity))),
        z(tree.Add(Column::DoubleArray(chain::dead::bad_z, capacity)))
   {
   }
   // The points of the entry last read; a count beyond what the arrays hold is cut to them.
   std::size_t Points() const { return std::min(static_cast<std::size_t>(std::max(count.Integer(), 0)), capacity); }

   const std::size_t capacity;
   const Column &count, &y, &z;

private:
   // The buffers hold the longest array the file declares, not only the
   // points that the format allows, but never more points than the file
   // has bytes: a declared length beyond that is not believed.
   static std::size_t Capacity(const ColumnReader& tree, TFile* file)
   {
      if (!tree.Tree()) return 0;
      const std::size_t fileBytes = static_cast<std::size_t>(std::max<Long64_t>(file->GetSize(), 0));
      const std::size_t declared = std::max(DeclaredLength(tree.Tree(), chain::dead::bad_y.name),
                                            DeclaredLength(tree.Tree(), chain::dead::bad_z.name));
      const std::size_t formatMost = static_cast<std::size_t>(chain::dead::kMaxPoints);
      return declared <= fileBytes ? std::max(formatMost, declared) : formatMost;
   }
};

} // namespace vexil

#endif
