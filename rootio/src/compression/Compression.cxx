#include "compression/Compression.h"

#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <lzma.h>
#include <xxhash.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <string>

#include "bytes/ByteReader.h"

namespace rootio {

namespace {

constexpr size_t kHeaderSize = 9;
constexpr size_t kChecksumSize = 8;        // LZ4 blocks carry an XXH64 of their payload
constexpr size_t kMaxBlockSize = 0xffffff; // sizes are 3-byte fields
// The decoder's memory is mostly its dictionary, whose size the stream names;
// ROOT's strongest LZMA setting needs 65 MiB, so a stream asking for far more
// is refused instead of being given that memory.
constexpr uint64_t kLzmaMemoryLimit = uint64_t(256) << 20;

size_t readSize24(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16; }
void writeSize24(uint8_t* p, size_t n)
{
   p[0] = uint8_t(n);
   p[1] = uint8_t(n >> 8);
   p[2] = uint8_t(n >> 16);
}

[[noreturn]] void fail(const std::string& what) { throw FormatError("decompression failed: " + what); }

// ROOT's blocks state both sizes, so one whole-buffer call decodes each.
// Decompressors are kept per thread: the library is single-threaded, but
// callers may read several files from several threads.
libdeflate_decompressor* deflateDecompressor()
{
   struct Decompressor {
      libdeflate_decompressor* d = libdeflate_alloc_decompressor();
      ~Decompressor() { libdeflate_free_decompressor(d); }
   };
   thread_local Decompressor decompressor;
   if (!decompressor.d) fail("libdeflate could not start");
   return decompressor.d;
}

void inflateZlib(const uint8_t* src, size_t n, uint8_t* dst, size_t m)
{
   // Without a count of bytes produced, libdeflate succeeds only on exactly m.
   if (libdeflate_zlib_decompress(deflateDecompressor(), src, n, dst, m, nullptr) != LIBDEFLATE_SUCCESS)
      fail("zlib block is damaged or of the wrong length");
}

// ROOT's old algorithm writes a raw deflate stream (no zlib header or
// checksum) behind its 'C' 'S' method 8 header.
void inflateOldRoot(const uint8_t* src, size_t n, uint8_t* dst, size_t m)
{
   if (libdeflate_deflate_decompress(deflateDecompressor(), src, n, dst, m, nullptr) != LIBDEFLATE_SUCCESS)
      fail("block of ROOT's old algorithm is damaged or of the wrong length");
}

void inflateLzma(const uint8_t* src, size_t n, uint8_t* dst, size_t m)
{
   lzma_stream s = LZMA_STREAM_INIT;
   if (lzma_stream_decoder(&s, kLzmaMemoryLimit, 0) != LZMA_OK) fail("lzma could not start");
   s.next_in = src;
   s.avail_in = n;
   s.next_out = dst;
   s.avail_out = m;
   const lzma_ret rc = lzma_code(&s, LZMA_FINISH);
   const size_t produced = m - s.avail_out;
   lzma_end(&s);
   if (rc != LZMA_STREAM_END || produced != m) fail("lzma block is damaged or of the wrong length");
}

void inflateLz4(const uint8_t* src, size_t n, uint8_t* dst, size_t m)
{
   if (n < kChecksumSize) fail("lz4 block too short for its checksum");
   const uint64_t stored = decodeBigEndian<uint64_t>(src);
   if (XXH64(src + kChecksumSize, n - kChecksumSize, 0) != stored) fail("lz4 checksum does not match");
   const int produced =
      LZ4_decompress_safe(reinterpret_cast<const char*>(src + kChecksumSize), reinterpret_cast<char*>(dst),
                          static_cast<int>(n - kChecksumSize), static_cast<int>(m));
   if (produced < 0 || static_cast<size_t>(produced) != m) fail("lz4 block is damaged or of the wrong length");
}

void inflateZstd(const uint8_t* src, size_t n, uint8_t* dst, size_t m)
{
   struct Context {
      ZSTD_DCtx* c = ZSTD_createDCtx();
      ~Context() { ZSTD_freeDCtx(c); }
   };
   thread_local Context context;
   if (!context.c) fail("zstd could not start");
   const size_t produced = ZSTD_decompressDCtx(context.c, dst, m, src, n);
   if (ZSTD_isError(produced) || produced != m) fail("zstd block is damaged or of the wrong length");
}

using Inflater = void (*)(const uint8_t*, size_t, uint8_t*, size_t);

Inflater inflaterFor(const uint8_t* header)
{
   const char a = static_cast<char>(header[0]);
   const char b = static_cast<char>(header[1]);
   if (a == 'Z' && b == 'L') return inflateZlib;
   if (a == 'X' && b == 'Z') return inflateLzma;
   if (a == 'L' && b == '4') return inflateLz4;
   if (a == 'Z' && b == 'S') return inflateZstd;
   if (a == 'C' && b == 'S') {
      // ROOT refuses this algorithm's blocks of any method but deflate.
      if (header[2] != Z_DEFLATED) fail("block of ROOT's old algorithm names an unknown method");
      return inflateOldRoot;
   }
   fail("unknown compression algorithm");
}

// Refuses a block that claims to expand beyond what its algorithm can reach
// (deflate about 1032:1, LZ4 255:1, LZMA some 6500:1 on zeros; a ZSTD frame
// states its size), before its output is allocated and zeroed.
void checkExpansion(const uint8_t* header, const uint8_t* payload, size_t compressed, size_t raw)
{
   size_t maxRatio = 0;
   switch (header[0]) {
   case 'Z':
      if (header[1] == 'S') {
         const unsigned long long size = ZSTD_getFrameContentSize(payload, compressed);
         if (size == ZSTD_CONTENTSIZE_ERROR) fail("zstd block has no valid frame header");
         if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != raw) fail("zstd frame holds another size than its block says");
         return;
      }
      maxRatio = 1100;
      break;
   case 'C': maxRatio = 1100; break;
   case 'L': maxRatio = 256; break;
   case 'X': maxRatio = size_t(1) << 14; break;
   default: return;
   }
   if (raw / maxRatio > compressed) fail("block claims to expand beyond what its algorithm can");
}

// Compresses one block; false when the output would not fit in capacity.
bool deflateBlock(CompressionSetting setting, const uint8_t* src, size_t n, uint8_t* dst, size_t capacity,
                  size_t& written)
{
   switch (setting.algorithm) {
   case CompressionAlgorithm::kZLIB:
   case CompressionAlgorithm::kOldROOT:
   case CompressionAlgorithm::kNone: {
      uLongf out = capacity;
      if (compress2(dst, &out, src, n, std::min(setting.level, 9)) != Z_OK) return false;
      written = out;
      return true;
   }
   case CompressionAlgorithm::kLZMA: {
      // The streaming encoder, as ROOT uses it: its block headers carry no
      // sizes, which some readers of ROOT files require. The stream is kept
      // per thread, so liblzma reuses its large match-finder tables.
      struct Encoder {
         lzma_stream stream = LZMA_STREAM_INIT;
         ~Encoder() { lzma_end(&stream); }
      };
      thread_local Encoder encoder;
      lzma_stream& s = encoder.stream;
      if (lzma_easy_encoder(&s, static_cast<uint32_t>(std::min(setting.level, 9)), LZMA_CHECK_CRC32) != LZMA_OK)
         return false;
      s.next_in = src;
      s.avail_in = n;
      s.next_out = dst;
      s.avail_out = capacity;
      if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) return false;
      written = capacity - s.avail_out;
      return true;
   }
   case CompressionAlgorithm::kLZ4: {
      if (capacity <= kChecksumSize) return false;
      char* out = reinterpret_cast<char*>(dst + kChecksumSize);
      const int room = static_cast<int>(capacity - kChecksumSize);
      const int size =
         setting.level >= 4
            ? LZ4_compress_HC(reinterpret_cast<const char*>(src), out, static_cast<int>(n), room, setting.level)
            : LZ4_compress_default(reinterpret_cast<const char*>(src), out, static_cast<int>(n), room);
      if (size <= 0) return false;
      const uint64_t sum = XXH64(out, static_cast<size_t>(size), 0);
      uint8_t* p = dst;
      for (int shift = 56; shift >= 0; shift -= 8) *p++ = uint8_t(sum >> shift);
      written = kChecksumSize + static_cast<size_t>(size);
      return true;
   }
   case CompressionAlgorithm::kZSTD: {
      const size_t size = ZSTD_compress(dst, capacity, src, n, setting.level);
      if (ZSTD_isError(size)) return false;
      written = size;
      return true;
   }
   }
   return false;
}

