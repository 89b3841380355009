#ifndef ROOTIO_RTYPES_H
#define ROOTIO_RTYPES_H

#include "RtypesCore.h"

// rootio keeps no class dictionary: the class macros expand to nothing.
#ifndef ClassDef
#define ClassDef(name, id)
#endif
#ifndef ClassImp
#define ClassImp(name)
#endif

#endif
