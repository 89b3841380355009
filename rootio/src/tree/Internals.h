// The state behind a TTree or TBranch, which ROOT's interface does not show:
// for rootio's own layers and its tests, never for users of the headers.
#ifndef ROOTIO_TREE_INTERNALS_H
#define ROOTIO_TREE_INTERNALS_H

#include "TBranch.h"
#include "TTree.h"
#include "tree/BranchImpl.h"
#include "tree/TreeImpl.h"

namespace rootio {

// The one friend of TTree and TBranch.
struct ImplAccess {
   static TreeImpl& of(TTree& tree) { return *tree.fImpl; }
   static BranchImpl& of(TBranch& branch) { return *branch.fImpl; }
   static const BranchImpl& of(const TBranch& branch) { return *branch.fImpl; }
};

inline TreeImpl& implOf(TTree& tree) { return ImplAccess::of(tree); }
inline BranchImpl& implOf(TBranch& branch) { return ImplAccess::of(branch); }
inline const BranchImpl& implOf(const TBranch& branch) { return ImplAccess::of(branch); }

} // namespace rootio

#endif
