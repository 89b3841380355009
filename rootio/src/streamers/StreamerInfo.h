// Class layouts as ROOT records them in a file's StreamerInfo list: for
// each class and version, its base classes and members in streaming order.
#ifndef ROOTIO_STREAMERS_STREAMERINFO_H
#define ROOTIO_STREAMERS_STREAMERINFO_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes/ByteReader.h"
#include "bytes/ByteWriter.h"

namespace rootio {

// Member type codes of TStreamerElement.
enum ElementType : int32_t {
   kElementBase = 0,
   kElementOffsetL = 20, // fixed array of a basic type: 20 + type
   kElementOffsetP = 40, // counted array behind a pointer: 40 + type
   kElementObject = 61,
   kElementAny = 62,
   kElementObjectp = 63,
   kElementObjectP = 64,
   kElementTString = 65,
   kElementTObject = 66,
   kElementTNamed = 67,
   kElementAnyp = 68,
   kElementAnyP = 69,
   kElementSTL = 500,
   kElementSTLstring = 365
};

struct StreamerElement {
   std::string elementClass; // TStreamerBase, TStreamerBasicType, ...
   int16_t elementVersion = 0;
   std::string name;
   std::string title;
   int32_t type = 0;
   int32_t size = 0;
   int32_t arrayLength = 0;
   int32_t arrayDim = 0;
   std::array<int32_t, 5> maxIndex{};
   std::string typeName;
   int32_t baseVersion = 0;  // TStreamerBase
   int32_t countVersion = 0; // TStreamerBasicPointer
   std::string countName;
   std::string countClass;
   int32_t stlType = 0; // TStreamerSTL
   int32_t ctype = 0;
};

struct ClassLayout {
   std::string name;
   std::string title;
   uint32_t checksum = 0;
   int32_t version = 0;
   std::vector<StreamerElement> elements;
};

// Parses the payload of the "StreamerInfo" key (a TList of TStreamerInfo).
// keyLength is where the payload starts in its record (object references
// count from the start of the key). Entries that are not TStreamerInfo
// (ROOT also stores schema rules there) are passed over.
std::vector<ClassLayout> readStreamerInfos(const uint8_t* data, size_t size, size_t keyLength);

// The payload of a "StreamerInfo" key holding these layouts.
std::vector<uint8_t> writeStreamerInfos(const std::vector<ClassLayout>& layouts, size_t keyLength);

// The layouts rootio writes (ROOT 5.34's tree classes and the STL
// collections), also used to read a file that lacks one.
const std::vector<ClassLayout>& builtinLayouts();

const ClassLayout* findLayout(const std::vector<ClassLayout>& layouts, const std::string& name, int version);

} // namespace rootio

#endif
