#ifndef ROOTIO_TBRANCH_H
#define ROOTIO_TBRANCH_H

#include <cstring>
#include <memory>

#include "TNamed.h"
#include "TObjArray.h"

class TTree;
class TLeaf;
namespace rootio {
class BranchImpl;
struct ImplAccess;

// The entries of a bound leaf branch that its basket in hand holds as whole
// values in this machine's order, each entryBytes long: GetEntry copies
// them to the bound address inline, with no call. Kept up to date by the
// branch's reader; [first, end) is empty when no such basket is in hand.
struct PlainEntries {
   const unsigned char* data = nullptr; // entry `first`
   Long64_t first = 0;
   Long64_t end = 0;
   UInt_t entryBytes = 0;
   void* const* target = nullptr; // the bound address, null while nothing is bound
};
} // namespace rootio

class TBranch : public TNamed {
public:
   TBranch();
   ~TBranch() override;
   TBranch(const TBranch&) = delete;
   TBranch& operator=(const TBranch&) = delete;

   // Reads one entry into the bound address, or into the branch's own
   // storage when nothing is bound: the bytes read (0 for an empty counted
   // array), 0 when the entry does not exist or the branch is of a kind
   // rootio cannot read, -1 on an I/O or format error. Not virtual, unlike
   // ROOT's: rootio has one kind of branch, and reading entry after entry
   // of a basket in hand is then a copy that the caller's loop inlines.
   Int_t GetEntry(Long64_t entry = 0, Int_t getall = 0)
   {
      const rootio::PlainEntries& plain = *fPlainInHand;
      void* const target = *plain.target;
      if (entry < plain.first || entry >= plain.end || !target) return ReadEntry(entry, getall);
      const unsigned char* from = plain.data + (entry - plain.first) * plain.entryBytes;
      switch (plain.entryBytes) { // the usual sizes as fixed-size copies
      case 4: std::memcpy(target, from, 4); break;
      case 8: std::memcpy(target, from, 8); break;
      default: std::memcpy(target, from, plain.entryBytes); break;
      }
      return static_cast<Int_t>(plain.entryBytes);
   }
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
   // As in ROOT: lets go of the baskets held in memory but the one being
   // read; with "all", of that one too, here and in the sub-branches. A
   // basket kept in the tree's record stays, as there is no other copy.
   void DropBaskets(Option_t* option = "");

private:
   friend struct rootio::ImplAccess;
   Int_t ReadEntry(Long64_t entry, Int_t getall);
   TTree* fTree = nullptr;
   TObjArray fLeaves;
   TObjArray fBranches;
   std::unique_ptr<rootio::BranchImpl> fImpl;
   const rootio::PlainEntries* fPlainInHand; // fImpl's
};

#endif
