/*
 * Serves reads from two maps ordered by offset: fKept, whose spans stay, and fExpected, whose
 * ranges are dropped once read. keep and keepRead fill the first, expect announces ranges for the
 * second, and take looks in them in that order. Bytes of an expected range are fetched when take
 * first needs them, together with later ranges that fit one window. Both ways of fetching merge
 * neighbours with coalesce and make a single call to fFetch.
 */
#include "file/ReadAhead.h"

#include <algorithm>
#include <iterator>

namespace rootio {

// With a gap of 512, the ranges (0, 100), (600, 50) and (2000, 10) become (0, 650) and (2000, 10):
// 600 is within 100 + 512, but 2000 is beyond 650 + 512.
std::vector<ByteRange> coalesce(const std::vector<std::pair<uint64_t, size_t>>& sorted, uint64_t largestGap)
{
   std::vector<ByteRange> spans;
   for (const auto& [offset, size] : sorted) {
      const uint64_t end = offset + size;
      if (!spans.empty() && offset <= spans.back().offset + spans.back().size + largestGap) {
         ByteRange& span = spans.back();
         // The maximum matters when a range lies inside the span, which must not shrink.
         span.size = static_cast<size_t>(std::max(span.offset + span.size, end) - span.offset);
      } else {
         spans.push_back({offset, size, nullptr});
      }
   }
   return spans;
}

namespace {

// Reads the spans into one buffer, each span's out pointing into it.
std::vector<uint8_t> fetchSpans(const ReadAhead::Fetch& fetch, std::vector<ByteRange>& spans)
{
   size_t total = 0;
   for (const ByteRange& r : spans) total += r.size;
   // Sized in full first, as growing it later would invalidate the out pointers. Returning the
   // vector keeps them valid.
   std::vector<uint8_t> buffer(total);
   size_t at = 0;
   for (ByteRange& r : spans) {
      r.out = buffer.data() + at;
      at += r.size;
   }
   fetch(spans.data(), spans.size());
   return buffer;
}

} // namespace

ReadAhead::ReadAhead(Fetch fetch, uint64_t fileSize, CoalesceSettings settings)
   : fFetch(std::move(fetch)), fFileSize(fileSize), fSettings(settings)
{
}

void ReadAhead::keep(const std::vector<std::pair<uint64_t, size_t>>& spans)
{
   std::vector<std::pair<uint64_t, size_t>> missing;
   for (const auto& [offset, n] : spans)
      if (n > 0 && offset < fFileSize) addMissing(offset, std::min<uint64_t>(n, fFileSize - offset), missing);
   std::sort(missing.begin(), missing.end());
   std::vector<ByteRange> merged = coalesce(missing, fSettings.largestGap);
   if (merged.empty()) return;
   const std::vector<uint8_t> buffer = fetchSpans(fFetch, merged);
   // A merged span may run across small spans kept already; joinKept then absorbs them.
   for (const ByteRange& r : merged) fKept[r.offset].assign(r.out, r.out + r.size);
   joinKept();
}

void ReadAhead::keepRead(uint64_t offset, std::vector<uint8_t> bytes)
{
   if (bytes.empty() || offset >= fFileSize) return;
   bytes.resize(static_cast<size_t>(std::min<uint64_t>(bytes.size(), fFileSize - offset)));
   std::vector<uint8_t>& span = fKept[offset];
   // Of two reads from the same offset the longer one stays.
   if (bytes.size() > span.size()) span = std::move(bytes);
   joinKept();
}

// Walks the kept spans, moving offset past each. With [0, 100) and [200, 300) kept, asking for
// [50, 350) yields (100, 100) and (300, 50).
void ReadAhead::addMissing(uint64_t offset, uint64_t n, std::vector<std::pair<uint64_t, size_t>>& missing) const
{
   const uint64_t end = offset + n;
   auto span = fKept.upper_bound(offset);
   // The span before may reach over offset.
   if (span != fKept.begin()) --span;
   for (; span != fKept.end() && span->first < end && offset < end; ++span) {
      const uint64_t spanEnd = span->first + span->second.size();
      if (spanEnd <= offset) continue;
      if (span->first > offset) missing.emplace_back(offset, static_cast<size_t>(span->first - offset));
      offset = spanEnd;
   }
   if (offset < end) missing.emplace_back(offset, static_cast<size_t>(end - offset));
}

void ReadAhead::joinKept()
{
   for (auto span = fKept.begin(); span != fKept.end() && std::next(span) != fKept.end();) {
      auto next = std::next(span);
      const uint64_t end = span->first + span->second.size();
      if (next->first > end) {
         span = next;
         continue;
      }
      const uint64_t nextEnd = next->first + next->second.size();
      // Just the part beyond the overlap is added: [0, 100) and [80, 150) append 50 bytes, from
      // index 20 of the second. The loop then stays on the grown span, which may touch the next
      // one too.
      if (nextEnd > end)
         span->second.insert(span->second.end(), next->second.begin() + static_cast<long>(end - next->first),
                             next->second.end());
      fKept.erase(next);
   }
}

// joinKept leaves the spans disjoint, so the last one starting at or before offset is the one that
// can hold the bytes.
bool ReadAhead::kept(uint64_t offset, size_t n, const uint8_t** at) const
{
   auto span = fKept.upper_bound(offset);
   if (span == fKept.begin()) return false;
   --span;
   if (offset + n > span->first + span->second.size()) return false;
   *at = span->second.data() + (offset - span->first);
   return true;
}

void ReadAhead::expect(const std::vector<std::pair<uint64_t, size_t>>& ranges)
{
   const uint8_t* unused = nullptr;
   for (const auto& [offset, n] : ranges) {
      // offset is compared first so that the subtraction cannot wrap below zero.
      if (n == 0 || offset > fFileSize || n > fFileSize - offset || kept(offset, n, &unused)) continue;
      auto [range, added] = fExpected.try_emplace(offset, Expected{n, {}});
      // A basket whose head alone was expected is now wanted whole.
      if (!added && range->second.size < n) {
         fAheadBytes -= range->second.bytes.size();
         range->second = Expected{n, {}};
      }
   }
}

bool ReadAhead::expects(uint64_t offset, size_t n) const
{
   const uint8_t* unused = nullptr;
   if (kept(offset, n, &unused)) return true;
   // An expected range must start exactly at offset here, whereas take also accepts a read from
   // inside one.
   auto e = fExpected.find(offset);
   return e != fExpected.end() && e->second.size >= n;
}

bool ReadAhead::take(uint64_t offset, size_t n, uint8_t* out)
{
   const uint8_t* at = nullptr;
   if (kept(offset, n, &at)) {
      std::copy_n(at, n, out);
      return true;
   }
   auto e = fExpected.upper_bound(offset);
   if (e == fExpected.begin()) return false;
   --e;
   if (offset + n > e->first + e->second.size) return false;
   if (e->second.bytes.empty()) fetchFrom(e);
   const Expected& range = e->second;
   std::copy_n(range.bytes.data() + (offset - e->first), n, out);
   // The whole range goes, even when the read covered a part of it.
   fAheadBytes -= range.bytes.size();
   fExpected.erase(e);
   return true;
}

void ReadAhead::fetchFrom(std::map<uint64_t, Expected>::iterator first)
{
   std::vector<std::map<uint64_t, Expected>::iterator> ranges;
   std::vector<std::pair<uint64_t, size_t>> wanted;
   size_t total = 0;
   for (auto e = first; e != fExpected.end(); ++e) {
      if (!e->second.bytes.empty()) continue;
      // The first range is taken whatever its size. With a 32 MiB window, ranges of 20, 10 and 5
      // MiB stop after the second, as the third would make 35.
      if (!ranges.empty() && total + e->second.size > fSettings.windowBytes) break;
      total += e->second.size;
      ranges.push_back(e);
      wanted.emplace_back(e->first, e->second.size);
   }
   // Ranges fetched before and never read give way, so that memory stays
   // within two windows.
   if (fAheadBytes + total > 2 * fSettings.windowBytes)
      for (auto& [at, range] : fExpected) {
         fAheadBytes -= range.bytes.size();
         // Swapping frees the memory, which clear would keep. The range stays expected and is
         // fetched again if it is read.
         std::vector<uint8_t>().swap(range.bytes);
      }
   // Already sorted, having been collected in map order.
   std::vector<ByteRange> spans = coalesce(wanted, fSettings.largestGap);
   const std::vector<uint8_t> buffer = fetchSpans(fFetch, spans);
   auto span = spans.begin();
   for (const auto& e : ranges) {
      while (e->first >= span->offset + span->size) ++span;
      const uint8_t* from = span->out + (e->first - span->offset);
      // Copied out of the shared buffer, so that each range can be released by itself.
      e->second.bytes.assign(from, from + e->second.size);
   }
   // Counted after the fetch, so one that throws leaves the total matching the bytes held.
   fAheadBytes += total;
}

} // namespace rootio
