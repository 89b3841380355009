/*
 * Serialises a branch's bound values into the basket being filled, then judges whether that basket
 * is full. basketFull takes the size appendEntry returned, so it is called after it; neither one
 * empties the basket.
 */
#include "tree/BranchWriter.h"

#include <algorithm>
#include <climits>

#include "TLeaf.h"
#include "tree/BranchImpl.h"
#include "tree/Values.h"

namespace rootio {

size_t BranchWriter::appendEntry(BranchImpl& branch, int64_t count, const std::string& branchName)
{
   const size_t before = basket.size();
   // Tested before the push, because entry starts are kept as 32-bit integers.
   if (before > static_cast<size_t>(INT32_MAX)) throw FormatError("basket of branch " + branchName + " is too large");
   if (branch.entryOffsetLen > 0) basketStarts.push_back(static_cast<int32_t>(before));
   if (branch.kind == BranchKind::kLeaf) {
      const TLeaf& leaf = *branch.leaf;
      // With 4 fixed values per element, a count of 3 encodes 12 values.
      const size_t len = static_cast<size_t>(std::max(leaf.GetLenStatic(), 1));
      encodeValues(branch.valueType, branch.binding.address,
                   leaf.GetLeafCount() ? static_cast<size_t>(count) * len : len, basket);
   } else {
      encodeVector(basket, branch.valueType, branch.depth, branch.binding.boundVector());
   }
   ++branch.entries;
   ++basketEntries;
   return basket.size() - before;
}

bool BranchWriter::basketFull(const BranchImpl& branch, size_t lastEntrySize) const
{
   // Offsets take 4 bytes each and count twice: 100 of them add 800 to the total.
   const size_t offsetTable = branch.entryOffsetLen > 0 ? basketStarts.size() * 4 : 0;
   return static_cast<size_t>(basketKeyLength) + basket.size() + 2 * offsetTable + lastEntrySize >=
          static_cast<size_t>(branch.basketSize);
}

} // namespace rootio
