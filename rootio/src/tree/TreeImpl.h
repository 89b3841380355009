// What a tree knows beyond ROOT's interface: the objects it owns, the file
// it reads from, and what it needs to write itself.
#ifndef ROOTIO_TREE_TREEIMPL_H
#define ROOTIO_TREE_TREEIMPL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TObject.h"
#include "file/FileReader.h"
#include "file/Records.h"
#include "streamers/StreamerInfo.h"
#include "tree/BranchImpl.h"
#include "tree/NameIndex.h"

class TTree;
class TBranch;
class TLeaf;

namespace rootio {

class FileWriter;

class TreeImpl {
public:
   int64_t entries = 0;
   // Every branch and leaf of the tree, owned here; the ROOT-style lists only point.
   std::vector<std::unique_ptr<TObject>> owned;
   const FileReader* file = nullptr;
   // Every branch, sub-branches included, and each name's first branch in
   // that order, as gathered when the tree had allBranchesOf top-level
   // branches and extended as branches are added.
   std::vector<TBranch*> allBranches;
   NameIndex<TBranch> branchesByName;
   int allBranchesOf = -1;
   ReadTogether together; // every branch read from the file
   // The branches whose baskets the file was last told to expect.
   std::vector<TBranch*> readAheadBranches;
   // Each name's first leaf in the tree's list, for leavesByNameOf leaves.
   NameIndex<TLeaf> leavesByName;
   int leavesByNameOf = -1;

   // Writing.
   FileWriter* writer = nullptr;
   std::vector<int64_t> fillCounts; // Fill's counts, kept to spare an allocation per entry
   int compression = 101;
   int64_t totBytes = 0;
   int64_t zipBytes = 0;
   int16_t cycle = 0; // of the last key written for the tree
};

// Builds a tree from its record in a file. layouts: the file's own class layouts.
std::unique_ptr<TTree> readTree(const FileReader& file, const KeyHeader& key, const std::vector<ClassLayout>& layouts);

// Before an entry is read from a remote file: when the branches GetEntry
// reads have changed, has the file fetch their baskets from entry on ahead,
// all branches together, as ROOT's tree cache does.
void expectEntryBaskets(TTree& tree, int64_t entry);

// Every branch of the tree, sub-branches included, depth first.
void collectBranches(TTree& tree, std::vector<TBranch*>& out);
// The same list, kept in the tree and gathered again only when branches were
// added: for the calls made once an entry.
const std::vector<TBranch*>& allBranches(TTree& tree);
// The first branch (sub-branches included) or leaf of that name, null for
// none: lookups that take the same time however many the tree has.
TBranch* findBranch(TTree& tree, const char* name);
TLeaf* findLeaf(TTree& tree, const char* name);
// Adds a branch just appended to the tree's lists (with its leaves) to the
// kept list and the indexes, so that building a tree stays linear.
void indexAddedBranch(TTree& tree, TBranch& branch);

} // namespace rootio

#endif
