/*
 * Creates, deletes, reads and writes the std::vector objects that branches hold behind void*. The
 * type code and depth pick the real C++ type through visitBasicType, and nothing checks the casts,
 * so a vector must be handled with the same type and depth from newVector to deleteVector. Depth 1
 * is a flat vector; other depths are taken as a vector of vectors.
 */
#include "tree/Values.h"

#include "streamers/ObjectStream.h"

namespace rootio {

void* newVector(EDataType type, int depth)
{
   // Stays null when visitBasicType does not know the type code.
   void* made = nullptr;
   visitBasicType(type, [&](auto v) {
      using T = decltype(v);
      if (depth == 1)
         made = new std::vector<T>();
      else
         made = new std::vector<std::vector<T>>();
   });
   return made;
}

void deleteVector(void* vector, EDataType type, int depth)
{
   visitBasicType(type, [&](auto v) {
      using T = decltype(v);
      if (depth == 1)
         delete static_cast<std::vector<T>*>(vector);
      else
         delete static_cast<std::vector<std::vector<T>>*>(vector);
   });
}

namespace {

template <class T>
void decodeFlat(ByteReader& in, std::vector<T>& out)
{
   const int32_t n = in.i32();
   // Checked before resize, so a corrupt count cannot cause a huge allocation. With 10 bytes left,
   // 3 ints fail because 10 / 4 is 2.
   if (n < 0 || static_cast<size_t>(n) > in.remaining() / sizeof(T)) in.fail("vector size exceeds its entry");
   out.resize(static_cast<size_t>(n));
   // std::vector<bool> packs its bits and has no array to read into.
   if constexpr (std::is_same_v<T, bool>) {
      const uint8_t* p = in.take(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = p[i] != 0;
   } else {
      in.readArray(out.data(), out.size());
   }
}

} // namespace

void decodeVector(ByteReader& in, EDataType type, int depth, void* vector)
{
   // Top-level collections are written with a version header; nested ones are not.
   const VersionHeader h = readVersion(in);
   visitBasicType(type, [&](auto v) {
      using T = decltype(v);
      if (depth == 1) {
         decodeFlat(in, *static_cast<std::vector<T>*>(vector));
      } else {
         auto& outer = *static_cast<std::vector<std::vector<T>>*>(vector);
         const int32_t n = in.i32();
         // Each inner vector takes at least the 4 bytes of its own count, which bounds how many
         // there can be.
         if (n < 0 || static_cast<size_t>(n) > in.remaining() / 4) in.fail("vector size exceeds its entry");
         outer.resize(static_cast<size_t>(n));
         for (auto& inner : outer) decodeFlat(in, inner);
      }
   });
   finishObject(in, h, "vector");
}

void encodeVector(ByteWriter& out, EDataType type, int depth, const void* vector)
{
   // ROOT's collection version in the files it writes.
   constexpr int16_t kVectorVersion = 9;
   CountedHeader h(out, kVectorVersion);
   visitBasicType(type, [&](auto v) {
      using T = decltype(v);
      auto flat = [&](const std::vector<T>& values) {
         out.i32(static_cast<int32_t>(values.size()));
         if constexpr (std::is_same_v<T, bool>) {
            for (bool b : values) out.u8(b ? 1 : 0);
         } else {
            out.writeArray(values.data(), values.size());
         }
      };
      if (depth == 1) {
         flat(*static_cast<const std::vector<T>*>(vector));
      } else {
         const auto& outer = *static_cast<const std::vector<std::vector<T>>*>(vector);
         out.i32(static_cast<int32_t>(outer.size()));
         for (const auto& inner : outer) flat(inner);
      }
   });
   // Closed after the contents, since the header's byte count depends on them.
   h.close();
}

} // namespace rootio
