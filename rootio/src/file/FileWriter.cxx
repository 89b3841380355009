#include "file/FileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rootio {

namespace {
constexpr uint32_t kBegin = 100;
constexpr uint64_t kStartBigFile = 2000000000;
constexpr uint64_t kLargeSeek = 0x7fffffff;
} // namespace

FileWriter::FileWriter(const std::string& path, const std::string& name, const std::string& title, int compression)
   : fPath(path), fName(name), fTitle(title), fCompression(compression)
{
   fFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
   if (fFd < 0) throw FormatError(std::strerror(errno));
   fCreated = packedNow();

   fFileKey.className = "TFile";
   fFileKey.name = fName;
   fFileKey.title = fTitle;
   fFileKey.keylen = static_cast<int16_t>(fFileKey.encodedSize());
   fFileKey.seekKey = kBegin;
   fFileKey.datime = fCreated;
   fDirectory.ctime = fCreated;
   fDirectory.mtime = fCreated;
   fDirectory.seekDir = kBegin;
   const std::vector<uint8_t> dir = directoryBytes();
   fFileKey.objlen = static_cast<int32_t>(dir.size());
   fFileKey.nbytes = fFileKey.keylen + fFileKey.objlen;
   fDirectory.nbytesName = static_cast<int32_t>(fFileKey.keylen + 2 + fName.size() + fTitle.size());
   // Until close writes the key list, the header says the file holds nothing.
   fEnd = kBegin + static_cast<uint64_t>(fFileKey.nbytes);
   std::vector<uint8_t> zeros(kBegin, 0);
   writeAt(0, zeros.data(), zeros.size());
   ByteWriter out;
   writeKeyHeader(out, fFileKey);
   const std::vector<uint8_t> body = directoryBytes();
   out.bytes(body.data(), body.size());
   writeAt(kBegin, out.data(), out.size());
}

FileWriter::~FileWriter()
{
   if (fFd >= 0) ::close(fFd);
}

std::vector<uint8_t> FileWriter::directoryBytes() const
{
   ByteWriter out;
   out.string(fName);
   out.string(fTitle);
   writeDirectoryRecord(out, fDirectory);
   return std::move(out.buffer());
}

void FileWriter::writeAt(uint64_t offset, const uint8_t* data, size_t size)
{
   size_t done = 0;
   while (done < size) {
      const ssize_t n = ::pwrite(fFd, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw FormatError(std::string("write to ") + fPath + " failed: " + std::strerror(errno));
      done += static_cast<size_t>(n);
   }
}

void FileWriter::appendRecord(KeyHeader& key, const std::vector<uint8_t>& keyExtra, const uint8_t* payload,
                              size_t size, CompressionSetting setting)
{
   if (fEnd > kLargeSeek && !key.large()) key.version = static_cast<int16_t>(key.version + kLargeKeyVersionOffset);
   key.keylen = static_cast<int16_t>(key.encodedSize() + keyExtra.size());
   key.datime = packedNow();
   key.seekKey = fEnd;
   key.seekPdir = kBegin;
   key.objlen = static_cast<int32_t>(size);
   const std::vector<uint8_t> packed = compressRecord(payload, size, setting);
   const uint8_t* stored = packed.empty() ? payload : packed.data();
   const size_t storedSize = packed.empty() ? size : packed.size();
   key.nbytes = static_cast<int32_t>(static_cast<size_t>(key.keylen) + storedSize);

   ByteWriter head;
   writeKeyHeader(head, key);
   head.bytes(keyExtra.data(), keyExtra.size());
   writeAt(fEnd, head.data(), head.size());
   writeAt(fEnd + head.size(), stored, storedSize);
   fEnd += static_cast<uint64_t>(key.nbytes);
}

KeyHeader FileWriter::nextKey(const std::string& className, const std::string& name, const std::string& title,
                              int16_t cycle, size_t extraBytes) const
{
   KeyHeader key;
   key.className = className;
   key.name = name;
   key.title = title;
   key.cycle = cycle;
   if (fEnd > kLargeSeek) key.version = static_cast<int16_t>(key.version + kLargeKeyVersionOffset);
   key.keylen = static_cast<int16_t>(key.encodedSize() + extraBytes);
   return key;
}

void FileWriter::writeObject(KeyHeader& key, const std::vector<uint8_t>& payload)
{
   appendRecord(key, {}, payload.data(), payload.size(), CompressionSetting::fromROOT(fCompression));
   fKeys.push_back(key);
}

int16_t FileWriter::lastCycle(const std::string& name) const
{
   int16_t cycle = 0;
   for (const KeyHeader& k : fKeys)
      if (k.name == name && k.cycle > cycle) cycle = k.cycle;
   return cycle;
}

void FileWriter::writeKeyList()
{
   ByteWriter list;
   list.i32(static_cast<int32_t>(fKeys.size()));
   for (const KeyHeader& k : fKeys) writeKeyHeader(list, k);
   KeyHeader key;
   key.className = "TFile";
   key.name = fName;
   key.title = fTitle;
   appendRecord(key, {}, list.data(), list.size(), CompressionSetting::fromROOT(0));
   fDirectory.seekKeys = key.seekKey;
   fDirectory.nbytesKeys = key.nbytes;
}

void FileWriter::finish(const KeyHeader& info)
{
   // One free segment: everything past the end.
   KeyHeader freeKey;
   freeKey.className = "TFile";
   freeKey.name = fName;
   freeKey.title = fTitle;
   const bool large = fEnd > kLargeSeek;
   ByteWriter freeList;
   const uint64_t freeStart = fEnd + freeKey.encodedSize() + (large ? 8 + 18 : 10);
   if (large) {
      freeList.i16(1001);
      freeList.u64(freeStart);
      freeList.u64(std::max<uint64_t>(freeStart, kStartBigFile) * 2);
   } else {
      freeList.i16(1);
      freeList.u32(static_cast<uint32_t>(freeStart));
      freeList.u32(static_cast<uint32_t>(kStartBigFile));
   }
   appendRecord(freeKey, {}, freeList.data(), freeList.size(), CompressionSetting::fromROOT(0));

   fDirectory.mtime = packedNow();
   if (large) fDirectory.version = static_cast<int16_t>(fDirectory.version + kLargeKeyVersionOffset);
   ByteWriter top;
   writeKeyHeader(top, fFileKey);
   const std::vector<uint8_t> body = directoryBytes();
   top.bytes(body.data(), body.size());
   writeAt(kBegin, top.data(), top.size());

   FileHeader h;
   h.version = large ? kVersion + kLargeFileVersionOffset : kVersion;
   h.begin = kBegin;
   h.end = fEnd;
   h.seekFree = freeKey.seekKey;
   h.nbytesFree = freeKey.nbytes;
   h.nfree = 1;
   h.nbytesName = fDirectory.nbytesName;
   h.units = large ? 8 : 4;
   h.compress = fCompression;
   h.seekInfo = info.seekKey;
   h.nbytesInfo = info.nbytes;
   ByteWriter header;
   writeFileHeader(header, h);
   writeAt(0, header.data(), header.size());
}

} // namespace rootio
