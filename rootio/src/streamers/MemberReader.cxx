/*
 * Decodes the members of a serialized object into a Record, steered by the element list of a class
 * layout. readObject takes the version header, layout picks the list, and readElement decodes one
 * element by its type number; bases, nested objects, pointers and object arrays lead back into the
 * same functions. The nesting depth and the table of object tags are shared by the whole
 * recursion. Elements have to be read in layout order, since each begins where the one before it
 * ended.
 */
#include "streamers/MemberReader.h"

#include <optional>

#include "TDataType.h"
#include "streamers/PackedReals.h"

namespace rootio {

namespace {

// Nesting deeper than any class of a file needs means a hostile or damaged record.
constexpr int kMaxDepth = 64;

// Counts one level for as long as it is in scope. It holds a reference to the reader's counter, so
// levels add up across readObject, readPointer and readObjArray: the 64th passes, the 65th fails.
struct DepthGuard {
   int& depth;
   DepthGuard(int& d, ByteReader& in) : depth(d)
   {
      if (++depth > kMaxDepth) in.fail("objects nested too deep");
   }
   ~DepthGuard() { --depth; }
};

// packed: how a Float16_t or Double32_t member is stored, from its element's title.
void readBasic(ByteReader& in, int32_t type, MemberValue& v, const PackedReal* packed)
{
   // Without packed these two types fall through to the switch, which has no case for them and
   // fails.
   if ((type == kFloat16_t || type == kDouble32_t) && packed) {
      v.kind = MemberValue::kReal;
      v.real = type == kFloat16_t ? static_cast<float>(packed->read(in)) : packed->read(in);
      v.floating = true;
      return;
   }
   v.kind = type == kFloat_t || type == kDouble_t ? MemberValue::kReal : MemberValue::kInteger;
   switch (type) {
   case kBool_t:
   case kUChar_t: v.integer = in.u8(); break;
   // The cast keeps the sign: byte 0xFF gives -1 here but 255 for kUChar_t.
   case kChar_t: v.integer = static_cast<int8_t>(in.u8()); break;
   case kShort_t: v.integer = in.i16(); break;
   case kUShort_t: v.integer = in.u16(); break;
   case kInt_t:
   case kCounter: v.integer = in.i32(); break;
   case kUInt_t:
   case kBits: v.integer = in.u32(); break;
   case kLong_t:
   case kLong64_t:
   case kULong_t:
   case kULong64_t: v.integer = in.i64(); break;
   case kFloat_t:
      v.real = in.f32();
      v.floating = true;
      break;
   case kDouble_t:
      v.real = in.f64();
      v.floating = true;
      break;
   default: in.fail("member of an unsupported basic type");
   }
}

void readBasicArray(ByteReader& in, int32_t type, int64_t n, MemberValue& v, const PackedReal* packed)
{
   // An element takes at least one byte, so a larger count cannot be genuine. Checking first keeps
   // a damaged count from driving the loop.
   if (n < 0 || static_cast<uint64_t>(n) > in.remaining()) in.fail("array member longer than its record");
   v.kind = MemberValue::kNumbers;
   v.integers.clear();
   v.reals.clear();
   for (int64_t i = 0; i < n; ++i) {
      MemberValue one;
      readBasic(in, type, one, packed);
      // Both vectors grow together, so an index is valid in either one whatever the element type.
      v.integers.push_back(one.integer);
      v.reals.push_back(one.real);
   }
}

} // namespace

// Returns null only for a counted object whose members the builder does not need; readObject then
// goes straight to finishObject.
const ClassLayout* MemberReader::layout(const std::string& className, const VersionHeader& h, ByteReader& in) const
{
   // The file's own layouts come first and win over built-in ones. Version 0 identifies nothing,
   // so the checksum decides then.
   for (const std::vector<ClassLayout>* layouts : {&fFileLayouts, &builtinLayouts()})
      for (const ClassLayout& l : *layouts)
         if (l.name == className && (h.version ? l.version == h.version : l.checksum == h.checksum)) return &l;
   // An object whose layout is unknown can still be passed over whole,
   // unless its members are needed.
   if (h.counted && !fBuilder.needsMembers(className)) return nullptr;
   in.fail(("no layout of " + className + " version " + std::to_string(h.version) + " is known").c_str());
}

int16_t MemberReader::readObject(ByteReader& in, const std::string& className, Record& record)
{
   DepthGuard guard(fDepth, in);
   // Must come before readVersion, because skipTObject starts at the object's first byte.
   if (className == "TObject") {
      skipTObject(in);
      return 1;
   }
   const VersionHeader h = readVersion(in);
   if (className == "TNamed") {
      skipTObject(in);
      for (const char* member : {"fName", "fTitle"}) {
         MemberValue& text = record[member];
         text.kind = MemberValue::kText;
         text.text = in.string();
      }
   } else if (const ClassLayout* l = layout(className, h, in)) {
      readMembers(in, *l, record);
   }
   finishObject(in, h, className.c_str());
   return h.version;
}

void MemberReader::readMembers(ByteReader& in, const ClassLayout& layout, Record& record)
{
   for (const StreamerElement& e : layout.elements) readElement(in, e, record);
}

void MemberReader::readElement(ByteReader& in, const StreamerElement& e, Record& record)
{
   const int32_t type = e.type;
   if (e.elementClass == "TStreamerBase") {
      // Attribute bases carry nothing a reader needs; they are skipped whole.
      if (e.name.rfind("TAtt", 0) == 0) {
         const VersionHeader h = readVersion(in);
         if (!h.counted) in.fail("attribute base without a byte count");
         in.seek(h.end);
         return;
      }
      // A base fills the same record as the derived class, so an array can find its count in a
      // base.
      readObject(in, e.name, record);
      return;
   }
   // Nested objects get records of their own, so nothing is added to this one while v refers into
   // it.
   MemberValue& v = record[e.name];
   // Reduces arrays to their element type. In ROOT's numbering int is 3, a fixed int array 23 and
   // a counted one 43; all give 3.
   const int32_t basic = type > kElementOffsetP && type < kElementObject    ? type - kElementOffsetP
                         : type > kElementOffsetL && type < kElementOffsetP ? type - kElementOffsetL
                                                                            : type;
   std::optional<PackedReal> packed;
   if (basic == kFloat16_t || basic == kDouble32_t) packed.emplace(basic == kDouble32_t, e.title);
   const PackedReal* packing = packed ? &*packed : nullptr;
   if (type > 0 && type < kElementOffsetL) {
      readBasic(in, type, v, packing);
   } else if (type > kElementOffsetL && type < kElementOffsetP) {
      readBasicArray(in, type - kElementOffsetL, e.arrayLength, v, packing);
   } else if (type > kElementOffsetP && type < kElementObject) {
      // Its length is a member read before it, as ROOT writes them.
      const MemberValue* count = record.find(e.countName);
      if (!count || count->kind != MemberValue::kInteger)
         in.fail(("member " + e.name + " comes before its count " + e.countName).c_str());
      // This byte is present even when the count is 0, so it is read before anything is decided.
      // Zero means no elements follow.
      const uint8_t isArray = in.u8();
      v.kind = MemberValue::kNumbers;
      if (isArray) readBasicArray(in, type - kElementOffsetP, count->integer, v, packing);
   } else if (type == kElementTString) {
      v.kind = MemberValue::kText;
      v.text = in.string();
   } else if (type == kElementTObject) {
      skipTObject(in);
   } else if (type == kElementTNamed) {
      // Only the name is kept as the member's value; the title is read to get past it.
      Record named;
      readObject(in, "TNamed", named);
      v.kind = MemberValue::kText;
      v.text = named.text("fName");
   } else if (type == kElementObject && e.typeName == "TObjArray") {
      v.kind = MemberValue::kObjects;
      readObjArray(in, v.objects);
   } else if (type == kElementAny && e.typeName.rfind("TArray", 0) == 0) {
      const int32_t n = in.i32();
      // The seventh letter names the element type: TArrayD gives 'D'. A name of any other length
      // gives '?' and fails below.
      const char kind = e.typeName.size() == 7 ? e.typeName[6] : '?';
      const int32_t element = kind == 'D'   ? kDouble_t
                              : kind == 'F' ? kFloat_t
                              : kind == 'I' ? kInt_t
                              : kind == 'L' ? kLong64_t
                              : kind == 'S' ? kShort_t
                              : kind == 'C' ? kChar_t
                                            : 0;
      if (!element) in.fail("unsupported array member");
      readBasicArray(in, element, n, v, nullptr);
   } else if (type == kElementAny || type == kElementObject) {
      // Read for its effect on the position only: inner is dropped, and the member's entry
      // receives no value.
      Record inner;
      readObject(in, e.typeName, inner);
   } else if (type == kElementObjectp || type == kElementObjectP || type == kElementAnyp || type == kElementAnyP) {
      v.kind = MemberValue::kObject;
      v.object = readPointer(in);
   } else {
      in.fail(("member " + e.name + " of an unsupported kind").c_str());
   }
}

TObject* MemberReader::readPointer(ByteReader& in)
{
   DepthGuard guard(fDepth, in);
   const ObjectTag tag = fTags.read(in);
   switch (tag.kind) {
   case ObjectTag::kNull: return nullptr;
   case ObjectTag::kReference: return static_cast<TObject*>(fTags.object(tag.reference));
   case ObjectTag::kNew: break;
   }
   TObject* object = fBuilder.build(tag.className, in, tag.end);
   // Later references to this key then yield the same pointer. An object the builder declined is
   // not entered.
   if (object) fTags.rememberObject(tag.key, object);
   // The next item starts at the tag's end, however much of the record the builder consumed.
   in.seek(tag.end);
   return object;
}

void MemberReader::readObjArray(ByteReader& in, std::vector<TObject*>& objects)
{
   DepthGuard guard(fDepth, in);
   const VersionHeader h = readVersion(in);
   const int32_t n = readObjArrayHead(in, h);
   // Each entry takes at least a four-byte tag, so with 40 bytes left a count of 11 is refused.
   if (n < 0 || static_cast<size_t>(n) > in.remaining() / 4) in.fail("bad object count");
   // Null entries are kept, so positions match those in the file.
   for (int32_t i = 0; i < n; ++i) objects.push_back(readPointer(in));
   finishObject(in, h, "TObjArray");
}

} // namespace rootio
