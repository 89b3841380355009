#ifndef ROOTIO_TKEY_H
#define ROOTIO_TKEY_H

#include "TNamed.h"
#include "TString.h"

class TDirectory;

// What a directory lists of an object stored in it: its name, class, cycle
// and where it lies. The object itself comes from TDirectory::Get.
class TKey : public TNamed {
public:
   // rootio internals: keys are made by the directories that list them.
   TKey(const char* name, const char* title, const char* className, Short_t cycle, Int_t nbytes, Int_t objlen,
        Int_t keylen, Long64_t seekKey, Long64_t seekPdir, TDirectory* motherDir);

   const char* ClassName() const override { return "TKey"; }
   // A subdirectory's is "TDirectoryFile", whichever of ROOT's names its key holds.
   const char* GetClassName() const { return fClassName.Data(); }
   Short_t GetCycle() const { return fCycle; }
   Int_t GetNbytes() const { return fNbytes; }
   Int_t GetObjlen() const { return fObjlen; }
   Int_t GetKeylen() const { return fKeylen; }
   Long64_t GetSeekKey() const { return fSeekKey; }
   Long64_t GetSeekPdir() const { return fSeekPdir; }
   TDirectory* GetMotherDir() const { return fMotherDir; }

private:
   TString fClassName;
   Short_t fCycle;
   Int_t fNbytes;
   Int_t fObjlen;
   Int_t fKeylen;
   Long64_t fSeekKey;
   Long64_t fSeekPdir;
   TDirectory* fMotherDir;
};

#endif
