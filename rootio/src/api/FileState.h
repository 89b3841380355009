// What a TFile holds beyond ROOT's interface.
#ifndef ROOTIO_API_FILESTATE_H
#define ROOTIO_API_FILESTATE_H

#include <memory>
#include <string>
#include <vector>

#include "file/FileReader.h"
#include "streamers/StreamerInfo.h"

namespace rootio {

class FileWriter;

class FileState {
public:
   ~FileState();
   std::string path;
   int compression = 101;

   // Reading.
   std::unique_ptr<FileReader> reader;
   std::vector<ClassLayout> layouts; // read when the file opens

   // Writing.
   std::unique_ptr<FileWriter> writer;
};

} // namespace rootio

#endif
