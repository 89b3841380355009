// What a branch knows beyond ROOT's interface: what it holds, its baskets
// and how to read an entry from them. It owns the two other pieces: its
// Binding (what entries are read into and written from) and, for a new
// tree, its BranchWriter.
#ifndef ROOTIO_TREE_BRANCHIMPL_H
#define ROOTIO_TREE_BRANCHIMPL_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TBranch.h"
#include "TDataType.h"
#include "streamers/PackedReals.h"
#include "tree/Binding.h"
#include "tree/BranchWriter.h"

class TBranch;
class TClass;
class TLeaf;

namespace rootio {

class FileReader;
class FileWriter;

enum class BranchKind {
   kLeaf,       // one leaf of a basic type: scalar, fixed or counted array
   kVector,     // std::vector<T> or std::vector<std::vector<T>> of a basic T
   kUnsupported // anything else: the tree opens, binding fails
};

// A basket's entries, decompressed: entry i spans [start(i), start(i+1)).
struct LoadedBasket {
   int64_t firstEntry = 0;
   std::vector<uint8_t> payload;
   size_t entries = 0;
   // Where each entry starts, and where the last ends; left empty when the
   // basket stores no offsets, as its entries are then all entryBytes long
   // (a basket of a few thousand scalars needs no list of them).
   std::vector<uint32_t> starts;
   uint32_t entryBytes = 0;
   uint32_t start(size_t i) const { return starts.empty() ? static_cast<uint32_t>(i * entryBytes) : starts[i]; }
   bool nativeOrder = false; // a leaf basket's values, converted in place to this machine's order
};

struct EmbeddedBasket;
struct BasketFields;

struct BasketRef {
   uint64_t seek = 0;
   int32_t bytes = 0;
   int64_t firstEntry = 0;
   int64_t endEntry = 0;
   std::shared_ptr<EmbeddedBasket> embedded; // a basket kept inside the tree object
   // A basket listed at 0 and not in the tree's record is nowhere.
   bool onDisk() const { return !embedded && seek != 0; }
};

class BranchImpl;

// The branches of one tree, for a branch that starts reading to queue the
// first baskets of the others bound with it: a dump reads them one after
// another, column by column.
struct ReadTogether {
   std::vector<BranchImpl*> branches;
   bool firstBasketsQueued = false;
};

class BranchImpl {
public:
   BranchImpl() { plainInHand.target = &binding.address; }
   BranchImpl(const BranchImpl&) = delete;
   BranchImpl& operator=(const BranchImpl&) = delete;

   BranchKind kind = BranchKind::kUnsupported;
   std::string className; // of an object branch
   std::string unsupportedReason;
   EDataType valueType = kNoType_t;  // the leaf's type in memory, or a vector's element type
   std::optional<PackedReal> packed; // a Float16_t or Double32_t leaf's stored form
   int depth = 0;                    // vectors: 1 or 2
   TClass* cls = nullptr;            // vectors: the class it is bound with
   TLeaf* leaf = nullptr;            // the branch's one leaf
   int64_t entries = 0;
   int32_t entryOffsetLen = 0;
   int32_t basketSize = 32000;
   int32_t compress = -1;
   int32_t writeBasket = 0;

   // Reading.
   const FileReader* file = nullptr;
   ReadTogether* together = nullptr; // the tree's
   std::vector<BasketRef> baskets;

   Binding binding;

   // Of a kind rootio reads: GetEntry reads it, bound or not.
   bool readable() const { return kind != BranchKind::kUnsupported; }

   // Reads one entry into the binding, or with nothing bound into the
   // branch's own storage, as ROOT reads every branch; returns the bytes it
   // took. Throws FormatError.
   int32_t readEntry(int64_t entry, const char* branchName);
   // The entries of the basket in hand that TBranch::GetEntry copies
   // inline, when that basket holds a bound leaf branch's entries as whole
   // values in this machine's order.
   PlainEntries plainInHand;

   // Lets the basket read from disk go; its memory goes back to the file,
   // for the next record any branch decompresses.
   void dropBasketInHand();

   // Writing, for a branch of a new tree.
   BranchWriter writing;

private:
   const LoadedBasket& basketFor(int64_t entry, const char* branchName);
   // Locates the entries [firstEntry, firstEntry + entries) of a basket;
   // stored: its entry offsets, if it has any.
   void locate(LoadedBasket& basket, const BasketFields& fields, int32_t keylen, std::vector<int32_t> stored,
               int64_t entries, const char* branchName);
   std::vector<int32_t> generateOffsets(int64_t firstEntry, int64_t entries, int32_t keylen, int64_t dataSize,
                                        const char* branchName);
   // With implicit multi-threading on, queues the decompression of the
   // basket at index and the few after it that are not queued yet (count of
   // them at most); false when no more can be queued now.
   bool inflateAhead(size_t index, size_t count);
   // At the first basket a branch of the tree reads: the first baskets of
   // every other bound branch.
   void inflateFirstBasketsOfTheOthers();
   LoadedBasket fCurrent;
   uint32_t plainEntryBytes() const;
   // The bytes of one value of a leaf as its baskets hold it.
   size_t storedValueBytes() const;
   void dropPlainInHand() { plainInHand.first = plainInHand.end = 0; }
   int fCurrentIndex = -1;
   int64_t fCurrentEnd = 0; // entries [fCurrent.firstEntry, fCurrentEnd) are in fCurrent
   std::vector<uint8_t> fKeyBytes;
};

// Tells the file which baskets of the branches it will read: those that
// hold entries from `from` on, each up to `head` bytes (whole by default).
// The one way the tree layer steers a remote file's read-ahead.
void expectBaskets(const FileReader& file, const std::vector<const BranchImpl*>& branches, int64_t from,
                   size_t head = SIZE_MAX);

} // namespace rootio

#endif
