#ifndef ROOTIO_TDIRECTORY_H
#define ROOTIO_TDIRECTORY_H

#include "TNamed.h"

class TTree;
namespace rootio {
class FileWriter;
}

class TDirectory : public TNamed {
public:
   using TNamed::TNamed;
   // The named object, with the highest cycle when a name has several
   // ("name;2" asks for one cycle); nullptr when there is none.
   virtual TObject* Get(const char* namecycle) = 0;
   template <class T>
   T* Get(const char* namecycle)
   {
      return dynamic_cast<T*>(Get(namecycle));
   }
   virtual Bool_t cd();
   virtual Bool_t IsWritable() const { return kFALSE; }

   // rootio internals; not part of ROOT's interface. A directory that can be
   // written keeps the trees created in it and deletes them when it closes.
   virtual rootio::FileWriter* Writer() const { return nullptr; }
   virtual void AdoptTree(TTree*) {}
   virtual void ForgetTree(TTree*) {}
};

// The directory new trees attach to: the file opened for writing last.
extern TDirectory* gDirectory;

#endif
