/*
 * Turns the file header, key header and directory record into bytes and back, one field at a time.
 * Each reader and its writer must keep the same field order and widths, since the bytes carry no
 * field tags. The version decides whether seek fields take 4 or 8 bytes, so it is read before any
 * of them. Key readers share one field reader and differ in the size check that follows it.
 */
#include "file/Records.h"

#include <ctime>

namespace rootio {

FileHeader readFileHeader(ByteReader& in)
{
   FileHeader h;
   const uint8_t* magic = in.take(4);
   if (magic[0] != 'r' || magic[1] != 'o' || magic[2] != 'o' || magic[3] != 't')
      throw FormatError("not a ROOT file (no \"root\" magic)");
   h.version = in.i32();
   h.begin = in.u32();
   // A version of 1062400, for example, is large and selects 64-bit fields here and again for
   // seekInfo, which comes after units and compress.
   if (h.large()) {
      h.end = in.u64();
      h.seekFree = in.u64();
   } else {
      h.end = in.u32();
      h.seekFree = in.u32();
   }
   h.nbytesFree = in.i32();
   h.nfree = in.i32();
   h.nbytesName = in.i32();
   h.units = in.u8();
   h.compress = in.i32();
   h.seekInfo = h.large() ? in.u64() : in.u32();
   h.nbytesInfo = in.i32();
   // The UUID (a version and 16 bytes) is informational; old files may lack room for it.
   if (in.remaining() >= h.uuid.size()) {
      const uint8_t* u = in.take(h.uuid.size());
      std::copy(u, u + h.uuid.size(), h.uuid.begin());
   }
   return h;
}

void writeFileHeader(ByteWriter& out, const FileHeader& h)
{
   out.bytes("root", 4);
   out.i32(h.version);
   out.u32(h.begin);
   if (h.large()) {
      out.u64(h.end);
      out.u64(h.seekFree);
   } else {
      // The version alone picks the width, so it must be large before an offset needs more than 32
      // bits: 4294967296 would be stored here as 0.
      out.u32(static_cast<uint32_t>(h.end));
      out.u32(static_cast<uint32_t>(h.seekFree));
   }
   out.i32(h.nbytesFree);
   out.i32(h.nfree);
   out.i32(h.nbytesName);
   out.u8(h.units);
   out.i32(h.compress);
   if (h.large())
      out.u64(h.seekInfo);
   else
      out.u32(static_cast<uint32_t>(h.seekInfo));
   out.i32(h.nbytesInfo);
   out.bytes(h.uuid.data(), h.uuid.size());
}

namespace {

KeyHeader readKeyFields(ByteReader& in)
{
   KeyHeader k;
   k.nbytes = in.i32();
   k.version = in.i16();
   k.objlen = in.i32();
   k.datime = in.u32();
   k.keylen = in.i16();
   k.cycle = in.i16();
   if (k.large()) {
      k.seekKey = in.u64();
      k.seekPdir = in.u64();
   } else {
      k.seekKey = in.u32();
      k.seekPdir = in.u32();
   }
   k.className = in.string();
   k.name = in.string();
   k.title = in.string();
   return k;
}

void requireSizes(const KeyHeader& k, bool written)
{
   // With nbytes 0 and keylen 60, a basket's key passes while a written key throws. A negative
   // nbytes fails for both, as keylen may not be negative.
   const bool unwritten = !written && k.nbytes == 0;
   if ((k.nbytes < k.keylen && !unwritten) || k.keylen < 0 || k.objlen < 0)
      throw FormatError("key '" + k.name + "' has impossible sizes");
}

} // namespace

KeyHeader readKeyHeader(ByteReader& in)
{
   KeyHeader k = readKeyFields(in);
   requireSizes(k, true);
   return k;
}

KeyHeader readUnwrittenKeyHeader(ByteReader& in)
{
   KeyHeader k = readKeyFields(in);
   requireSizes(k, false);
   return k;
}

size_t KeyHeader::encodedSize() const
{
   // A string of 254 bytes takes 255 with its one length byte; one of 255 takes 260, as its length
   // then needs 5 bytes.
   auto stringSize = [](const std::string& s) { return (s.size() < 255 ? 1 : 5) + s.size(); };
   // The small form has 26 bytes before the strings, the large form 34. Class "TTree", name "t"
   // and an empty title add 6 + 2 + 1, giving 35.
   return 4 + 2 + 4 + 4 + 2 + 2 + (large() ? 16 : 8) + stringSize(className) + stringSize(name) + stringSize(title);
}

void writeKeyHeader(ByteWriter& out, const KeyHeader& k)
{
   out.i32(k.nbytes);
   out.i16(k.version);
   out.i32(k.objlen);
   out.u32(k.datime);
   out.i16(k.keylen);
   out.i16(k.cycle);
   if (k.large()) {
      out.u64(k.seekKey);
      out.u64(k.seekPdir);
   } else {
      out.u32(static_cast<uint32_t>(k.seekKey));
      out.u32(static_cast<uint32_t>(k.seekPdir));
   }
   out.string(k.className);
   out.string(k.name);
   out.string(k.title);
}

DirectoryRecord readDirectoryRecord(ByteReader& in)
{
   // The UUID is not read: uuid stays zero and the reader stops just past seekKeys.
   DirectoryRecord d;
   d.version = in.i16();
   d.ctime = in.u32();
   d.mtime = in.u32();
   d.nbytesKeys = in.i32();
   d.nbytesName = in.i32();
   if (d.large()) {
      d.seekDir = in.u64();
      d.seekParent = in.u64();
      d.seekKeys = in.u64();
   } else {
      d.seekDir = in.u32();
      d.seekParent = in.u32();
      d.seekKeys = in.u32();
   }
   return d;
}

void writeDirectoryRecord(ByteWriter& out, const DirectoryRecord& d)
{
   // Padding counts from here because out may already hold other data. The small form's 48 bytes
   // get 12 zeros to reach 60; the large form already fills 60.
   const size_t start = out.size();
   out.i16(d.version);
   out.u32(d.ctime);
   out.u32(d.mtime);
   out.i32(d.nbytesKeys);
   out.i32(d.nbytesName);
   if (d.large()) {
      out.u64(d.seekDir);
      out.u64(d.seekParent);
      out.u64(d.seekKeys);
   } else {
      out.u32(static_cast<uint32_t>(d.seekDir));
      out.u32(static_cast<uint32_t>(d.seekParent));
      out.u32(static_cast<uint32_t>(d.seekKeys));
   }
   out.u16(1); // UUID version
   // The first two bytes of uuid are the version's place, which the line above has already
   // written.
   out.bytes(d.uuid.data() + 2, 16);
   // Room for the 64-bit form, as ROOT leaves it.
   const size_t largeSize = 2 + 4 + 4 + 4 + 4 + 24 + 18;
   while (out.size() - start < largeSize) out.u8(0);
}

uint32_t packedNow()
{
   const std::time_t now = std::time(nullptr);
   std::tm t{};
   localtime_r(&now, &t);
   // From the top bit down: 6 bits of years since 1995, 4 of month, 5 of day, 5 of hour, 6 of
   // minute, 6 of second, in local time. tm_year counts from 1900, so 2024 gives 124 - 95 = 29;
   // the 6 bits last through 2058.
   return uint32_t(t.tm_year - 95) << 26 | uint32_t(t.tm_mon + 1) << 22 | uint32_t(t.tm_mday) << 17 |
          uint32_t(t.tm_hour) << 12 | uint32_t(t.tm_min) << 6 | uint32_t(t.tm_sec);
}

} // namespace rootio