void writeHeader(uint8_t* h, CompressionSetting setting, size_t compressed, size_t raw)
{
   switch (setting.algorithm) {
   case CompressionAlgorithm::kLZMA:
      h[0] = 'X';
      h[1] = 'Z';
      h[2] = 0;
      break;
   case CompressionAlgorithm::kLZ4:
      h[0] = 'L';
      h[1] = '4';
      h[2] = LZ4_VERSION_MAJOR;
      break;
   case CompressionAlgorithm::kZSTD:
      h[0] = 'Z';
      h[1] = 'S';
      h[2] = 1;
      break;
   default:
      h[0] = 'Z';
      h[1] = 'L';
      h[2] = Z_DEFLATED;
      break;
   }
   writeSize24(h + 3, compressed);
   writeSize24(h + 6, raw);
}

} // namespace

CompressionSetting CompressionSetting::fromROOT(int setting)
{
   CompressionSetting s;
   if (setting < 0) setting = 101;
   const int algorithm = setting / 100;
   s.level = setting % 100;
   // Algorithm 0 means ROOT's default, zlib; 3 (ROOT's own) is written as zlib.
   switch (algorithm) {
   case 2: s.algorithm = CompressionAlgorithm::kLZMA; break;
   case 4: s.algorithm = CompressionAlgorithm::kLZ4; break;
   case 5: s.algorithm = CompressionAlgorithm::kZSTD; break;
   default: s.algorithm = CompressionAlgorithm::kZLIB; break;
   }
   return s;
}

