#include "TTree.h"

#include <cstring>
#include <string>

#include "TError.h"
#include "bytes/ByteReader.h"
#include "tree/Internals.h"
#include "tree/Values.h"

TTree::TTree() : fImpl(std::make_unique<rootio::TreeImpl>()) {}

TTree::~TTree()
{
   if (fDirectory) fDirectory->ForgetTree(this);
}

Long64_t TTree::GetEntries() const { return fImpl->entries; }

TBranch* TTree::GetBranch(const char* name) { return name ? rootio::findBranch(*this, name) : nullptr; }

TLeaf* TTree::GetLeaf(const char* name) { return name ? rootio::findLeaf(*this, name) : nullptr; }

Int_t TTree::GetEntry(Long64_t entry, Int_t getall)
{
   if (entry < 0 || entry >= fImpl->entries) return 0;
   // As ROOT does, every branch is read, bound or not (rootio has no
   // SetBranchStatus: all are active); those of kinds rootio cannot read add nothing.
   if (fImpl->file && fImpl->file->readsAhead()) rootio::expectEntryBaskets(*this, entry);
   Int_t total = 0;
   for (TBranch* b : rootio::allBranches(*this)) {
      const Int_t n = b->GetEntry(entry, getall);
      if (n < 0) return -1;
      total += n;
   }
   return total;
}

Int_t TTree::SetBranchAddress(const char* bname, void* add, TBranch** ptr)
{
   return SetBranchAddress(bname, add, ptr, nullptr, kNoType_t, kFALSE);
}

Int_t TTree::SetBranchAddress(const char* bname, void* add, TClass* realClass, EDataType datatype, Bool_t isptr)
{
   return SetBranchAddress(bname, add, nullptr, realClass, datatype, isptr);
}

Int_t TTree::SetBranchAddress(const char* bname, void* add, TBranch** ptr, TClass* realClass, EDataType datatype,
                              Bool_t isptr)
{
   // As in ROOT, ptr is given the branch only when the binding is made.
   if (ptr) *ptr = nullptr;
   const char* where = "TTree::SetBranchAddress";
   TBranch* branch = GetBranch(bname);
   if (!branch) {
      Error(where, "unknown branch -> %s", bname ? bname : "");
      return kMissingBranch;
   }
   rootio::BranchImpl& impl = rootio::implOf(*branch);
   if (impl.kind == rootio::BranchKind::kUnsupported) {
      Error(where, "branch %s cannot be bound: %s", bname, impl.unsupportedReason.c_str());
      return kInternalError;
   }
   // The untyped overload passes kNoType_t, and ROOT binds that address unchecked.
   const bool untyped = !realClass && datatype == kNoType_t;
   // A type that has neither a class nor a basic type's code (a user's struct).
   const bool unknownType = !realClass && datatype == kOther_t;
   const Int_t matched = untyped ? kVoidPtr : kMatch;
   if (impl.kind == rootio::BranchKind::kLeaf) {
      // As ROOT does, a char* or a type it cannot tell takes any leaf's values.
      const bool generic = untyped || unknownType || (!realClass && datatype == kChar_t && !isptr);
      // As in ROOT, Long_t and Long64_t are told apart though both are 64 bits here.
      if (!generic && (realClass || datatype != impl.valueType || isptr)) {
         if (realClass)
            Error(where,
                  "The pointer type given \"%s\" does not correspond to the type needed \"%s\" (%d) by the branch: %s",
                  realClass->GetName(), TDataType::GetTypeName(impl.valueType), impl.valueType, bname);
         else
            Error(where,
                  "The pointer type given \"%s\" (%d) does not correspond to the type needed \"%s\" (%d) by the "
                  "branch: %s",
                  TDataType::GetTypeName(datatype), datatype, TDataType::GetTypeName(impl.valueType), impl.valueType,
                  bname);
         return kMismatch;
      }
      impl.binding.bindValues(add);
      if (ptr) *ptr = branch;
      return matched;
   }
   // A collection branch.
   if (unknownType) {
      Error(where,
            "Unable to determine the type given for the address for \"%s\". This is probably due to a missing "
            "dictionary, the original data class for this branch is %s.",
            bname, impl.className.c_str());
      return kClassMismatch;
   }
   if (!untyped && realClass != impl.cls) {
      if (realClass)
         Error(where, "The pointer type given (%s) does not correspond to the class needed (%s) by the branch: %s",
               realClass->GetName(), impl.className.c_str(), bname);
      else
         Error(where,
               "The pointer type given \"%s\" (%d) does not correspond to the type needed \"%s\" by the branch: %s",
               TDataType::GetTypeName(datatype), datatype, impl.className.c_str(), bname);
      return kMismatch;
   }
   // Without a type, ROOT takes the address of an object branch to be that of a pointer.
   if (untyped || isptr)
      impl.binding.bindVector(static_cast<void**>(add), nullptr, impl.valueType, impl.depth);
   else
      impl.binding.bindVector(nullptr, add, impl.valueType, impl.depth);
   if (ptr) *ptr = branch;
   return matched;
}

void TTree::ResetBranchAddress(TBranch* branch)
{
   if (branch) branch->ResetAddress();
}

void TTree::ResetBranchAddresses()
{
   for (TBranch* b : rootio::allBranches(*this)) b->ResetAddress();
}

void rootio::addBranch(TTree& tree, std::unique_ptr<TBranch> branch)
{
   setTree(*branch, &tree);
   tree.GetListOfBranches()->Add(branch.get());
   for (TObject* leaf : *branch->GetListOfLeaves()) tree.GetListOfLeaves()->Add(leaf);
   indexAddedBranch(tree, *branch);
   implOf(tree).owned.push_back(std::move(branch));
}
