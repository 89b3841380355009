/*
 * Stores a name and a title as owned strings and returns them through the virtual getters.
 */
#ifndef ROOTIO_TNAMED_H
#define ROOTIO_TNAMED_H

#include "TObject.h"
#include "TString.h"

class TNamed : public TObject {
public:
   TNamed() = default;
   TNamed(const char* name, const char* title) : fName(name), fTitle(title) {}

   const char* GetName() const override { return fName.Data(); }
   const char* GetTitle() const override { return fTitle.Data(); }
   /* A null name becomes the empty string, through TString's assignment. */
   virtual void SetName(const char* name) { fName = name; }
   virtual void SetTitle(const char* title) { fTitle = title; }

protected:
   TString fName;
   TString fTitle;
};

#endif
