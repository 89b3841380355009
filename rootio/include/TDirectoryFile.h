#ifndef ROOTIO_TDIRECTORYFILE_H
#define ROOTIO_TDIRECTORYFILE_H

#include <memory>

#include "TDirectory.h"

namespace rootio {
class DirectoryState;
}

// A directory of a ROOT file: the file's top one (TFile) or a subdirectory.
class TDirectoryFile : public TDirectory {
public:
   using TDirectory::Get;
   // rootio internals: directories are made by their files, Get and mkdir.
   explicit TDirectoryFile(std::unique_ptr<rootio::DirectoryState> state);
   ~TDirectoryFile() override;
   TDirectoryFile(const TDirectoryFile&) = delete;
   TDirectoryFile& operator=(const TDirectoryFile&) = delete;

   const char* ClassName() const override { return "TDirectoryFile"; }
   TObject* Get(const char* namecycle) override;
   TDirectory* GetDirectory(const char* path, Bool_t printError = kFALSE,
                            const char* funcname = "GetDirectory") override;
   TDirectory* mkdir(const char* name, const char* title = "") override;
   TList* GetListOfKeys() const override;
   TKey* GetKey(const char* name, Short_t cycle = 9999) const override;
   TDirectory* GetMotherDir() const override;
   TFile* GetFile() const override;
   const char* GetPath() const override;
   Bool_t IsWritable() const override;
   // Writes every tree of the directory and of its subdirectories, each
   // whatever became of the others; the bytes written, 0 when any tree failed.
   Int_t Write(const char* name = nullptr, Int_t option = 0, Int_t bufsize = 0) override;

   // rootio internals; not part of ROOT's interface.
   rootio::DirectoryState& State() const { return *fDir; }
   rootio::FileWriter* Writer() const override;
   std::size_t WriterDirectory() const override;
   void AdoptTree(TTree* tree) override;
   void ForgetTree(TTree* tree) override;

protected:
   TDirectoryFile(const char* name, const char* title);

private:
   std::unique_ptr<rootio::DirectoryState> fDir;
};

#endif
