#ifndef ROOTIO_TDIRECTORYFILE_H
#define ROOTIO_TDIRECTORYFILE_H

#include "TDirectory.h"

class TDirectoryFile : public TDirectory {
public:
   using TDirectory::Get;
   using TDirectory::TDirectory;
};

#endif
