// What a branch of a tree being written keeps beside its description and
// binding: the basket being filled and the baskets written so far. Fill
// takes the values from the branch's binding, as in ROOT.
#ifndef ROOTIO_TREE_BRANCHWRITER_H
#define ROOTIO_TREE_BRANCHWRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "bytes/ByteWriter.h"

class TLeaf;

namespace rootio {

class BranchImpl;

class BranchWriter {
public:
   ByteWriter basket;                 // data of the basket being filled
   std::vector<int32_t> basketStarts; // entry starts within it (variable-size entries)
   int32_t basketEntries = 0;
   int64_t basketFirstEntry = 0;
   int32_t basketKeyLength = 0; // of this branch's basket records
   std::vector<int32_t> basketBytes;
   std::vector<int64_t> basketEntry;
   std::vector<int64_t> basketSeek;
   int64_t totBytes = 0;
   int64_t zipBytes = 0;
   TLeaf* counter = nullptr; // counted arrays: the leaf holding the count

   // Serialises the values branch is bound to as one more entry of it
   // (count: the counter's value, for a counted array); returns the entry's
   // size in bytes. Throws FormatError when the basket would grow too large.
   size_t appendEntry(BranchImpl& branch, int64_t count, const std::string& branchName);
   // ROOT's rule for a full basket, checked after each entry.
   bool basketFull(const BranchImpl& branch, size_t lastEntrySize) const;
};

} // namespace rootio

#endif
