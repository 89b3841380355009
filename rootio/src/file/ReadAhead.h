// Read-ahead for a remote file: the byte ranges a reader will need (the
// baskets an entry or a column reads), fetched together in as few requests
// as they allow, and the spans kept for the file's life (its start and end,
// or the whole of a small file).
#ifndef ROOTIO_FILE_READAHEAD_H
#define ROOTIO_FILE_READAHEAD_H

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "file/ByteSource.h"

namespace rootio {

// How ranges are merged into requests.
struct CoalesceSettings {
   // Ranges at most this far apart are asked for as one: the bytes between
   // cost less than another part (a multipart header) or another chunk.
   uint64_t largestGap = 512;
   // The most one fetch asks for: the first range read and the expected
   // ones that follow it in the file, as many as fit. Fetched bytes never
   // read give way when more than two such windows are held.
   size_t windowBytes = 32 << 20;
};

// Sorted ranges (offset, size) as the spans to ask for: neighbours at most
// largestGap apart share a span, and so do ranges that overlap (in a damaged
// file), so that each range lies whole in one span.
std::vector<ByteRange> coalesce(const std::vector<std::pair<uint64_t, size_t>>& sorted, uint64_t largestGap);

class ReadAhead {
public:
   // fetch reads from the file; fileSize bounds every range.
   using Fetch = std::function<void(const ByteRange*, size_t)>;
   ReadAhead(Fetch fetch, uint64_t fileSize, CoalesceSettings settings = {});

   // Reads the spans now, in one fetch, and keeps them until the end; bytes
   // kept already are not asked for again.
   void keep(const std::vector<std::pair<uint64_t, size_t>>& spans);
   // Keeps bytes read already, from offset on.
   void keepRead(uint64_t offset, std::vector<uint8_t> bytes);
   // Ranges that will be read, each once: fetched when the first is read.
   // A range named again with more bytes is wanted whole. Ranges within kept
   // spans or outside the file are left out.
   void expect(const std::vector<std::pair<uint64_t, size_t>>& ranges);
   bool expects(uint64_t offset, size_t n) const;
   // Copies [offset, offset + n) from a kept span, or from an expected range
   // (fetching it with those that follow), which then goes; false when the
   // bytes are neither.
   bool take(uint64_t offset, size_t n, uint8_t* out);
   bool holdsAnything() const { return !fKept.empty() || !fExpected.empty(); }

private:
   struct Expected {
      size_t size = 0;
      std::vector<uint8_t> bytes; // empty until fetched
   };
   bool kept(uint64_t offset, size_t n, const uint8_t** at) const;
   // The parts of [offset, offset + n) that no kept span holds.
   void addMissing(uint64_t offset, uint64_t n, std::vector<std::pair<uint64_t, size_t>>& missing) const;
   // Kept spans that touch become one, so that a record across their border
   // is still found in one.
   void joinKept();
   void fetchFrom(std::map<uint64_t, Expected>::iterator first);

   Fetch fFetch;
   uint64_t fFileSize;
   CoalesceSettings fSettings;
   std::map<uint64_t, std::vector<uint8_t>> fKept; // by offset
   std::map<uint64_t, Expected> fExpected;         // by offset
   size_t fAheadBytes = 0;                         // fetched and not yet read
};

} // namespace rootio

#endif
