#ifndef ROOTIO_TBRANCH_H
#define ROOTIO_TBRANCH_H

#include <memory>

#include "TNamed.h"
#include "TObjArray.h"

class TTree;
class TLeaf;
namespace rootio {
class BranchImpl;
struct ImplAccess;
}

class TBranch : public TNamed {
public:
   TBranch();
   ~TBranch() override;
   TBranch(const TBranch&) = delete;
   TBranch& operator=(const TBranch&) = delete;

   // Reads one entry into the bound address, or into the branch's own
   // storage when nothing is bound: the bytes read (0 for an empty counted
   // array), 0 when the entry does not exist or the branch is of a kind
   // rootio cannot read, -1 on an I/O or format error.
   virtual Int_t GetEntry(Long64_t entry = 0, Int_t getall = 0);
   Long64_t GetEntries() const;
   TLeaf* GetLeaf(const char* name) const;
   TObjArray* GetListOfLeaves() { return &fLeaves; }
   TObjArray* GetListOfBranches() { return &fBranches; }
   TTree* GetTree() const { return fTree; }
   char* GetAddress() const;
   // The class of an object branch ("vector<double>"), "" for a leaf branch.
   const char* GetClassName() const;
   Int_t GetWriteBasket() const;
   void ResetAddress();

private:
   friend struct rootio::ImplAccess;
   TTree* fTree = nullptr;
   TObjArray fLeaves;
   TObjArray fBranches;
   std::unique_ptr<rootio::BranchImpl> fImpl;
};

#endif
