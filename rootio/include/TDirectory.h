#ifndef ROOTIO_TDIRECTORY_H
#define ROOTIO_TDIRECTORY_H

#include <cstddef>

#include "TNamed.h"

class TFile;
class TKey;
class TList;
class TTree;
namespace rootio {
class FileWriter;
}

class TDirectory : public TNamed {
public:
   using TNamed::TNamed;
   // The named object: "name", "name;2" for one cycle, "sub/dir/name" from
   // this directory, "/sub/name" from the file's top, ".." for the mother.
   // Without a cycle, the object of that name last given here, else the
   // first listed (the highest cycle, in a file as ROOT writes it); nullptr
   // when there is none.
   virtual TObject* Get(const char* namecycle) = 0;
   template <class T>
   T* Get(const char* namecycle)
   {
      return dynamic_cast<T*>(Get(namecycle));
   }
   // The directory at path, as Get finds it; nullptr when there is none
   // (reported as an Error of ClassName()::funcname when printError is set).
   virtual TDirectory* GetDirectory(const char* path, Bool_t printError = kFALSE,
                                    const char* funcname = "GetDirectory") = 0;
   // Makes this directory, or the one at path, the current one (gDirectory);
   // kFALSE, after an Error, when there is none.
   virtual Bool_t cd(const char* path = nullptr);
   // A new subdirectory of a directory being written ("a/b" makes both; the
   // first is returned); nullptr when the name is taken or empty.
   virtual TDirectory* mkdir(const char* name, const char* title = "") = 0;
   // The keys of the directory in the file's order, each name's highest cycle first.
   virtual TList* GetListOfKeys() const = 0;
   // The first key listed of name whose cycle is at most cycle (9999: any),
   // which for a file as ROOT writes it is the highest; nullptr for none.
   virtual TKey* GetKey(const char* name, Short_t cycle = 9999) const = 0;
   virtual TDirectory* GetMotherDir() const = 0;
   virtual TFile* GetFile() const = 0;
   // "file.root:/sub/dir".
   virtual const char* GetPath() const = 0;
   virtual Bool_t IsWritable() const { return kFALSE; }

   // rootio internals; not part of ROOT's interface. A directory that can be
   // written keeps the trees created in it and deletes them when it closes;
   // its objects go into its writer's directory WriterDirectory().
   virtual rootio::FileWriter* Writer() const { return nullptr; }
   virtual std::size_t WriterDirectory() const { return 0; }
   virtual void AdoptTree(TTree*) {}
   virtual void ForgetTree(TTree*) {}
};

// The current directory, which new trees attach to: the file opened for
// writing last, or the directory cd() made current since.
extern TDirectory* gDirectory;

#endif
