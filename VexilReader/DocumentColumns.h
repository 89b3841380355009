// The columns of the documents made of one tree's columns (space points,
// vertices, the flashes of op), bound as their dumps bind them: a dump writes
// them as its document, the Python module reads them into arrays, and both
// see the same values.
#ifndef VEXILREADER_DOCUMENTCOLUMNS_H
#define VEXILREADER_DOCUMENTCOLUMNS_H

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
      : x(tree.Add(Column::Double(chain::points::x))),
        y(tree.Add(Column::Double(chain::points::y))),
        z(tree.Add(Column::Double(chain::points::z))),
        q(tree.Add(Column::Double(chain::points::q), HasBranch(tree, chain::points::q))),
        // nq is bound by the option, not by the tree: "deblob" reads the tree of "rec_charge_cell" without it.
        nq(tree.Add(Column::Double(chain::points::nq, 1), document && document->bindsNq)),
        clusterId(tree.Add(Column::Int(chain::points::cluster_id), HasBranch(tree, chain::points::cluster_id))),
        realClusterId(tree.Add(Column::Int(chain::points::real_cluster_id),
                               HasBranch(tree, chain::points::cluster_id) &&
                                  HasBranch(tree, chain::points::real_cluster_id)))
   {
   }
   Column &x, &y, &z, &q, &nq, &clusterId, &realClusterId;
};

struct VertexColumns {
   explicit VertexColumns(ColumnReader& tree)
      : x(tree.Add(Column::Double(chain::vertex::x))),
        y(tree.Add(Column::Double(chain::vertex::y))),
        z(tree.Add(Column::Double(chain::vertex::z))),
        type(tree.Add(Column::Int(chain::vertex::type, -1))),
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
        time(tree.Add(Column::Double(chain::flash::time))),
        totalPe(tree.Add(Column::Double(chain::flash::total_PE))),
        l1FiredTime(tree.Add(Column::DoubleVector(chain::flash::l1_fired_time))),
        l1FiredPe(tree.Add(Column::DoubleVector(chain::flash::l1_fired_pe)))
   {
   }
   Column &pe, &time, &totalPe, &l1FiredTime, &l1FiredPe;
};

} // namespace vexil

#endif
