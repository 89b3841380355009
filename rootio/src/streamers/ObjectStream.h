// ROOT's object serialisation: version headers with byte counts, class tags
// and references to objects already read within one record.
#ifndef ROOTIO_STREAMERS_OBJECTSTREAM_H
#define ROOTIO_STREAMERS_OBJECTSTREAM_H

#include <cstdint>
#include <map>
#include <string>

#include "bytes/ByteReader.h"
#include "bytes/ByteWriter.h"

namespace rootio {

constexpr uint32_t kByteCountMask = 0x40000000;
constexpr uint32_t kNewClassTag = 0xFFFFFFFF;
constexpr uint32_t kClassMask = 0x80000000;
constexpr uint32_t kMapOffset = 2;
constexpr uint32_t kIsReferenced = 1u << 4;

struct VersionHeader {
   int16_t version = 0;
   bool counted = false;
   size_t end = 0;        // position just past the object, when counted
   uint32_t checksum = 0; // for version 0
};

// Reads "[byte count] version"; the byte count is optional in the format.
VersionHeader readVersion(ByteReader& in);
// Moves to the end the byte count promised; fails when the object overran it.
void finishObject(ByteReader& in, const VersionHeader& h, const char* className);
// TObject: version, unique id, bits (and a process id when referenced).
void skipTObject(ByteReader& in);
// TNamed: version, TObject, name and title.
void readNamed(ByteReader& in, std::string& name, std::string& title);
// What a TObjArray holds before its slots, after its version h: TObject,
// name and lower bound. Returns the slot count, which the caller checks.
int32_t readObjArrayHead(ByteReader& in, const VersionHeader& h);

// Where a pointer member leads: nothing, an object read earlier in the same
// record, or a new object of a class whose data follows.
struct ObjectTag {
   enum Kind { kNull, kReference, kNew } kind = kNull;
   std::string className;
   uint32_t reference = 0; // kReference: the key of the object read earlier
   uint32_t key = 0;       // kNew: the key later references use for this object
   size_t end = 0;         // kNew: position just past the object
};

// The classes and objects seen so far in one record, by their tag keys.
class TagTable {
public:
   ObjectTag read(ByteReader& in);
   void rememberObject(uint32_t key, void* object) { fObjects[key] = object; }
   void* object(uint32_t key) const
   {
      auto it = fObjects.find(key);
      return it == fObjects.end() ? nullptr : it->second;
   }

private:
   std::map<uint32_t, std::string> fClasses;
   std::map<uint32_t, void*> fObjects;
};

// Writing side: a version header whose byte count is filled in at the end.
class CountedHeader {
public:
   CountedHeader(ByteWriter& out, int16_t version) : fOut(out), fStart(out.size())
   {
      out.u32(0);
      out.i16(version);
   }
   void close() { fOut.patch<uint32_t>(fStart, static_cast<uint32_t>(fOut.size() - fStart - 4) | kByteCountMask); }

private:
   ByteWriter& fOut;
   size_t fStart;
};

void writeTObject(ByteWriter& out, uint32_t bits = 0x03000000);

// Class tags for the objects of one record; positions count from the start
// of the record's key, as ROOT counts them.
class TagWriter {
public:
   explicit TagWriter(size_t keyLength) : fKeyLength(keyLength) {}
   // Writes the byte count and class tag of a new object; close() with the
   // returned position once the object's data is written.
   size_t beginObject(ByteWriter& out, const std::string& className);
   void endObject(ByteWriter& out, size_t start) const;
   void null(ByteWriter& out) const { out.u32(0); }
   // A reference to an object written earlier in this record, by its start.
   void reference(ByteWriter& out, size_t objectStart) const
   {
      out.u32(static_cast<uint32_t>(objectStart + fKeyLength + kMapOffset));
   }

private:
   size_t fKeyLength;
   std::map<std::string, uint32_t> fClasses;
};

} // namespace rootio

#endif
