#ifndef ROOTIO_TOBJARRAY_H
#define ROOTIO_TOBJARRAY_H

#include <vector>

#include "TObject.h"

// A non-owning list of objects, as trees hand out their branches and leaves.
class TObjArray : public TObject {
public:
   Int_t GetEntries() const { return static_cast<Int_t>(fObjects.size()); }
   Int_t GetEntriesFast() const { return GetEntries(); }
   TObject* At(Int_t i) const
   {
      return i >= 0 && i < GetEntries() ? fObjects[static_cast<size_t>(i)] : nullptr;
   }
   TObject* UncheckedAt(Int_t i) const { return fObjects[static_cast<size_t>(i)]; }
   TObject* operator[](Int_t i) const { return At(i); }
   TObject* FindObject(const char* name) const;
   void Add(TObject* obj) { fObjects.push_back(obj); }
   void Clear() { fObjects.clear(); }

   std::vector<TObject*>::const_iterator begin() const { return fObjects.begin(); }
   std::vector<TObject*>::const_iterator end() const { return fObjects.end(); }

private:
   std::vector<TObject*> fObjects;
};

#endif
