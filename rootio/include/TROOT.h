// ROOT's implicit multi-threading switch. When it is on, reading a tree
// decompresses the baskets ahead of the entry being read on a pool of
// threads; every call of rootio's API still runs on its caller's thread and
// gives the same values and errors as with it off.
#ifndef ROOTIO_TROOT_H
#define ROOTIO_TROOT_H

#include "RtypesCore.h"

namespace ROOT {

// Starts the pool with numthreads threads; 0 takes ROOT_MAX_THREADS from the
// environment when it is set, else the cores this process may run on. Does
// nothing while the pool runs.
void EnableImplicitMT(UInt_t numthreads = 0);
// Stops the pool; records queued for it are then decompressed where they are read.
void DisableImplicitMT();
Bool_t IsImplicitMTEnabled();
// The pool's threads, 0 when it is off.
UInt_t GetThreadPoolSize();

} // namespace ROOT

#endif
