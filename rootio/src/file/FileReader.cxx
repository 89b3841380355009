#include "file/FileReader.h"

#include <algorithm>

#include "compression/Compression.h"

namespace rootio {

FileReader::FileReader(std::unique_ptr<ByteSource> source)
   : fSource(std::move(source)), fReadsAhead(fSource->remote())
{
   fSize = fSource->size();
   std::vector<uint8_t> bytes;
   readRaw(0, static_cast<size_t>(std::min<uint64_t>(fSize, 128)), bytes);
   ByteReader in(bytes.data(), bytes.size());
   fHeader = readFileHeader(in);
   if (fHeader.end > fSize)
      throw FormatError("file is truncated: its header says " + std::to_string(fHeader.end) + " bytes, it has " +
                        std::to_string(fSize));
   if (fHeader.nbytesName <= 0 || fHeader.nbytesName > 1 << 20) throw FormatError("bad top-directory name size");

   // The top directory follows the file's own key and name.
   readRaw(fHeader.begin + static_cast<uint64_t>(fHeader.nbytesName),
           static_cast<size_t>(std::min<uint64_t>(fSize - std::min<uint64_t>(fSize, fHeader.begin + fHeader.nbytesName), 64)),
           bytes);
   ByteReader dirIn(bytes.data(), bytes.size());
   fTopDirectory = readDirectoryRecord(dirIn);
   fKeys = readKeyList(fTopDirectory);
}

std::vector<KeyHeader> FileReader::readKeyList(const DirectoryRecord& directory) const
{
   std::vector<KeyHeader> keys;
   // A directory closed before its keys were written holds nothing readable.
   if (directory.seekKeys == 0) return keys;
   std::vector<uint8_t> list;
   readRecord(directory.seekKeys, static_cast<uint64_t>(directory.nbytesKeys), list);
   ByteReader keysIn(list.data(), list.size());
   const int32_t nkeys = keysIn.i32();
   if (nkeys < 0 || static_cast<size_t>(nkeys) > keysIn.remaining() / 26) throw FormatError("bad key count");
   keys.reserve(static_cast<size_t>(nkeys));
   for (int32_t i = 0; i < nkeys; ++i) keys.push_back(readKeyHeader(keysIn));
   return keys;
}

DirectoryRecord FileReader::readSubdirectory(const KeyHeader& key) const
{
   std::vector<uint8_t> payload;
   readObject(key, payload);
   ByteReader in(payload.data(), payload.size());
   return readDirectoryRecord(in);
}

FileReader::~FileReader() = default;

const KeyHeader* FileReader::findKey(const std::string& name, int cycle) const
{
   const KeyHeader* best = nullptr;
   for (const KeyHeader& k : fKeys) {
      if (k.name != name) continue;
      if (cycle >= 0) {
         if (k.cycle == cycle) return &k;
      } else if (!best || k.cycle > best->cycle) {
         best = &k;
      }
   }
   return best;
}

void FileReader::readRaw(uint64_t offset, size_t n, std::vector<uint8_t>& out) const
{
   if (offset > fSize || n > fSize - offset)
      throw FormatError("record at byte " + std::to_string(offset) + " of " + std::to_string(n) +
                        " bytes lies outside the file (" + std::to_string(fSize) + " bytes)");
   out.resize(n);
   if (!fExpected.empty() && takeAhead(offset, n, out.data())) return;
   const ByteRange range{offset, n, out.data()};
   readSource(&range, 1);
}

void FileReader::readSource(const ByteRange* ranges, size_t count) const
{
   if (!readsAhead()) {
      fSource->read(ranges, count);
      return;
   }
   try {
      fSource->read(ranges, count);
   } catch (const IOError& e) {
      throw IOError("cannot read " + fSource->name() + ": " + e.what());
   }
}

void FileReader::expect(const std::vector<std::pair<uint64_t, size_t>>& records) const
{
   if (!readsAhead()) return;
   for (const auto& [offset, n] : records) {
      if (n == 0 || offset > fSize || n > fSize - offset) continue;
      auto [record, added] = fExpected.try_emplace(offset, Expected{n, {}});
      // A basket whose head alone was expected is now wanted whole.
      if (!added && record->second.size < n) {
         fAheadBytes -= record->second.bytes.size();
         record->second = Expected{n, {}};
      }
   }
}

bool FileReader::expects(uint64_t offset, size_t n) const
{
   auto e = fExpected.find(offset);
   return e != fExpected.end() && e->second.size >= n;
}

bool FileReader::takeAhead(uint64_t offset, size_t n, uint8_t* out) const
{
   auto e = fExpected.upper_bound(offset);
   if (e == fExpected.begin()) return false;
   --e;
   if (offset + n > e->first + e->second.size) return false;
   if (e->second.bytes.empty()) fetchAhead(e->first);
   const Expected& record = e->second;
   std::copy_n(record.bytes.data() + (offset - e->first), n, out);
   fAheadBytes -= record.bytes.size();
   fExpected.erase(e);
   return true;
}

void FileReader::fetchAhead(uint64_t offset) const
{
   std::vector<std::map<uint64_t, Expected>::iterator> records;
   size_t total = 0;
   for (auto e = fExpected.find(offset); e != fExpected.end(); ++e) {
      if (!e->second.bytes.empty()) continue;
      if (!records.empty() && total + e->second.size > kReadAheadBytes) break;
      total += e->second.size;
      records.push_back(e);
   }
   // Records fetched before and never read give way, so that memory stays
   // within two windows.
   if (fAheadBytes + total > 2 * kReadAheadBytes)
      for (auto& [at, record] : fExpected) {
         fAheadBytes -= record.bytes.size();
         std::vector<uint8_t>().swap(record.bytes);
      }
   // Neighbouring records (a tree's baskets lie side by side) are asked for
   // as one range; the few bytes between them are read and dropped. Records
   // that overlap (in a damaged file) share a range too, so that each lies
   // whole in one.
   constexpr uint64_t kLargestGap = 512;
   std::vector<ByteRange> spans;
   for (const auto& e : records) {
      const uint64_t end = e->first + e->second.size;
      if (!spans.empty() && e->first <= spans.back().offset + spans.back().size + kLargestGap) {
         ByteRange& span = spans.back();
         span.size = static_cast<size_t>(std::max(span.offset + span.size, end) - span.offset);
      } else {
         spans.push_back({e->first, e->second.size, nullptr});
      }
   }
   size_t spanBytes = 0;
   for (const ByteRange& r : spans) spanBytes += r.size;
   std::vector<uint8_t> buffer(spanBytes);
   size_t at = 0;
   for (ByteRange& r : spans) {
      r.out = buffer.data() + at;
      at += r.size;
   }
   readSource(spans.data(), spans.size());
   auto span = spans.begin();
   for (const auto& e : records) {
      while (e->first >= span->offset + span->size) ++span;
      const uint8_t* from = span->out + (e->first - span->offset);
      e->second.bytes.assign(from, from + e->second.size);
   }
   fAheadBytes += total;
}

KeyHeader FileReader::readRecord(uint64_t seek, uint64_t nbytes, std::vector<uint8_t>& payload,
                                 std::vector<uint8_t>* keyBytes) const
{
   if (nbytes < 18 || nbytes > fSize) throw FormatError("record size " + std::to_string(nbytes) + " is impossible");
   readRaw(seek, static_cast<size_t>(nbytes), fScratch);
   ByteReader in(fScratch.data(), fScratch.size());
   KeyHeader key = readKeyHeader(in);
   if (static_cast<uint64_t>(key.nbytes) != nbytes || static_cast<size_t>(key.keylen) > fScratch.size())
      throw FormatError("record '" + key.name + "' does not match its key");
   if (keyBytes) keyBytes->assign(fScratch.data(), fScratch.data() + key.keylen);
   const uint8_t* data = fScratch.data() + key.keylen;
   const size_t stored = fScratch.size() - static_cast<size_t>(key.keylen);
   const size_t objlen = static_cast<size_t>(key.objlen);
   if (objlen == stored) {
      payload.assign(data, data + stored);
   } else {
      decompressRecord(data, stored, objlen, payload);
   }
   return key;
}

void FileReader::recycle(std::vector<uint8_t>& buffer) const
{
   if (buffer.capacity() > fSpare.capacity()) fSpare.swap(buffer);
   std::vector<uint8_t>().swap(buffer);
}

void FileReader::reuse(std::vector<uint8_t>& buffer) const
{
   if (fSpare.capacity() > buffer.capacity()) fSpare.swap(buffer);
}

} // namespace rootio
