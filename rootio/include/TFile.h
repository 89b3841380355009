#ifndef ROOTIO_TFILE_H
#define ROOTIO_TFILE_H

#include <memory>

#include "TDirectoryFile.h"

class TTree;
namespace rootio {
class FileState;
}

class TFile : public TDirectoryFile {
public:
   // option: "" or "READ" opens an existing file; "RECREATE" creates or
   // replaces one; "NEW" and "CREATE" create one that must not exist yet.
   // compress: algorithm * 100 + level (101 zlib, 404 LZ4, 207 LZMA, 505 ZSTD, 0 none).
   explicit TFile(const char* fname, Option_t* option = "", const char* ftitle = "", Int_t compress = 101);
   ~TFile() override;
   TFile(const TFile&) = delete;
   TFile& operator=(const TFile&) = delete;

   // Opens name for reading or writing by its scheme: a local path, root://
   // or xroot:// (XRootD), http:// or https://. nullptr, after an Error(),
   // when the file cannot be opened.
   static TFile* Open(const char* fname, Option_t* option = "", const char* ftitle = "", Int_t compress = 101);

   const char* ClassName() const override { return "TFile"; }
   Bool_t IsZombie() const { return fZombie; }
   Bool_t IsOpen() const;
   // Writes what was not written yet, and every directory's keys, and closes
   // the file; its trees and directories go with it, as in ROOT.
   void Close(Option_t* option = "");
   Int_t GetCompressionSettings() const;
   Long64_t GetSize() const;
   Int_t GetVersion() const;
   // Bytes read from the file's source and the requests that read them (a
   // vector or multi-range read is one).
   Long64_t GetBytesRead() const;
   Int_t GetReadCalls() const;

   // rootio internals; not part of ROOT's interface.
   rootio::FileState* FileData() const { return fState.get(); }

private:
   std::unique_ptr<rootio::FileState> fState;
   Bool_t fZombie = kTRUE;
};

#endif
