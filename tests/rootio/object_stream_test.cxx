// Pointer members in both of the forms ROOT reads: a reference to an object
// read earlier is a bare tag, or a byte count and then the tag (the count
// leaf of x[N]/D in a ROOT 6.18 file is written so).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TObject.h"
#include "bytes/ByteWriter.h"
#include "streamers/MemberReader.h"
#include "streamers/ObjectStream.h"

namespace {

using namespace rootio;

constexpr size_t kKeyLength = 64; // references count from the start of the record's key

// Makes one TObject for each new object met and passes over its data.
class CountingBuilder : public ObjectBuilder {
public:
   TObject* build(const std::string& className, ByteReader&, size_t) override
   {
      classes.push_back(className);
      made.push_back(std::make_unique<TObject>());
      return made.back().get();
   }
   bool needsMembers(const std::string& className) const override { return className == needed; }
   std::vector<std::string> classes;
   std::vector<std::unique_ptr<TObject>> made;
   std::string needed; // the one class whose members it needs
};

// A stream that starts with a new TLeafI, then the pointers write(out, start) adds.
template <class Write>
std::vector<uint8_t> streamAfterALeaf(Write write)
{
   ByteWriter out;
   TagWriter tags(kKeyLength);
   const size_t start = tags.beginObject(out, "TLeafI");
   out.u32(0xdeadbeef); // its data, passed over
   tags.endObject(out, start);
   write(out, tags, start);
   return out.buffer();
}

TEST(ObjectStream, ReferencesReadInBothFormsAndNullsInBoth)
{
   const std::vector<uint8_t> bytes = streamAfterALeaf([](ByteWriter& out, TagWriter& tags, size_t leaf) {
      tags.reference(out, leaf); // bare
      out.u32(4 | kByteCountMask);
      tags.reference(out, leaf); // counted
      out.u32(0);                // bare null
      out.u32(4 | kByteCountMask);
      out.u32(0); // counted null
   });
   ByteReader in(bytes.data(), bytes.size(), kKeyLength);
   TagTable tags;
   CountingBuilder builder;
   const std::vector<ClassLayout> noLayouts;
   MemberReader reader(noLayouts, tags, builder);
   TObject* leaf = reader.readPointer(in);
   ASSERT_NE(leaf, nullptr);
   EXPECT_EQ(reader.readPointer(in), leaf);
   EXPECT_EQ(reader.readPointer(in), leaf);
   EXPECT_EQ(reader.readPointer(in), nullptr);
   EXPECT_EQ(reader.readPointer(in), nullptr);
   EXPECT_EQ(in.remaining(), 0u);
   EXPECT_EQ(builder.classes, std::vector<std::string>{"TLeafI"});
}

TEST(ObjectStream, DamagedCountedReferencesAreRefusedOrLeadNowhere)
{
   struct Case {
      const char* name;
      uint32_t count;
      uint32_t tag;
      bool refused;
   };
   const Case cases[] = {
      {"byte count shorter than a tag", 2 | kByteCountMask, 0, true},
      {"byte count past the record", 1000 | kByteCountMask, 0, true},
      {"reference to no object read", 4 | kByteCountMask, 12345, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> bytes = streamAfterALeaf([&](ByteWriter& out, TagWriter&, size_t) {
         out.u32(c.count);
         out.u32(c.tag);
      });
      ByteReader in(bytes.data(), bytes.size(), kKeyLength);
      TagTable tags;
      CountingBuilder builder;
      const std::vector<ClassLayout> noLayouts;
      MemberReader reader(noLayouts, tags, builder);
      ASSERT_NE(reader.readPointer(in), nullptr);
      if (c.refused)
         EXPECT_THROW(reader.readPointer(in), FormatError);
      else
         EXPECT_EQ(reader.readPointer(in), nullptr);
   }
}

// The streamers know no class by name: the builder says whose members it
// needs, and only an object of such a class without a known layout is refused.
TEST(ObjectStream, UnknownLayoutIsPassedOverUnlessTheBuilderNeedsItsMembers)
{
   for (const bool needed : {false, true}) {
      SCOPED_TRACE(needed ? "needed" : "not needed");
      ByteWriter out;
      CountedHeader header(out, 3);
      out.u32(0xdeadbeef);
      header.close();
      ByteReader in(out.data(), out.size());
      TagTable tags;
      CountingBuilder builder;
      if (needed) builder.needed = "TMystery";
      const std::vector<ClassLayout> noLayouts;
      MemberReader reader(noLayouts, tags, builder);
      Record record;
      if (needed) {
         EXPECT_THROW(reader.readObject(in, "TMystery", record), FormatError);
      } else {
         EXPECT_EQ(reader.readObject(in, "TMystery", record), 3);
         EXPECT_EQ(in.remaining(), 0u);
      }
   }
}

} // namespace
