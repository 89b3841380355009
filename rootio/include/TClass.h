#ifndef ROOTIO_TCLASS_H
#define ROOTIO_TCLASS_H

#include <typeinfo>

#include "TDataType.h"
#include "TNamed.h"

// rootio knows no user classes: TClass describes the STL collections that
// branches can hold, std::vector<T> and std::vector<std::vector<T>> of a basic
// T, and map<int,int>, under ROOT's normalised names ("vector<vector<int> >").
class TClass : public TNamed {
public:
   // nullptr for a type rootio has no class for, as ROOT gives for basic types.
   static TClass* GetClass(const char* name, Bool_t load = kTRUE, Bool_t silent = kFALSE);
   static TClass* GetClass(const std::type_info& type, Bool_t load = kTRUE, Bool_t silent = kFALSE);
   template <class T>
   static TClass* GetClass(Bool_t load = kTRUE, Bool_t silent = kFALSE)
   {
      return GetClass(typeid(T), load, silent);
   }

   // For a vector class: the basic type of its innermost elements and how many
   // vectors deep they sit (1 for vector<T>, 2 for vector<vector<T> >).
   EDataType GetCollectionElementType() const { return fElementType; }
   Int_t GetCollectionDepth() const { return fDepth; }

   TClass(const char* name, EDataType elementType, Int_t depth)
      : TNamed(name, ""), fElementType(elementType), fDepth(depth)
   {
   }

private:
   EDataType fElementType;
   Int_t fDepth;
};

#endif
