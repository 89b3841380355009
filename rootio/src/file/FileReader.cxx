#include "file/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compression/Compression.h"

namespace rootio {

FileReader::FileReader(const std::string& path)
{
   fFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fFd < 0) throw FormatError(std::strerror(errno));
   struct stat st {};
   if (::fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fFd);
      fFd = -1;
      throw FormatError("not a regular file");
   }
   fSize = static_cast<uint64_t>(st.st_size);
   try {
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
      const DirectoryRecord dir = readDirectoryRecord(dirIn);
      if (dir.seekKeys == 0) return; // a file closed before its keys were written holds nothing readable

      std::vector<uint8_t> list;
      readRecord(dir.seekKeys, static_cast<uint64_t>(dir.nbytesKeys), list);
      ByteReader keysIn(list.data(), list.size());
      const int32_t nkeys = keysIn.i32();
      if (nkeys < 0 || static_cast<size_t>(nkeys) > keysIn.remaining() / 26) throw FormatError("bad key count");
      fKeys.reserve(static_cast<size_t>(nkeys));
      for (int32_t i = 0; i < nkeys; ++i) fKeys.push_back(readKeyHeader(keysIn));
   } catch (...) {
      ::close(fFd);
      fFd = -1;
      throw;
   }
}

FileReader::~FileReader()
{
   if (fFd >= 0) ::close(fFd);
}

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
   size_t done = 0;
   while (done < n) {
      const ssize_t got = ::pread(fFd, out.data() + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw FormatError(std::string("read failed: ") + (got < 0 ? std::strerror(errno) : "end of file"));
      done += static_cast<size_t>(got);
   }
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
