/*
 * Gives the base object its default answers, searches a collection by name and switches the
 * current directory, held in the global gDirectory.
 */
#include <cstring>

#include "TCollection.h"
#include "TDirectory.h"
#include "TObject.h"

const char* TObject::GetName() const { return ClassName(); }
const char* TObject::GetTitle() const { return ""; }
const char* TObject::ClassName() const { return "TObject"; }
Int_t TObject::Write(const char*, Int_t, Int_t) { return 0; }

// The first match in list order wins; null entries are skipped and a null name matches nothing.
TObject* TCollection::FindObject(const char* name) const
{
   for (TObject* obj : fObjects)
      if (obj && name && std::strcmp(obj->GetName(), name) == 0) return obj;
   return nullptr;
}

TDirectory* gDirectory = nullptr;

Bool_t TDirectory::cd(const char* path)
{
   if (!path || !*path) {
      gDirectory = this;
      return kTRUE;
   }
   TDirectory* where = GetDirectory(path, kTRUE, "cd");
   return where && where->cd();
}
