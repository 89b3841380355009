/*
 * Adds a runtime class name to the collection and nothing else.
 */
#ifndef ROOTIO_TLIST_H
#define ROOTIO_TLIST_H

#include "TCollection.h"

class TList : public TCollection {
public:
   const char* ClassName() const override { return "TList"; }
};

#endif