void decompressRecord(const uint8_t* src, size_t srcSize, size_t dstSize, std::vector<uint8_t>& dst)
{
   size_t in = 0;
   size_t out = 0;
   dst.clear();
   while (out < dstSize) {
      if (srcSize - in < kHeaderSize) fail("record ends inside a block header");
      const uint8_t* h = src + in;
      const size_t compressed = readSize24(h + 3);
      const size_t raw = readSize24(h + 6);
      in += kHeaderSize;
      if (compressed > srcSize - in) fail("block claims more bytes than its record holds");
      if (raw > dstSize - out || raw == 0) fail("block claims more bytes than the object holds");
      const uint8_t* payload = src + in;
      const Inflater inflate = inflaterFor(h);
      checkExpansion(h, payload, compressed, raw);
      dst.resize(out + raw);
      inflate(payload, compressed, dst.data() + out, raw);
      in += compressed;
      out += raw;
   }
   if (in != srcSize) fail("record holds bytes after its last block");
}

std::vector<uint8_t> compressRecord(const uint8_t* src, size_t srcSize, CompressionSetting setting)
{
   std::vector<uint8_t> out;
   if (!setting.compresses() || srcSize == 0) return out;
   for (size_t done = 0; done < srcSize;) {
      const size_t chunk = std::min(kMaxBlockSize, srcSize - done);
      const size_t at = out.size();
      // A block is only worth storing when it is smaller than the raw chunk.
      const size_t capacity = std::min(chunk, kMaxBlockSize);
      out.resize(at + kHeaderSize + capacity);
      size_t written = 0;
      if (!deflateBlock(setting, src + done, chunk, out.data() + at + kHeaderSize, capacity, written) ||
          written >= chunk)
         return {};
      writeHeader(out.data() + at, setting, written, chunk);
      out.resize(at + kHeaderSize + written);
      done += chunk;
   }
   if (out.size() >= srcSize) return {};
   return out;
}

} // namespace rootio
