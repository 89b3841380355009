// ROOT's compressed records: a sequence of blocks, each a 9-byte header
// (algorithm tag, method, 3-byte compressed and uncompressed sizes, little
// endian) followed by the compressed bytes.
#ifndef ROOTIO_COMPRESSION_COMPRESSION_H
#define ROOTIO_COMPRESSION_COMPRESSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rootio {

enum class CompressionAlgorithm { kNone = 0, kZLIB = 1, kLZMA = 2, kOldROOT = 3, kLZ4 = 4, kZSTD = 5 };

// ROOT's compression setting: algorithm * 100 + level; level 0 stores raw.
struct CompressionSetting {
   CompressionAlgorithm algorithm = CompressionAlgorithm::kZLIB;
   int level = 1;

   static CompressionSetting fromROOT(int setting);
   bool compresses() const { return level > 0 && algorithm != CompressionAlgorithm::kNone; }
};

// Decompresses a whole record of srcSize bytes into dst, which ends up
// holding exactly dstSize bytes. dst grows block by block, so a record that
// lies about its size fails before much is allocated; its capacity is kept
// for the next record. Throws FormatError when a block is damaged, of an
// unknown algorithm, or when the sizes do not add up.
void decompressRecord(const uint8_t* src, size_t srcSize, size_t dstSize, std::vector<uint8_t>& dst);

// The compressed record of src, or an empty vector when the setting stores
// raw bytes or compressing would not make the record smaller.
std::vector<uint8_t> compressRecord(const uint8_t* src, size_t srcSize, CompressionSetting setting);

} // namespace rootio

#endif
