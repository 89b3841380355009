/*
 * Converts between the streamed list of class layouts and ClassLayout values. Reading goes from
 * the list to readInfo for a class and on to readElement for its members, sharing one TagTable
 * because a class name is spelled out once and later referred to by key. Writing nests the same
 * way around one TagWriter, and the version numbers it puts out are those for which the reading
 * side expects just these fields. A byte count is patched when its part is complete, so inner
 * parts close before outer ones.
 */
#include "streamers/StreamerInfo.h"

#include <memory>

#include "streamers/ObjectStream.h"

namespace rootio {

namespace {

void writeNamed(ByteWriter& out, const std::string& name, const std::string& title)
{
   CountedHeader h(out, 1);
   writeTObject(out);
   out.string(name);
   out.string(title);
   h.close();
}

// Reads the nested headers from the outside in and finishes them from the inside out. The class
// name comes from the object's tag, not from the element's data, and decides which fields follow
// the common ones.
StreamerElement readElement(ByteReader& in, const std::string& elementClass)
{
   StreamerElement e;
   e.elementClass = elementClass;
   const VersionHeader outer = readVersion(in);
   e.elementVersion = outer.version;
   // A string collection wraps a collection, which wraps an element.
   const bool stringCollection = elementClass == "TStreamerSTLstring";
   VersionHeader stl;
   if (stringCollection) stl = readVersion(in);
   const VersionHeader base = readVersion(in); // TStreamerElement
   readNamed(in, e.name, e.title);
   e.type = in.i32();
   e.size = in.i32();
   e.arrayLength = in.i32();
   e.arrayDim = in.i32();
   // Version 1 stores the number of dimensions before them; other versions store five values
   // without a count.
   if (base.version == 1) {
      const int32_t n = in.i32();
      // Stops at the five places maxIndex has; when the base part is counted, finishObject below
      // passes over further values.
      for (int32_t i = 0; i < n && i < 5; ++i) e.maxIndex[static_cast<size_t>(i)] = in.i32();
   } else {
      for (auto& m : e.maxIndex) m = in.i32();
   }
   e.typeName = in.string();
   finishObject(in, base, "TStreamerElement");
   if (elementClass == "TStreamerBase") {
      // Older versions do not store the base's version, so baseVersion stays 0.
      if (outer.version > 2) e.baseVersion = in.i32();
   } else if (elementClass == "TStreamerBasicPointer" || elementClass == "TStreamerLoop") {
      e.countVersion = in.i32();
      e.countName = in.string();
      e.countClass = in.string();
   } else if (elementClass == "TStreamerSTL" || stringCollection) {
      e.stlType = in.i32();
      e.ctype = in.i32();
   }
   if (stringCollection) finishObject(in, stl, "TStreamerSTL");
   finishObject(in, outer, elementClass.c_str());
   return e;
}

void writeElement(ByteWriter& out, const StreamerElement& e)
{
   CountedHeader outer(out, e.elementVersion);
   const bool stringCollection = e.elementClass == "TStreamerSTLstring";
   // This header exists for string collections only, and it has to outlive the base part, since
   // its count also covers the collection fields written after it.
   std::unique_ptr<CountedHeader> stl;
   if (stringCollection) stl = std::make_unique<CountedHeader>(out, 3);
   {
      // Version 4 makes readElement expect five maxIndex values with no count before them, as
      // written below.
      CountedHeader base(out, 4);
      writeNamed(out, e.name, e.title);
      out.i32(e.type);
      out.i32(e.size);
      out.i32(e.arrayLength);
      out.i32(e.arrayDim);
      for (int32_t m : e.maxIndex) out.i32(m);
      out.string(e.typeName);
      base.close();
   }
   if (e.elementClass == "TStreamerBase") {
      // Same condition as in readElement: the version written in the outer header tells the reader
      // whether this field is there.
      if (e.elementVersion > 2) out.i32(e.baseVersion);
   } else if (e.elementClass == "TStreamerBasicPointer" || e.elementClass == "TStreamerLoop") {
      out.i32(e.countVersion);
      out.string(e.countName);
      out.string(e.countClass);
   } else if (e.elementClass == "TStreamerSTL" || stringCollection) {
      out.i32(e.stlType);
      out.i32(e.ctype);
   }
   if (stl) stl->close();
   outer.close();
}

ClassLayout readInfo(ByteReader& in, TagTable& tags)
{
   ClassLayout layout;
   const VersionHeader h = readVersion(in);
   readNamed(in, layout.name, layout.title);
   layout.checksum = in.u32();
   layout.version = in.i32();
   const ObjectTag arrayTag = tags.read(in);
   if (arrayTag.kind != ObjectTag::kNew || arrayTag.className != "TObjArray")
      in.fail("streamer info without its element list");
   const VersionHeader arr = readVersion(in);
   const int32_t n = readObjArrayHead(in, arr);
   // A new object takes at least eight bytes, its byte count and class tag, so 80 bytes left allow
   // ten elements and a count of 11 is refused before the loop starts.
   if (n < 0 || static_cast<size_t>(n) > in.remaining() / 8) in.fail("bad element count");
   for (int32_t i = 0; i < n; ++i) {
      const ObjectTag tag = tags.read(in);
      // Null and reference slots are dropped, so the layout can have fewer elements than the
      // count. Their tag.end is 0, so seeking to it would go back to the start.
      if (tag.kind != ObjectTag::kNew) continue;
      layout.elements.push_back(readElement(in, tag.className));
      // The tag's byte count settles where the next slot begins, even if the element's own header
      // had no count.
      in.seek(tag.end);
   }
   finishObject(in, arr, "TObjArray");
   in.seek(arrayTag.end);
   finishObject(in, h, "TStreamerInfo");
   return layout;
}

} // namespace

std::vector<ClassLayout> readStreamerInfos(const uint8_t* data, size_t size, size_t keyLength)
{
   std::vector<ClassLayout> layouts;
   ByteReader in(data, size, keyLength);
   TagTable tags;
   const VersionHeader list = readVersion(in);
   if (list.version > 3) skipTObject(in);
   in.string(); // name
   const int32_t n = in.i32();
   // An entry takes at least five bytes, four for its tag and one for the option length.
   if (n < 0 || static_cast<size_t>(n) > in.remaining() / 5) in.fail("bad streamer info count");
   for (int32_t i = 0; i < n; ++i) {
      const ObjectTag tag = tags.read(in);
      if (tag.kind == ObjectTag::kNew) {
         if (tag.className == "TStreamerInfo") layouts.push_back(readInfo(in, tags));
         // Passes over entries of other classes unread, and over what readInfo left of its own.
         in.seek(tag.end);
      }
      // In a list, an option string follows each entry, null ones included, so this is read
      // whatever the tag was.
      const uint8_t optionLength = in.u8();
      in.skip(optionLength);
   }
   return layouts;
}

std::vector<uint8_t> writeStreamerInfos(const std::vector<ClassLayout>& layouts, size_t keyLength)
{
   ByteWriter out;
   TagWriter tags(keyLength);
   // A version above 3 tells readStreamerInfos that a TObject comes before the name.
   CountedHeader list(out, 5);
   writeTObject(out);
   out.string("");
   out.i32(static_cast<int32_t>(layouts.size()));
   for (const ClassLayout& layout : layouts) {
      const size_t info = tags.beginObject(out, "TStreamerInfo");
      {
         CountedHeader h(out, 9);
         writeNamed(out, layout.name, layout.title);
         out.u32(layout.checksum);
         out.i32(layout.version);
         const size_t array = tags.beginObject(out, "TObjArray");
         {
            CountedHeader arr(out, 3);
            writeTObject(out);
            out.string("");
            out.i32(static_cast<int32_t>(layout.elements.size()));
            out.i32(0);
            for (const StreamerElement& e : layout.elements) {
               // The element's class goes into the tag because writeElement does not store it;
               // readElement gets it back from there.
               const size_t element = tags.beginObject(out, e.elementClass);
               writeElement(out, e);
               tags.endObject(out, element);
            }
            arr.close();
         }
         tags.endObject(out, array);
         h.close();
      }
      tags.endObject(out, info);
      out.u8(0); // no option
   }
   list.close();
   // Moving the buffer out ends the writer's use, so the list's count has to be patched before
   // this.
   return std::move(out.buffer());
}

// Needs an exact match of name and version, and the first of several duplicates wins. The result
// points into layouts, so it lasts only until that vector is changed or destroyed; null means no
// match.
const ClassLayout* findLayout(const std::vector<ClassLayout>& layouts, const std::string& name, int version)
{
   for (const ClassLayout& l : layouts)
      if (l.name == name && l.version == version) return &l;
   return nullptr;
}

} // namespace rootio
