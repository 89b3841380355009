/*
 * Frames objects with byte counts and identifies classes and objects by keys derived from their
 * position in the record. When reading, readVersion notes where a counted object ends, the caller
 * reads the fields, and finishObject moves to that end, passing over trailing fields the caller
 * left unread. TagTable and TagWriter remember classes from one call to the next, so one instance
 * has to serve a whole record, in stream order.
 */
#include "streamers/ObjectStream.h"

namespace rootio {

VersionHeader readVersion(ByteReader& in)
{
   VersionHeader h;
   const size_t start = in.pos();
   const uint32_t first = in.u32();
   if (first & kByteCountMask) {
      const size_t count = first & ~kByteCountMask;
      if (count < 2 || count > in.remaining() + 0) in.fail("object byte count exceeds its record");
      h.counted = true;
      // The count leaves out its own four bytes: a first word of 0x4000000A at position 20 gives
      // an end of 20 + 4 + 10 = 34.
      h.end = start + 4 + count;
      h.version = in.i16();
   } else {
      // Without the flag bit, the word just read holds the version and the first bytes of the
      // data, so reading starts over.
      in.seek(start);
      h.version = in.i16();
   }
   // Version 0: the class's checksum follows and stands for the version.
   if (h.version == 0 && h.counted && h.end - in.pos() >= 4) h.checksum = in.u32();
   return h;
}

void finishObject(ByteReader& in, const VersionHeader& h, const char* className)
{
   // An uncounted object has no known end; the position stays where the caller's reads left it.
   if (!h.counted) return;
   if (in.pos() > h.end) in.fail((std::string(className) + " overran its byte count").c_str());
   in.seek(h.end);
}

void skipTObject(ByteReader& in)
{
   in.i16(); // version
   in.u32(); // unique id
   const uint32_t bits = in.u32();
   if (bits & kIsReferenced) in.u16();
}

void readNamed(ByteReader& in, std::string& name, std::string& title)
{
   const VersionHeader h = readVersion(in);
   skipTObject(in);
   name = in.string();
   title = in.string();
   finishObject(in, h, "TNamed");
}

int32_t readObjArrayHead(ByteReader& in, const VersionHeader& h)
{
   if (h.version > 2) skipTObject(in);
   if (h.version > 1) in.string();
   const int32_t n = in.i32();
   in.i32(); // lower bound
   return n;
}

ObjectTag TagTable::read(ByteReader& in)
{
   ObjectTag tag;
   const uint32_t startKey = static_cast<uint32_t>(in.recordPos() + kMapOffset);
   const uint32_t first = in.u32();
   if (first == 0) return tag;
   if (!(first & kByteCountMask)) {
      // A bare reference to an object read earlier.
      tag.kind = ObjectTag::kReference;
      tag.reference = first;
      return tag;
   }
   const size_t count = first & ~kByteCountMask;
   if (count < 4 || count > in.remaining()) in.fail("object byte count exceeds its record");
   tag.end = in.pos() + count;
   // A class is keyed by the position of its tag, four bytes past the object's own key, so this is
   // taken before the tag is read.
   const uint32_t classKey = static_cast<uint32_t>(in.recordPos() + kMapOffset);
   const uint32_t classTag = in.u32();
   if (classTag == kNewClassTag) {
      tag.className = in.cstring();
      fClasses[classKey] = tag.className;
   } else if (classTag & kClassMask) {
      auto it = fClasses.find(classTag & ~kClassMask);
      if (it == fClasses.end()) in.fail("reference to an unknown class");
      tag.className = it->second;
   } else {
      // A byte count may precede a reference to an object read earlier (or a
      // null one) as well: ROOT reads on after the reference.
      tag.kind = classTag == 0 ? ObjectTag::kNull : ObjectTag::kReference;
      tag.reference = classTag;
      tag.end = 0;
      return tag;
   }
   tag.kind = ObjectTag::kNew;
   tag.key = startKey;
   return tag;
}

// Puts out ten bytes and no process id, so bits must not contain kIsReferenced, or skipTObject
// would take two bytes too many.
void writeTObject(ByteWriter& out, uint32_t bits)
{
   out.i16(1);
   out.u32(0);
   out.u32(bits);
}

size_t TagWriter::beginObject(ByteWriter& out, const std::string& className)
{
   const size_t start = out.size();
   out.u32(0); // byte count, patched by endObject
   auto it = fClasses.find(className);
   if (it != fClasses.end()) {
      out.u32(it->second | kClassMask);
   } else {
      // Must match the key TagTable computes: with a key length of 60 and an object started at
      // 100, the tag sits at 104 and its key is 104 + 60 + 2 = 166.
      fClasses[className] = static_cast<uint32_t>(out.size() + fKeyLength + kMapOffset);
      out.u32(kNewClassTag);
      out.cstring(className);
   }
   return start;
}

void TagWriter::endObject(ByteWriter& out, size_t start) const
{
   out.patch<uint32_t>(start, static_cast<uint32_t>(out.size() - start - 4) | kByteCountMask);
}

} // namespace rootio
