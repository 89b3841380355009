// Reads an object's members in the order its class layout gives. Members
// land in a Record by name, so callers find a member whatever version of
// its class wrote it.
#ifndef ROOTIO_STREAMERS_MEMBERREADER_H
#define ROOTIO_STREAMERS_MEMBERREADER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "streamers/ObjectStream.h"
#include "streamers/StreamerInfo.h"

class TObject;

namespace rootio {

struct MemberValue {
   // What the member was read as, so that a reader expecting another fails.
   enum Kind { kNone, kInteger, kReal, kText, kNumbers, kObjects, kObject } kind = kNone;
   int64_t integer = 0;
   double real = 0;
   bool floating = false; // a Float_t or Double_t member, held in real
   std::string text;
   std::vector<int64_t> integers;
   std::vector<double> reals;
   std::vector<TObject*> objects; // an object array, empty slots as nullptr
   TObject* object = nullptr;
};

class Record {
public:
   MemberValue& operator[](const std::string& name) { return fMembers[name]; }
   const MemberValue* find(const std::string& name) const
   {
      auto it = fMembers.find(name);
      return it == fMembers.end() ? nullptr : &it->second;
   }
   std::string text(const std::string& name) const
   {
      auto it = fMembers.find(name);
      return it == fMembers.end() ? std::string() : it->second.text;
   }

private:
   std::map<std::string, MemberValue> fMembers;
};

// Makes the objects that pointers and object arrays hold. It gets the
// class name and the stream positioned at the object's data (end is where
// the object stops); nullptr means the object is of no interest and is passed over.
class ObjectBuilder {
public:
   virtual ~ObjectBuilder() = default;
   virtual TObject* build(const std::string& className, ByteReader& in, size_t end) = 0;
   // Whether the builder needs the members of className: an object of a
   // class without a known layout is passed over whole, unless it does.
   virtual bool needsMembers(const std::string& className) const = 0;
};

class MemberReader {
public:
   MemberReader(const std::vector<ClassLayout>& fileLayouts, TagTable& tags, ObjectBuilder& builder)
      : fFileLayouts(fileLayouts), fTags(tags), fBuilder(builder)
   {
   }

   // Reads "[byte count] version" and the members of className; returns the version.
   int16_t readObject(ByteReader& in, const std::string& className, Record& record);
   // A pointer member: an object tag and, for a new object, the object.
   TObject* readPointer(ByteReader& in);
   // The objects of a TObjArray, empty slots as nullptr.
   void readObjArray(ByteReader& in, std::vector<TObject*>& objects);

   TagTable& tags() { return fTags; }

private:
   const ClassLayout* layout(const std::string& className, const VersionHeader& h, ByteReader& in) const;
   void readMembers(ByteReader& in, const ClassLayout& layout, Record& record);
   void readElement(ByteReader& in, const StreamerElement& e, Record& record);

   const std::vector<ClassLayout>& fFileLayouts;
   TagTable& fTags;
   ObjectBuilder& fBuilder;
   int fDepth = 0;
};

} // namespace rootio

#endif
