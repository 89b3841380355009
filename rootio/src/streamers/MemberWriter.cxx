/*
 * Streams a Record as an object of a given class and version, the counterpart of MemberReader.
 * writeObject puts a counted header around the members, and writeMembers follows the built-in
 * layout, calling writeObject again for base classes. Most members missing from the record are
 * written as zero or empty, so a caller sets only what matters. Object arrays and pointers are not
 * taken from the record but delegated to ObjectMembers, whose own versions write an empty array
 * and a null pointer.
 */
#include "streamers/MemberWriter.h"

#include "TDataType.h"
#include "streamers/ObjectStream.h"

namespace rootio {

namespace {

// The type decides which of the two values is used; the other is ignored.
void writeBasic(ByteWriter& out, int32_t type, int64_t integer, double real)
{
   // Signed and unsigned types share a case because the cast keeps the low bits: -1 and 255 both
   // become byte 0xFF.
   switch (type) {
   case kBool_t:
   case kUChar_t:
   case kChar_t: out.u8(static_cast<uint8_t>(integer)); break;
   case kShort_t:
   case kUShort_t: out.i16(static_cast<int16_t>(integer)); break;
   case kInt_t:
   case kCounter:
   case kUInt_t:
   case kBits: out.i32(static_cast<int32_t>(integer)); break;
   case kLong_t:
   case kLong64_t:
   case kULong_t:
   case kULong64_t: out.i64(integer); break;
   case kFloat_t: out.f32(static_cast<float>(real)); break;
   case kDouble_t: out.f64(real); break;
   default: throw FormatError("cannot write a member of basic type " + std::to_string(type));
   }
}

bool isReal(int32_t type) { return type == kFloat_t || type == kDouble_t; }

void writeBasicArray(ByteWriter& out, int32_t type, const MemberValue* v, size_t n)
{
   // n alone sets how many elements go out. With n = 5 and three values held, two zeros follow;
   // values beyond n are left out.
   for (size_t i = 0; i < n; ++i) {
      const int64_t integer = v && i < v->integers.size() ? v->integers[i] : 0;
      const double real = v && i < v->reals.size() ? v->reals[i] : 0.0;
      writeBasic(out, type, integer, real);
   }
}

const ClassLayout& layoutOf(const std::string& className, int version)
{
   // Only built-in layouts are searched, so a class known just from an input file cannot be
   // written.
   if (const ClassLayout* l = findLayout(builtinLayouts(), className, version)) return *l;
   throw FormatError("rootio knows no layout of " + className + " version " + std::to_string(version));
}

void writeMembers(ByteWriter& out, const ClassLayout& layout, const Record& record, ObjectMembers& objects)
{
   for (const StreamerElement& e : layout.elements) {
      const MemberValue* v = record.find(e.name);
      const int32_t type = e.type;
      // A base takes its members from the same record as the derived class, matching how the
      // reader stores them.
      if (e.elementClass == "TStreamerBase") {
         if (e.name == "TObject")
            writeTObject(out);
         else
            writeObject(out, e.name, e.baseVersion, record, objects);
      } else if (type > 0 && type < kElementOffsetL) {
         writeBasic(out, type, v ? v->integer : 0, v ? v->real : 0.0);
      } else if (type > kElementOffsetL && type < kElementOffsetP) {
         writeBasicArray(out, type - kElementOffsetL, v, static_cast<size_t>(e.arrayLength));
      } else if (type > kElementOffsetP && type < kElementObject) {
         const MemberValue* count = record.find(e.countName);
         const size_t n = count ? static_cast<size_t>(count->integer) : 0;
         // Tests the vector this type draws on. If it is empty, only the flag byte 0 is written,
         // even when the count is not zero.
         const bool present = v && (isReal(type - kElementOffsetP) ? !v->reals.empty() : !v->integers.empty());
         out.u8(present ? 1 : 0);
         // Sized by the count member, not by the vector, because a reader takes the length from
         // that member.
         if (present) writeBasicArray(out, type - kElementOffsetP, v, n);
      } else if (type == kElementTString) {
         out.string(v ? v->text : std::string());
      } else if (type == kElementObject && e.typeName == "TObjArray") {
         objects.writeArray(out, e.name);
      } else if (type == kElementAny && e.typeName.rfind("TArray", 0) == 0) {
         // The caller may have filled just one of the two vectors, so the longer one gives the
         // length.
         const size_t n = v ? std::max(v->integers.size(), v->reals.size()) : 0;
         out.i32(static_cast<int32_t>(n));
         const char kind = e.typeName.size() == 7 ? e.typeName[6] : '?';
         writeBasicArray(out, kind == 'D' ? kDouble_t : kind == 'F' ? kFloat_t : kInt_t, v, n);
      } else if (type == kElementObjectp || type == kElementObjectP || type == kElementAnyp || type == kElementAnyP) {
         objects.writePointer(out, e.name);
      } else {
         throw FormatError("cannot write member " + e.name + " of " + layout.name);
      }
   }
}

} // namespace

void ObjectMembers::writeArray(ByteWriter& out, const std::string&)
{
   size_t start = 0;
   writeObjArrayHeader(out, start, 0);
   closeObjArray(out, start);
}

// A zero tag is how ROOT streams a null pointer.
void ObjectMembers::writePointer(ByteWriter& out, const std::string&) { out.u32(0); }

// The caller must write exactly count entries after this, then pass the same headerStart to
// closeObjArray.
void writeObjArrayHeader(ByteWriter& out, size_t& headerStart, int32_t count)
{
   headerStart = out.size();
   // Holds the place of the byte count, unknown until the entries are written.
   out.u32(0);
   out.i16(3);
   writeTObject(out);
   out.string("");
   out.i32(count);
   out.i32(0); // lower bound
}

void closeObjArray(ByteWriter& out, size_t headerStart)
{
   // The count leaves out its own 4 bytes: a header at 100 and an end at 130 give 26. The mask bit
   // marks the word as a byte count.
   out.patch<uint32_t>(headerStart, static_cast<uint32_t>(out.size() - headerStart - 4) | kByteCountMask);
}

void writeObject(ByteWriter& out, const std::string& className, int version, const Record& record,
                 ObjectMembers& objects)
{
   CountedHeader h(out, static_cast<int16_t>(version));
   // TNamed is spelled out here, as in readObject, and needs no layout.
   if (className == "TNamed") {
      writeTObject(out);
      out.string(record.text("fName"));
      out.string(record.text("fTitle"));
   } else {
      writeMembers(out, layoutOf(className, version), record, objects);
   }
   // Must come after the last member, since the header's byte count covers them.
   h.close();
}

} // namespace rootio
