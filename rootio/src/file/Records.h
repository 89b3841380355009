// The fixed records of a ROOT file: file header, key header, directory.
#ifndef ROOTIO_FILE_RECORDS_H
#define ROOTIO_FILE_RECORDS_H

#include <array>
#include <cstdint>
#include <string>

#include "bytes/ByteReader.h"
#include "bytes/ByteWriter.h"

namespace rootio {

// Seek pointers are 64-bit in the file header from version 1000000 on, and
// in keys and directories whose version is above 1000.
constexpr int32_t kLargeFileVersionOffset = 1000000;
constexpr int16_t kLargeKeyVersionOffset = 1000;

struct FileHeader {
   int32_t version = 0;
   uint32_t begin = 100;
   uint64_t end = 0;
   uint64_t seekFree = 0;
   int32_t nbytesFree = 0;
   int32_t nfree = 0;
   int32_t nbytesName = 0;
   uint8_t units = 4;
   int32_t compress = 0;
   uint64_t seekInfo = 0;
   int32_t nbytesInfo = 0;
   std::array<uint8_t, 18> uuid{};

   bool large() const { return version >= kLargeFileVersionOffset; }
   int32_t rootVersion() const { return large() ? version - kLargeFileVersionOffset : version; }
};
FileHeader readFileHeader(ByteReader& in);
void writeFileHeader(ByteWriter& out, const FileHeader& h);

struct KeyHeader {
   int32_t nbytes = 0;
   int16_t version = 4;
   int32_t objlen = 0;
   uint32_t datime = 0;
   int16_t keylen = 0;
   int16_t cycle = 1;
   uint64_t seekKey = 0;
   uint64_t seekPdir = 0;
   std::string className;
   std::string name;
   std::string title;

   bool large() const { return version > kLargeKeyVersionOffset; }
   // Bytes the header takes on disk, as keylen must say.
   size_t encodedSize() const;
   bool compressed() const { return objlen != nbytes - keylen; }
};
KeyHeader readKeyHeader(ByteReader& in);
// The key of a basket kept inside its tree's record: never written on its
// own, it may have a byte count of 0.
KeyHeader readUnwrittenKeyHeader(ByteReader& in);
void writeKeyHeader(ByteWriter& out, const KeyHeader& k);

struct DirectoryRecord {
   int16_t version = 5;
   uint32_t ctime = 0;
   uint32_t mtime = 0;
   int32_t nbytesKeys = 0;
   int32_t nbytesName = 0;
   uint64_t seekDir = 0;
   uint64_t seekParent = 0;
   uint64_t seekKeys = 0;
   std::array<uint8_t, 18> uuid{};

   bool large() const { return version > kLargeKeyVersionOffset; }
};
DirectoryRecord readDirectoryRecord(ByteReader& in);
// A subdirectory's key: ROOT writes "TDirectory" there, for old readers, and
// reads "TDirectoryFile" as well.
inline bool isDirectoryClass(const std::string& className)
{
   return className == "TDirectory" || className == "TDirectoryFile";
}
// ROOT pads a small directory record so that it can grow to the large form in place.
void writeDirectoryRecord(ByteWriter& out, const DirectoryRecord& d);

// ROOT's packed date and time of TDatime.
uint32_t packedNow();

} // namespace rootio

#endif
