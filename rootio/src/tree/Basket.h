// Basket layout: the TBasket fields behind a basket's key, and the entry
// boundaries they give for its payload.
#ifndef ROOTIO_TREE_BASKET_H
#define ROOTIO_TREE_BASKET_H

#include <cstdint>
#include <vector>

#include "bytes/ByteReader.h"
#include "tree/BranchImpl.h"

namespace rootio {

struct BasketFields {
   int16_t version = 0;
   int32_t bufferSize = 0;
   int32_t nevBufSize = 0;
   int32_t nevBuf = 0;
   int32_t last = 0;
   uint8_t flag = 0;
};
BasketFields readBasketFields(ByteReader& in);

// Works out where each of the basket's first `entries` entries starts.
// offsets: the stored entry offsets (counted from the start of the key), or
// empty for a basket of fixed-size entries. Throws FormatError.
void locateEntries(LoadedBasket& basket, const BasketFields& fields, int32_t keylen,
                   const std::vector<int32_t>& offsets, int64_t entries);

} // namespace rootio

#endif
