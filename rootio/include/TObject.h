#ifndef ROOTIO_TOBJECT_H
#define ROOTIO_TOBJECT_H

#include "Rtypes.h"

class TObject {
public:
   TObject() = default;
   TObject(const TObject&) = default;
   TObject& operator=(const TObject&) = default;
   virtual ~TObject() = default;

   virtual const char* GetName() const;
   virtual const char* GetTitle() const;
   virtual const char* ClassName() const;
   // Writes the object to the current file; 0 when nothing was written.
   virtual Int_t Write(const char* name = nullptr, Int_t option = 0, Int_t bufsize = 0);
};

#endif
