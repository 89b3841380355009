#ifndef ROOTIO_TLEAF_H
#define ROOTIO_TLEAF_H

#include <vector>

#include "TDataType.h"
#include "TNamed.h"

class TBranch;

class TLeaf : public TNamed {
public:
   TLeaf() = default;

   const char* GetTypeName() const { return TDataType::GetTypeName(fType); }
   // Values per entry for a leaf without a counter, values per counted
   // element for a counted one (4 for "xyzt[n][4]/F").
   Int_t GetLenStatic() const { return fLenStatic; }
   Int_t GetLenType() const { return fLenType; }
   Bool_t IsUnsigned() const { return fUnsigned; }
   TLeaf* GetLeafCount() const { return fLeafCount; }
   TBranch* GetBranch() const { return fBranch; }
   // For a counter leaf: the largest count it held when the tree was written.
   virtual Int_t GetMaximum() const { return fMaximum; }
   virtual Int_t GetMinimum() const { return fMinimum; }

   // rootio internals; not part of ROOT's interface.
   EDataType DataType() const { return fType; }
   const char* LeafClassName() const { return fClassName.Data(); }
   void Describe(const char* className, EDataType type, Int_t lenStatic, Int_t lenType, Bool_t isUnsigned);
   void SetBranch(TBranch* branch) { fBranch = branch; }
   void SetLeafCount(TLeaf* count) { fLeafCount = count; }
   void SetRange(Int_t minimum, Int_t maximum)
   {
      fMinimum = minimum;
      fMaximum = maximum;
   }
   void UpdateMaximum(Int_t value)
   {
      if (value > fMaximum) fMaximum = value;
   }
   Bool_t IsCounter() const { return fIsCounter; }
   void MarkCounter() { fIsCounter = kTRUE; }
   Int_t GetOffset() const { return fOffset; }
   void SetOffset(Int_t offset) { fOffset = offset; }

private:
   TString fClassName;
   EDataType fType = kNoType_t;
   Int_t fLenStatic = 1;
   Int_t fLenType = 0;
   Int_t fOffset = 0;
   Bool_t fUnsigned = kFALSE;
   Bool_t fIsCounter = kFALSE;
   Int_t fMinimum = 0;
   Int_t fMaximum = 0;
   TLeaf* fLeafCount = nullptr;
   TBranch* fBranch = nullptr;
};

#endif
