// What a TDirectoryFile holds beyond ROOT's interface: the keys it lists,
// the trees and subdirectories read from it or made in it.
#ifndef ROOTIO_API_DIRECTORYSTATE_H
#define ROOTIO_API_DIRECTORYSTATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TDirectoryFile.h"
#include "TKey.h"
#include "TList.h"
#include "TTree.h"
#include "file/Records.h"

class TFile;

namespace rootio {

class DirectoryState {
public:
   ~DirectoryState();
   TFile* file = nullptr;
   TDirectoryFile* mother = nullptr; // null for the file's top directory
   std::string prefix;               // its path in the file: "a/b/", "" for the top
   std::string path;                 // as GetPath gives it

   // Reading.
   std::vector<KeyHeader> keys;
   uint64_t seekKeys = 0; // where its key list lies: a subdirectory listing the same keys is a loop
   std::map<std::string, std::unique_ptr<TTree>> trees;                   // by "name;cycle"
   std::map<std::string, std::unique_ptr<TDirectoryFile>> subdirectories; // read or made, by "name;cycle"
   // What Get gives for a name without a cycle: the object it gave last for that name.
   std::map<std::string, TObject*> current;
   // GetListOfKeys's; its keys by "name;cycle".
   mutable TList keyList;
   mutable std::map<std::string, std::unique_ptr<TKey>> keyObjects;

   // Writing.
   size_t writerDirectory = 0;
   std::vector<TTree*> treesWritten; // trees created while the directory was current
};

} // namespace rootio

#endif
