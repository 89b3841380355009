#include "file/FileReader.h"

#include <algorithm>
#include <exception>

#include "compression/Compression.h"

namespace rootio {

namespace {

// What opening a file larger than wholeFileBytes() keeps: its first bytes
// (the header and the top directory behind it, kOpeningHeadBytes or what the
// source brought as it opened) and its last (the key list and class
// layouts, and the tree records written just before them). When the header
// places those further from the end, the rest is fetched from
// kTreeRecordsReach before the first of them.
constexpr size_t kOpeningTailBytes = 128 << 10;
constexpr uint64_t kTreeRecordsReach = 64 << 10;

} // namespace

FileReader::FileReader(std::unique_ptr<ByteSource> source)
   : fSource(std::move(source)), fReadsAhead(fSource->remote()), fSize(fSource->size()),
     fAhead([this](const ByteRange* ranges, size_t count) { readSource(ranges, count); }, fSize)
{
   const bool whole = fReadsAhead && fSize <= wholeFileBytes();
   // A source that brought the file's start as it opened (HTTP's first
   // request) leaves one request for the end, sized from the header; one
   // that brought nothing gets its start and end in one, and the rest of
   // the end, when the header places it further back, in a second.
   bool startKept = false;
   if (fReadsAhead) {
      std::vector<uint8_t> opening = fSource->takeOpeningBytes();
      startKept = opening.size() >= std::min<uint64_t>(fSize, kOpeningHeadBytes);
      fAhead.keepRead(0, std::move(opening));
   }
   if (whole) fAhead.keep({{0, fSize}});
   if (fReadsAhead && !whole && !startKept)
      fAhead.keep({{0, kOpeningHeadBytes}, {fSize - std::min<uint64_t>(fSize, kOpeningTailBytes), kOpeningTailBytes}});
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
           static_cast<size_t>(
              std::min<uint64_t>(fSize - std::min<uint64_t>(fSize, fHeader.begin + fHeader.nbytesName), 64)),
           bytes);
   ByteReader dirIn(bytes.data(), bytes.size());
   fTopDirectory = readDirectoryRecord(dirIn);
   if (fReadsAhead && !whole) keepOpeningTail();
   fKeys = readKeyList(fTopDirectory);
}

void FileReader::keepOpeningTail()
{
   uint64_t first = fHeader.end, last = 0;
   const std::pair<uint64_t, int32_t> records[] = {{fTopDirectory.seekKeys, fTopDirectory.nbytesKeys},
                                                   {fHeader.seekInfo, fHeader.nbytesInfo}};
   for (const auto& [seek, nbytes] : records)
      if (seek > 0 && seek < fHeader.end && nbytes > 0) {
         first = std::min(first, seek);
         last = std::max(last, seek + static_cast<uint64_t>(nbytes));
      }
   first -= std::min(first, kTreeRecordsReach);
   last = std::min(last, fHeader.end);
   const uint64_t tail = fSize - std::min<uint64_t>(fSize, kOpeningTailBytes);
   std::vector<std::pair<uint64_t, size_t>> spans = {{tail, static_cast<size_t>(fSize - tail)}};
   if (first < last) spans.emplace_back(first, static_cast<size_t>(last - first));
   fAhead.keep(spans);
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
   if (fAhead.holdsAnything() && fAhead.take(offset, n, out.data())) return;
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
   if (readsAhead()) fAhead.expect(records);
}

bool FileReader::expects(uint64_t offset, size_t n) const { return readsAhead() && fAhead.expects(offset, n); }

KeyHeader FileReader::readRecord(uint64_t seek, uint64_t nbytes, std::vector<uint8_t>& payload,
                                 std::vector<uint8_t>* keyBytes) const
{
   if (nbytes < 18 || nbytes > fSize) throw FormatError("record size " + std::to_string(nbytes) + " is impossible");
   if (!fAheadRecords.empty() && takeAhead(seek, nbytes, payload, fScratch)) {
      ByteReader in(fScratch.data(), fScratch.size());
      KeyHeader key = readKeyHeader(in);
      if (keyBytes) keyBytes->swap(fScratch);
      return key;
   }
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

size_t FileReader::aheadBudget() { return size_t(3 << 20) * inflateThreads(); }

unsigned FileReader::aheadThreads() { return inflateThreads(); }

bool FileReader::inflateAhead(uint64_t seek, uint64_t nbytes) const
{
   if (inflateThreads() == 0 || fAheadFailed) return false;
   if (fAheadRecords.count(seek)) return true;
   try {
      if (nbytes < 18 || nbytes > fSize) return true;
      std::vector<uint8_t> raw;
      readRaw(seek, static_cast<size_t>(nbytes), raw);
      ByteReader in(raw.data(), raw.size());
      const KeyHeader key = readKeyHeader(in);
      if (static_cast<uint64_t>(key.nbytes) != nbytes || key.keylen < 0 ||
          static_cast<size_t>(key.keylen) > raw.size() || key.objlen < 0)
         return true;
      const size_t keylen = static_cast<size_t>(key.keylen);
      const size_t objlen = static_cast<size_t>(key.objlen);
      if (objlen == raw.size() - keylen) return true; // stored raw: nothing to gain
      const size_t held = objlen + raw.size();
      // One record is always let ahead, however large, so that the pool has work.
      if (!fAheadRecords.empty() && fAheadBytes + held > aheadBudget()) return false;
      Ahead ahead;
      ahead.nbytes = nbytes;
      ahead.keyBytes.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(keylen));
      raw.erase(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(keylen));
      std::vector<uint8_t> output;
      output.reserve(objlen);
      ahead.pending = rootio::inflateAhead(std::move(raw), objlen, std::move(output));
      if (!ahead.pending) return false;
      ahead.heldBytes = held;
      fAheadBytes += held;
      fAheadRecords.emplace(seek, std::move(ahead));
      return true;
   } catch (const std::exception&) {
      // readRecord meets it again, where the reader expects it; a source
      // that fails (a server gone) is not asked again for each record ahead.
      fAheadFailed = true;
      return false;
   }
}

bool FileReader::takeAhead(uint64_t seek, uint64_t nbytes, std::vector<uint8_t>& payload,
                           std::vector<uint8_t>& keyBytes) const
{
   const auto it = fAheadRecords.find(seek);
   if (it == fAheadRecords.end() || it->second.nbytes != nbytes) return false;
   Ahead ahead = std::move(it->second);
   fAheadRecords.erase(it);
   fAheadBytes -= ahead.heldBytes;
   keyBytes.swap(ahead.keyBytes);
   std::vector<uint8_t> previous;
   previous.swap(payload);
   ahead.pending->take(payload);
   recycle(previous);
   return true;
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
