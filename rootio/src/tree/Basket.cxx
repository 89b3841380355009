/*
 * Decodes a basket's stored fields and turns them into checked entry boundaries within its
 * payload. Stored positions count from the start of the key, so locateEntries takes keylen off
 * them before comparing them with the payload. It leaves a basket either with a list of starts or
 * with one fixed entry size, and the other of the two empty or zero.
 */
#include "tree/Basket.h"

#include <cstdio>
#include <limits>
#include <string>

namespace rootio {

BasketFields readBasketFields(ByteReader& in)
{
   BasketFields f;
   f.version = in.i16();
   f.bufferSize = in.i32();
   f.nevBufSize = in.i32();
   if (f.nevBufSize < 0) {
      // The lowest 32-bit value has no positive counterpart, so negating it would overflow.
      if (f.nevBufSize == std::numeric_limits<int32_t>::min()) in.fail("basket entry size is out of range");
      // The sign is only a marker: a stored -8 means a size of 8 with a byte of I/O bits next.
      f.nevBufSize = -f.nevBufSize;
      f.hasIOBits = true;
      f.ioBits = in.u8();
   }
   f.nevBuf = in.i32();
   f.last = in.i32();
   f.flag = in.u8();
   return f;
}

void requireKnownIOBits(const BasketFields& fields)
{
   // ROOT refuses a basket whose I/O bits are none or unknown to it; rootio knows one of them.
   if (fields.hasIOBits && (fields.ioBits == 0 || (fields.ioBits & ~kGenerateOffsetMap))) {
      char bits[8];
      std::snprintf(bits, sizeof bits, "0x%02x", fields.ioBits);
      throw FormatError(std::string("basket has I/O bits ") + bits + ", which rootio does not understand");
   }
}

void locateEntries(LoadedBasket& basket, const BasketFields& fields, int32_t keylen,
                   const std::vector<int32_t>& offsets, int64_t entries)
{
   // With last at 180 and a keylen of 80, the entries take up 100 bytes of payload.
   const int64_t dataSize = int64_t(fields.last) - keylen;
   if (dataSize < 0 || static_cast<uint64_t>(dataSize) > basket.payload.size())
      throw FormatError("basket data size " + std::to_string(dataSize) + " does not fit its payload");
   if (fields.nevBuf < 0 || entries > fields.nevBuf)
      throw FormatError("basket holds " + std::to_string(fields.nevBuf) + " entries, the tree expects " +
                        std::to_string(entries));
   basket.entries = static_cast<size_t>(entries);
   basket.starts.clear();
   basket.entryBytes = 0;
   if (!offsets.empty()) {
      if (offsets.size() < static_cast<size_t>(entries)) throw FormatError("basket lacks entry offsets");
      basket.starts.reserve(static_cast<size_t>(entries) + 1);
      int64_t previous = 0;
      for (int64_t i = 0; i < entries; ++i) {
         const int64_t start = int64_t(offsets[static_cast<size_t>(i)]) - keylen;
         // Equal starts are allowed, as an empty entry has the same start as the next one.
         if (start < previous || start > dataSize) throw FormatError("basket entry offsets are out of order");
         basket.starts.push_back(static_cast<uint32_t>(start));
         previous = start;
      }
      // The extra start closes the last entry, so entry i runs from starts[i] to starts[i + 1]:
      // starts 0, 4, 10 describe two entries of 4 and 6 bytes.
      basket.starts.push_back(static_cast<uint32_t>(dataSize));
   } else {
      // Multiplied in 64 bits, since size times entries can exceed 32.
      if (fields.nevBufSize < 0 || int64_t(fields.nevBufSize) * entries > dataSize)
         throw FormatError("basket entries overrun its data");
      basket.entryBytes = static_cast<uint32_t>(fields.nevBufSize);
   }
}

} // namespace rootio
