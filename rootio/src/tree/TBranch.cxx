/*
 * Implements the branch calls by forwarding to the BranchImpl each branch owns, which holds the
 * binding, the entry count and the basket in hand. Reading turns exceptions from that layer into a
 * reported error and a return code.
 */
#include "TBranch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "TError.h"
#include "TLeaf.h"
#include "bytes/ByteReader.h"
#include "tree/BranchImpl.h"

// fPlainInHand points into the BranchImpl, so fImpl must be initialised first and keep the same
// object.
TBranch::TBranch() : fImpl(std::make_unique<rootio::BranchImpl>()), fPlainInHand(&fImpl->plainInHand) {}
TBranch::~TBranch() = default;

// Returns 0 for an unsupported kind or an entry out of range, and -1 for a failed read, at which
// TTree::GetEntry gives up the whole entry.
Int_t TBranch::ReadEntry(Long64_t entry, Int_t)
{
   rootio::BranchImpl& impl = *fImpl;
   if (!impl.readable()) return 0;
   if (entry < 0 || entry >= impl.entries) return 0;
   try {
      return impl.readEntry(entry, GetName());
   } catch (const rootio::FileError& e) {
      Error("TBranch::GetEntry", "branch %s, entry %lld: %s", GetName(), entry, e.what());
      return -1;
   }
}

Long64_t TBranch::GetEntries() const { return fImpl->entries; }

TLeaf* TBranch::GetLeaf(const char* name) const
{
   for (TObject* o : fLeaves)
      if (o && std::strcmp(o->GetName(), name) == 0) return static_cast<TLeaf*>(o);
   return nullptr;
}

char* TBranch::GetAddress() const
{
   const rootio::BranchImpl& impl = *fImpl;
   // When userPointer is set, the caller gets back that pointer's own address, not the object's.
   return static_cast<char*>(impl.binding.userPointer ? static_cast<void*>(impl.binding.userPointer)
                                                      : impl.binding.address);
}

const char* TBranch::GetClassName() const { return fImpl->className.c_str(); }
Int_t TBranch::GetWriteBasket() const { return fImpl->writeBasket; }
void TBranch::ResetAddress() { fImpl->binding.unbind(); }

void TBranch::DropBaskets(Option_t* option)
{
   std::string options = option ? option : "";
   // Lower-casing lets "ALL" match too; without "all" in the option nothing is dropped, here or in
   // the sub-branches.
   std::transform(options.begin(), options.end(), options.begin(), [](unsigned char c) { return std::tolower(c); });
   // A branch holds no basket from disk but the one being read.
   if (options.find("all") == std::string::npos) return;
   fImpl->dropBasketInHand();
   for (TObject* sub : fBranches) static_cast<TBranch*>(sub)->DropBaskets(option);
}

void TLeaf::Describe(const char* className, EDataType type, Int_t lenStatic, Int_t lenType, Bool_t isUnsigned)
{
   fClassName = className;
   fType = type;
   fLenStatic = lenStatic;
   fLenType = lenType;
   fUnsigned = isUnsigned;
}
