// Basket layout: the TBasket fields behind a basket's key, and the entry
// boundaries they give for its payload.
#ifndef ROOTIO_TREE_BASKET_H
#define ROOTIO_TREE_BASKET_H

#include <cstdint>
#include <vector>

#include "bytes/ByteReader.h"
#include "tree/BranchImpl.h"

namespace rootio {

// The one I/O bit rootio knows: the basket's entry offsets were left out,
// for the reader to work out from the counter's values.
constexpr uint8_t kGenerateOffsetMap = 1;

struct BasketFields {
   int16_t version = 0;
   int32_t bufferSize = 0;
   int32_t nevBufSize = 0;
   int32_t nevBuf = 0;
   int32_t last = 0;
   uint8_t flag = 0;
   // From ROOT 6.12 on, a negative fNevBufSize announces a byte of I/O bits after it.
   bool hasIOBits = false;
   uint8_t ioBits = 0;
   bool generatesOffsets() const { return hasIOBits && (ioBits & kGenerateOffsetMap); }
};
BasketFields readBasketFields(ByteReader& in);
// Throws FormatError for I/O bits that rootio does not know how to read.
void requireKnownIOBits(const BasketFields& fields);

// A basket kept inside the tree object, as the tree's record gives it. Its
// entries are located when it is first read: generating its entry offsets
// takes the values of another branch.
struct EmbeddedBasket {
   BasketFields fields;
   int32_t keylen = 0;
   std::vector<int32_t> offsets; // as stored, counted from the start of the key
   LoadedBasket loaded;          // its payload starts after the key bytes
   bool holdsBuffer = false;     // the record holds its buffer, however short
   bool located = false;
};

// Works out where each of the basket's first `entries` entries starts.
// offsets: the entry offsets (counted from the start of the key), or
// empty for a basket of fixed-size entries. Throws FormatError.
void locateEntries(LoadedBasket& basket, const BasketFields& fields, int32_t keylen,
                   const std::vector<int32_t>& offsets, int64_t entries);

} // namespace rootio

#endif
