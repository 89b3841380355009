// Writes an object's members in the order its class layout gives, from a
// Record of values by member name: the writing twin of MemberReader, so
// what rootio writes always matches the layouts it records in the file.
#ifndef ROOTIO_STREAMERS_MEMBERWRITER_H
#define ROOTIO_STREAMERS_MEMBERWRITER_H

#include <string>

#include "bytes/ByteWriter.h"
#include "streamers/MemberReader.h"
#include "streamers/StreamerInfo.h"

namespace rootio {

// Writes the object members that are not plain values: object arrays and pointers.
class ObjectMembers {
public:
   virtual ~ObjectMembers() = default;
   // A TObjArray member; the default is an empty array.
   virtual void writeArray(ByteWriter& out, const std::string& member);
   // A pointer member; the default is a null pointer.
   virtual void writePointer(ByteWriter& out, const std::string& member);
};

void writeObjArrayHeader(ByteWriter& out, size_t& headerStart, int32_t count);
void closeObjArray(ByteWriter& out, size_t headerStart);

// Writes "byte count, version" and the members of className at version from
// record; bases' members come from the same record. Throws FormatError when
// rootio knows no such layout.
void writeObject(ByteWriter& out, const std::string& className, int version, const Record& record,
                 ObjectMembers& objects);

} // namespace rootio

#endif
