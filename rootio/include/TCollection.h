#ifndef ROOTIO_TCOLLECTION_H
#define ROOTIO_TCOLLECTION_H

#include <vector>

#include "TObject.h"

// A non-owning list of objects in order, as trees hand out their branches
// and directories their keys; TIter walks it.
class TCollection : public TObject {
public:
   Int_t GetEntries() const { return static_cast<Int_t>(fObjects.size()); }
   Int_t GetSize() const { return GetEntries(); }
   TObject* At(Int_t i) const { return i >= 0 && i < GetEntries() ? fObjects[static_cast<size_t>(i)] : nullptr; }
   TObject* First() const { return At(0); }
   TObject* Last() const { return At(GetEntries() - 1); }
   TObject* FindObject(const char* name) const;
   void Add(TObject* obj) { fObjects.push_back(obj); }
   void Clear() { fObjects.clear(); }

   std::vector<TObject*>::const_iterator begin() const { return fObjects.begin(); }
   std::vector<TObject*>::const_iterator end() const { return fObjects.end(); }

protected:
   std::vector<TObject*> fObjects;
};

class TIter {
public:
   explicit TIter(const TCollection* collection) : fCollection(collection) {}
   // The next object, nullptr past the last.
   TObject* Next() { return fCollection ? fCollection->At(fNext++) : nullptr; }
   TObject* operator()() { return Next(); }
   void Reset() { fNext = 0; }

private:
   const TCollection* fCollection;
   Int_t fNext = 0;
};

#endif
