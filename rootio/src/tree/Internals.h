// The state behind a TTree or TBranch, which ROOT's interface does not show:
// for rootio's own layers and its tests, never for users of the headers.
#ifndef ROOTIO_TREE_INTERNALS_H
#define ROOTIO_TREE_INTERNALS_H

#include <memory>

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
   static void setTree(TBranch& branch, TTree* tree) { branch.fTree = tree; }
   static void setDirectory(TTree& tree, TDirectory* dir) { tree.fDirectory = dir; }
};

inline TreeImpl& implOf(TTree& tree) { return ImplAccess::of(tree); }
inline BranchImpl& implOf(TBranch& branch) { return ImplAccess::of(branch); }
inline const BranchImpl& implOf(const TBranch& branch) { return ImplAccess::of(branch); }
inline void setTree(TBranch& branch, TTree* tree) { ImplAccess::setTree(branch, tree); }
// Of a tree read from dir, which owns it: GetDirectory gives dir, and the
// tree tells dir when it is deleted.
inline void attachToDirectory(TTree& tree, TDirectory* dir) { ImplAccess::setDirectory(tree, dir); }
// Of a tree whose directory is closing: it no longer tells the directory when it goes.
inline void detachFromDirectory(TTree& tree) { ImplAccess::setDirectory(tree, nullptr); }
// Appends a new top-level branch, with its leaves, to the tree, which owns it.
void addBranch(TTree& tree, std::unique_ptr<TBranch> branch);

} // namespace rootio

#endif
