/*
 * Adds array-style access to the collection.
 */
#ifndef ROOTIO_TOBJARRAY_H
#define ROOTIO_TOBJARRAY_H

#include "TCollection.h"

class TObjArray : public TCollection {
public:
   Int_t GetEntriesFast() const { return GetEntries(); }
   /* Requires 0 <= i < GetEntries(); operator[] gives nullptr outside that range. */
   TObject* UncheckedAt(Int_t i) const { return fObjects[static_cast<size_t>(i)]; }
   TObject* operator[](Int_t i) const { return At(i); }
};

#endif
