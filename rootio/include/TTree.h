#ifndef ROOTIO_TTREE_H
#define ROOTIO_TTREE_H

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "TBranch.h"
#include "TClass.h"
#include "TDataType.h"
#include "TDirectory.h"
#include "TLeaf.h"
#include "TNamed.h"
#include "TObjArray.h"

namespace rootio {
class TreeImpl;
struct ImplAccess;
} // namespace rootio

class TTree : public TNamed {
public:
   // ROOT's results of SetBranchAddress.
   enum ESetBranchAddressStatus {
      kMissingBranch = -5,
      kInternalError = -4,
      kMissingCompiledCollectionProxy = -3,
      kMismatch = -2,
      kClassMismatch = -1,
      kMatch = 0,
      kMatchConversion = 1,
      kMatchConversionCollection = 2,
      kMakeClass = 3,
      kVoidPtr = 4,
      kNoCheck = 5
   };

   TTree();
   // A new tree for writing; it belongs to dir (the file opened for writing last).
   TTree(const char* name, const char* title, Int_t splitlevel = 99, TDirectory* dir = gDirectory);
   ~TTree() override;
   TTree(const TTree&) = delete;
   TTree& operator=(const TTree&) = delete;

   Long64_t GetEntries() const;
   Long64_t GetEntriesFast() const { return GetEntries(); }
   // Reads entry into every branch, bound or not (see TBranch::GetEntry):
   // the bytes read, 0 when the entry does not exist, -1 on an I/O or format error.
   virtual Int_t GetEntry(Long64_t entry = 0, Int_t getall = 0);
   TBranch* GetBranch(const char* name);
   TLeaf* GetLeaf(const char* name);
   TObjArray* GetListOfBranches() { return &fBranches; }
   TObjArray* GetListOfLeaves() { return &fLeaves; }
   Int_t GetNbranches() { return fBranches.GetEntries(); }
   TDirectory* GetDirectory() const { return fDirectory; }

   // As in ROOT: the address of a null vector pointer gets a new vector,
   // which the caller owns and deletes (no reset, rebinding or deletion of
   // the tree does); *ptr is the branch bound, or null when the binding is
   // refused; a char* takes any leaf's values; a void* answers kVoidPtr.
   Int_t SetBranchAddress(const char* bname, void* add, TBranch** ptr = nullptr);
   Int_t SetBranchAddress(const char* bname, void* add, TClass* realClass, EDataType datatype, Bool_t isptr);
   Int_t SetBranchAddress(const char* bname, void* add, TBranch** ptr, TClass* realClass, EDataType datatype,
                          Bool_t isptr);
   template <class T>
   Int_t SetBranchAddress(const char* bname, T** add, TBranch** ptr = nullptr)
   {
      TClass* cl = TClass::GetClass<T>();
      EDataType type = cl ? kOther_t : TDataType::GetType(typeid(std::remove_all_extents_t<T>));
      return SetBranchAddress(bname, add, ptr, cl, type, kTRUE);
   }
   template <class T>
   Int_t SetBranchAddress(const char* bname, T* add, TBranch** ptr = nullptr)
   {
      TClass* cl = TClass::GetClass<T>();
      EDataType type = cl ? kOther_t : TDataType::GetType(typeid(std::remove_all_extents_t<T>));
      return SetBranchAddress(bname, add, ptr, cl, type, kFALSE);
   }
   void ResetBranchAddress(TBranch* branch);
   void ResetBranchAddresses();

   // Writing. leaflist as in ROOT: "x/D", "PE[32]/D", "mc_id[mc_Ntrack]/I".
   TBranch* Branch(const char* name, void* address, const char* leaflist, Int_t bufsize = 32000);
   // An object branch of a vector class, filled from *addobj at every Fill;
   // a null *addobj gets a new vector, the caller's to delete, as in ROOT.
   template <class T>
   TBranch* Branch(const char* name, T** addobj, Int_t bufsize = 32000, Int_t splitlevel = 99)
   {
      (void)splitlevel;
      return BranchObject(name, TClass::GetClass<T>(), reinterpret_cast<void**>(addobj), bufsize);
   }
   // A leaf branch of a basic type, or an object branch of a vector class.
   template <class T>
   TBranch* Branch(const char* name, T* obj, Int_t bufsize = 32000, Int_t splitlevel = 99)
   {
      (void)splitlevel;
      if (TClass* cl = TClass::GetClass<T>()) return BranchObjectByValue(name, cl, obj, bufsize);
      return BranchBasic(name, obj, TDataType::GetType(typeid(std::remove_all_extents_t<T>)),
                         static_cast<Int_t>(sizeof(T) / sizeof(std::remove_all_extents_t<T>)), bufsize);
   }
   virtual Int_t Fill();
   Int_t Write(const char* name = nullptr, Int_t option = 0, Int_t bufsize = 0) override;

private:
   friend struct rootio::ImplAccess;
   TBranch* BranchObject(const char* name, TClass* cl, void** addobj, Int_t bufsize);
   TBranch* BranchObjectByValue(const char* name, TClass* cl, void* obj, Int_t bufsize);
   TBranch* BranchBasic(const char* name, void* address, EDataType type, Int_t length, Int_t bufsize);

   TDirectory* fDirectory = nullptr;
   TObjArray fBranches;
   TObjArray fLeaves;
   std::unique_ptr<rootio::TreeImpl> fImpl;
};

#endif
