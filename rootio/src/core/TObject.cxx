#include <cstring>

#include "TDirectory.h"
#include "TObjArray.h"
#include "TObject.h"

const char* TObject::GetName() const { return ClassName(); }
const char* TObject::GetTitle() const { return ""; }
const char* TObject::ClassName() const { return "TObject"; }
Int_t TObject::Write(const char*, Int_t, Int_t) { return 0; }

TObject* TObjArray::FindObject(const char* name) const
{
   for (TObject* obj : fObjects)
      if (obj && name && std::strcmp(obj->GetName(), name) == 0) return obj;
   return nullptr;
}

TDirectory* gDirectory = nullptr;

Bool_t TDirectory::cd()
{
   gDirectory = this;
   return kTRUE;
}
