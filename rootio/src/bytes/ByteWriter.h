// Big-endian writing into a growing buffer.
#ifndef ROOTIO_BYTES_BYTEWRITER_H
#define ROOTIO_BYTES_BYTEWRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "bytes/ByteReader.h"

namespace rootio {

template <class T>
void encodeBigEndian(const T* src, uint8_t* dst, size_t n)
{
   // Swapping is its own inverse.
   decodeBigEndian(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<T*>(dst), n);
}

// Appends at the end of the buffer, except for patch, which overwrites. Any append may move the
// memory, so pointers from data() hold only until the next one.
class ByteWriter {
public:
   size_t size() const { return fBuf.size(); }
   const uint8_t* data() const { return fBuf.data(); }
   std::vector<uint8_t>& buffer() { return fBuf; }
   void clear() { fBuf.clear(); }
   void reserve(size_t n) { fBuf.reserve(n); }

   // T alone sets the width: write(1) appends four bytes, 00 00 00 01. The named forms below
   // convert to a fixed width first.
   template <class T>
   void write(T value)
   {
      const size_t at = grow(sizeof(T));
      encodeBigEndian(&value, fBuf.data() + at, 1);
   }
   void u8(uint8_t v) { write(v); }
   void u16(uint16_t v) { write(v); }
   void u32(uint32_t v) { write(v); }
   void u64(uint64_t v) { write(v); }
   void i16(int16_t v) { write(v); }
   void i32(int32_t v) { write(v); }
   void i64(int64_t v) { write(v); }
   void f32(float v) { write(v); }
   void f64(double v) { write(v); }

   template <class T>
   void writeArray(const T* values, size_t n)
   {
      const size_t at = grow(n * sizeof(T));
      encodeBigEndian(values, fBuf.data() + at, n);
   }
   void bytes(const void* p, size_t n)
   {
      const size_t at = grow(n);
      if (n) std::memcpy(fBuf.data() + at, p, n);
   }
   // 255 marks the long form, so a 254-byte string gets a one-byte length, while one of 255 bytes
   // gets FF 00 00 00 FF.
   void string(const std::string& s)
   {
      if (s.size() < 255) {
         u8(static_cast<uint8_t>(s.size()));
      } else {
         u8(255);
         u32(static_cast<uint32_t>(s.size()));
      }
      bytes(s.data(), s.size());
   }
   void cstring(const std::string& s) { bytes(s.c_str(), s.size() + 1); }

   // Fills in a value known only later, such as a length. The sizeof(T) bytes from at must already
   // be written, as patch does not grow the buffer.
   template <class T>
   void patch(size_t at, T value)
   {
      encodeBigEndian(&value, fBuf.data() + at, 1);
   }

private:
   // Returns an offset, not a pointer, because resize may reallocate.
   size_t grow(size_t n)
   {
      const size_t at = fBuf.size();
      fBuf.resize(at + n);
      return at;
   }

   std::vector<uint8_t> fBuf;
};

} // namespace rootio

#endif
