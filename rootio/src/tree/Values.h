// Typed decoding of basic values and vectors, by ROOT type code.
#ifndef ROOTIO_TREE_VALUES_H
#define ROOTIO_TREE_VALUES_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "TDataType.h"
#include "bytes/ByteReader.h"
#include "bytes/ByteWriter.h"

namespace rootio {

// Calls f(T{}) with the C++ type of a basic type code; false for other codes.
template <class F>
bool visitBasicType(EDataType type, F&& f)
{
   switch (type) {
   case kBool_t: f(bool{}); return true;
   case kChar_t: f(char{}); return true;
   case kDataTypeAliasSignedChar_t: f(static_cast<signed char>(0)); return true; // vector<signed char>'s elements
   case kUChar_t: f(static_cast<unsigned char>(0)); return true;
   case kShort_t: f(short{}); return true;
   case kUShort_t: f(static_cast<unsigned short>(0)); return true;
   case kInt_t: f(int{}); return true;
   case kUInt_t: f(static_cast<unsigned int>(0)); return true;
   case kLong_t: f(long{}); return true;
   case kULong_t: f(static_cast<unsigned long>(0)); return true;
   case kLong64_t: f(static_cast<long long>(0)); return true;
   case kULong64_t: f(static_cast<unsigned long long>(0)); return true;
   case kFloat_t: f(float{}); return true;
   case kDouble_t: f(double{}); return true;
   default: return false;
   }
}

inline size_t basicTypeSize(EDataType type)
{
   size_t size = 0;
   visitBasicType(type, [&](auto v) { size = sizeof(v); });
   return size;
}

// n big-endian values of type at src into dst.
inline void decodeValues(EDataType type, const uint8_t* src, size_t n, void* dst)
{
   visitBasicType(type, [&](auto v) {
      using T = decltype(v);
      if constexpr (std::is_same_v<T, bool>) {
         bool* out = static_cast<bool*>(dst);
         for (size_t i = 0; i < n; ++i) out[i] = src[i] != 0;
      } else {
         decodeBigEndian(src, static_cast<T*>(dst), n);
      }
   });
}

// n values of type at src, big-endian, onto out.
inline void encodeValues(EDataType type, const void* src, size_t n, ByteWriter& out)
{
   visitBasicType(type, [&](auto v) {
      using T = decltype(v);
      if constexpr (std::is_same_v<T, bool>) {
         const bool* in = static_cast<const bool*>(src);
         for (size_t i = 0; i < n; ++i) out.u8(in[i] ? 1 : 0);
      } else {
         out.writeArray(static_cast<const T*>(src), n);
      }
   });
}

// A vector of a basic type (depth 1) or of vectors of it (depth 2), behind void*.
void* newVector(EDataType type, int depth);
void deleteVector(void* vector, EDataType type, int depth);
// Fills the vector from one entry's bytes: [header] count, values (depth 1)
// or [header] count, then count times (count, values). Throws FormatError.
void decodeVector(ByteReader& in, EDataType type, int depth, void* vector);
// Writes one entry of a vector branch: the twin of decodeVector.
void encodeVector(ByteWriter& out, EDataType type, int depth, const void* vector);

} // namespace rootio

#endif
