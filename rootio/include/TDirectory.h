#ifndef ROOTIO_TDIRECTORY_H
#define ROOTIO_TDIRECTORY_H

#include "TNamed.h"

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
};

// The directory new trees attach to: the file opened for writing last.
extern TDirectory* gDirectory;

#endif
