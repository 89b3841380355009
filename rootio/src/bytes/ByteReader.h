// Bounds-checked big-endian reading over a block of memory.
#ifndef ROOTIO_BYTES_BYTEREADER_H
#define ROOTIO_BYTES_BYTEREADER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "bytes/Errors.h"

namespace rootio {

namespace detail {
inline uint16_t byteswap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t byteswap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t byteswap(uint64_t v) { return __builtin_bswap64(v); }

template <size_t N>
struct UnsignedOfSize;
template <>
struct UnsignedOfSize<1> {
   using type = uint8_t;
};
template <>
struct UnsignedOfSize<2> {
   using type = uint16_t;
};
template <>
struct UnsignedOfSize<4> {
   using type = uint32_t;
};
template <>
struct UnsignedOfSize<8> {
   using type = uint64_t;
};
} // namespace detail

// Converts n big-endian values of T at src into dst (any alignment; dst may be src).
template <class T>
void decodeBigEndian(const uint8_t* src, T* dst, size_t n)
{
   static_assert(std::is_arithmetic_v<T>);
   using U = typename detail::UnsignedOfSize<sizeof(T)>::type;
   if (n == 0) return; // dst may be the null data() of an empty vector, which memcpy must not get
   if constexpr (sizeof(T) == 1) {
      std::memcpy(dst, src, n);
   } else {
      // Word by word through memcpy: dst may be unaligned (the writer encodes
      // into byte buffers) and a float must not be accessed as an integer.
      uint8_t* out = reinterpret_cast<uint8_t*>(dst);
      for (size_t i = 0; i < n; ++i) {
         U word;
         std::memcpy(&word, src + i * sizeof(T), sizeof(T));
         word = detail::byteswap(word);
         std::memcpy(out + i * sizeof(T), &word, sizeof(T));
      }
   }
}

template <class T>
T decodeBigEndian(const uint8_t* src)
{
   T value;
   decodeBigEndian(src, &value, 1);
   return value;
}

class ByteReader {
public:
   ByteReader() = default;
   // origin: where data sits in the record that object references count
   // from (ROOT counts them from the start of the key).
   ByteReader(const uint8_t* data, size_t size, size_t origin = 0) : fData(data), fSize(size), fOrigin(origin) {}

   size_t pos() const { return fPos; }
   size_t size() const { return fSize; }
   size_t remaining() const { return fSize - fPos; }
   size_t origin() const { return fOrigin; }
   const uint8_t* data() const { return fData; }
   // Position as counted from the start of the enclosing record.
   size_t recordPos() const { return fOrigin + fPos; }

   void seek(size_t pos)
   {
      if (pos > fSize) fail("seek past the end");
      fPos = pos;
   }
   void skip(size_t n) { seek(need(n) + n); }

   template <class T>
   T read()
   {
      const size_t at = need(sizeof(T));
      fPos += sizeof(T);
      return decodeBigEndian<T>(fData + at);
   }
   uint8_t u8() { return read<uint8_t>(); }
   uint16_t u16() { return read<uint16_t>(); }
   uint32_t u32() { return read<uint32_t>(); }
   uint64_t u64() { return read<uint64_t>(); }
   int16_t i16() { return read<int16_t>(); }
   int32_t i32() { return read<int32_t>(); }
   int64_t i64() { return read<int64_t>(); }
   float f32() { return read<float>(); }
   double f64() { return read<double>(); }

   template <class T>
   void readArray(T* dst, size_t n)
   {
      if (n > remaining() / sizeof(T)) fail("array longer than its record");
      decodeBigEndian(fData + fPos, dst, n);
      fPos += n * sizeof(T);
   }

   const uint8_t* take(size_t n)
   {
      const size_t at = need(n);
      fPos += n;
      return fData + at;
   }

   // ROOT's string encoding: one length byte, or 255 and a 4-byte length.
   std::string string()
   {
      size_t n = u8();
      if (n == 255) n = u32();
      const uint8_t* p = take(n);
      return std::string(reinterpret_cast<const char*>(p), n);
   }

   // A zero-terminated string, as class names in object tags are written.
   std::string cstring()
   {
      const void* end = std::memchr(fData + fPos, 0, remaining());
      if (!end) fail("unterminated string");
      const size_t n = static_cast<const uint8_t*>(end) - (fData + fPos);
      std::string s(reinterpret_cast<const char*>(fData + fPos), n);
      fPos += n + 1;
      return s;
   }

   [[noreturn]] void fail(const char* what) const
   {
      throw FormatError(std::string(what) + " (at byte " + std::to_string(fOrigin + fPos) + ")");
   }

private:
   size_t need(size_t n) const
   {
      if (n > remaining()) fail("record ends early");
      return fPos;
   }

   const uint8_t* fData = nullptr;
   size_t fSize = 0;
   size_t fPos = 0;
   size_t fOrigin = 0;
};

} // namespace rootio

#endif
