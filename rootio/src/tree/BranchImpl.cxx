#include "tree/BranchImpl.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "TBranch.h"
#include "TLeaf.h"
#include "file/FileReader.h"
#include "tree/Basket.h"
#include "tree/Internals.h"
#include "tree/Values.h"

namespace rootio {

namespace {

// The count a counter leaf holds at entry, read from the counter's own
// branch, which keeps whatever it is bound to.
int64_t readCount(TLeaf& counter, int64_t entry)
{
   TBranch* branch = counter.GetBranch();
   if (!branch || implOf(*branch).kind != BranchKind::kLeaf || counter.GetLeafCount() || counter.GetLenStatic() > 1)
      throw FormatError(std::string("counter leaf ") + counter.GetName() + " is not a scalar of its own branch");
   BranchImpl& impl = implOf(*branch);
   uint64_t storage = 0;
   void* const bound = impl.binding.address;
   impl.binding.address = &storage;
   try {
      impl.readEntry(entry, branch->GetName());
   } catch (...) {
      impl.binding.address = bound;
      throw;
   }
   impl.binding.address = bound;
   int64_t count = 0;
   bool integral = false;
   visitBasicType(impl.valueType, [&](auto v) {
      using T = decltype(v);
      if constexpr (std::is_integral_v<T>) {
         T value;
         std::memcpy(&value, &storage, sizeof value);
         count = static_cast<int64_t>(value);
         integral = true;
      }
   });
   if (!integral) throw FormatError(std::string("counter leaf ") + counter.GetName() + " is not of an integer type");
   return count;
}

// Converts a leaf basket's big-endian values to this machine's order in one
// pass, so that reading an entry is a plain copy. Only done when every entry
// starts on a whole value; other baskets are decoded entry by entry.
void toNativeOrder(LoadedBasket& basket, EDataType type)
{
   visitBasicType(type, [&](auto v) {
      using T = decltype(v);
      if constexpr (sizeof(T) > 1) {
         if (basket.entryBytes % sizeof(T) != 0) return;
         for (const uint32_t start : basket.starts)
            if (start % sizeof(T) != 0) return;
         T* values = reinterpret_cast<T*>(basket.payload.data());
         decodeBigEndian(basket.payload.data(), values, basket.start(basket.entries) / sizeof(T));
         basket.nativeOrder = true;
      }
   });
}

// n stored Float16_t (into floats) or Double32_t (into doubles) values.
void decodePacked(const PackedReal& packed, EDataType type, const uint8_t* src, size_t n, void* dst)
{
   ByteReader in(src, n * packed.storedBytes());
   for (size_t i = 0; i < n; ++i) {
      const double value = packed.read(in);
      if (type == kFloat_t)
         static_cast<float*>(dst)[i] = static_cast<float>(value);
      else
         static_cast<double*>(dst)[i] = value;
   }
}

} // namespace

void expectBaskets(const FileReader& file, const std::vector<const BranchImpl*>& branches, int64_t from, size_t head)
{
   if (!file.readsAhead()) return;
   std::vector<std::pair<uint64_t, size_t>> ranges;
   for (const BranchImpl* branch : branches)
      for (const BasketRef& basket : branch->baskets)
         if (basket.onDisk() && basket.endEntry > from)
            ranges.emplace_back(basket.seek, std::min(static_cast<size_t>(basket.bytes), head));
   file.expect(ranges);
}

const LoadedBasket& BranchImpl::basketFor(int64_t entry, const char* branchName)
{
   auto after = std::upper_bound(baskets.begin(), baskets.end(), entry,
                                 [](int64_t e, const BasketRef& b) { return e < b.firstEntry; });
   if (after == baskets.begin() || entry >= std::prev(after)->endEntry)
      throw FormatError("entry " + std::to_string(entry) + " of branch " + branchName + " lies in no basket");
   const BasketRef& ref = *std::prev(after);
   const int index = static_cast<int>(std::prev(after) - baskets.begin());
   if (ref.embedded) {
      EmbeddedBasket& kept = *ref.embedded;
      if (!kept.located) {
         kept.loaded.firstEntry = ref.firstEntry;
         // Its payload holds no key bytes: offsets count from the key all the same.
         locate(kept.loaded, kept.fields, kept.keylen, kept.offsets, ref.endEntry - ref.firstEntry, branchName);
         kept.located = true;
      }
      return kept.loaded;
   }
   if (index == fCurrentIndex) return fCurrent;

   fCurrentIndex = -1;
   dropPlainInHand();
   fCurrent.nativeOrder = false;
   if (!file) throw FormatError(std::string("branch ") + branchName + " has no file to read from");
   if (!ref.onDisk())
      throw FormatError("basket " + std::to_string(index) + " of branch " + branchName +
                        " is neither on disk nor in the tree's record");
   // This basket and the branch's next ones are fetched together.
   if (file->readsAhead() && !file->expects(ref.seek, static_cast<size_t>(ref.bytes)))
      expectBaskets(*file, {this}, ref.firstEntry);
   // Two baskets a thread ahead in a column (the file's budget of bytes
   // ahead bounds them too): small baskets are many, and a reader that
   // waits for each pays a thread's wake-up every time.
   const size_t ahead = 2 * static_cast<size_t>(FileReader::aheadThreads());
   if (ahead && inflateAhead(static_cast<size_t>(index), 1 + ahead)) inflateFirstBasketsOfTheOthers();
   file->reuse(fCurrent.payload);
   const KeyHeader key = file->readRecord(ref.seek, static_cast<uint64_t>(ref.bytes), fCurrent.payload, &fKeyBytes);
   ByteReader keyIn(fKeyBytes.data(), fKeyBytes.size());
   readKeyHeader(keyIn);
   const BasketFields fields = readBasketFields(keyIn);
   std::vector<int32_t> offsets;
   const int64_t count = ref.endEntry - ref.firstEntry;
   const int64_t dataSize = int64_t(fields.last) - key.keylen;
   // Stored entry offsets follow the data, unless the basket leaves them to the reader.
   if (entryOffsetLen > 0 && !fields.generatesOffsets() && dataSize >= 0 &&
       static_cast<uint64_t>(dataSize) < fCurrent.payload.size()) {
      ByteReader tail(fCurrent.payload.data() + dataSize, fCurrent.payload.size() - static_cast<size_t>(dataSize));
      const int32_t n = tail.i32();
      if (n < count || static_cast<size_t>(n) > tail.remaining() / 4)
         throw FormatError("basket entry offsets are damaged");
      offsets.resize(static_cast<size_t>(count));
      tail.readArray(offsets.data(), offsets.size());
   }
   fCurrent.firstEntry = ref.firstEntry;
   locate(fCurrent, fields, key.keylen, std::move(offsets), count, branchName);
   // A basket of one entry is read once: its values are converted as they are copied out.
   if (kind == BranchKind::kLeaf && !packed && count > 1) toNativeOrder(fCurrent, valueType);
   fCurrentIndex = index;
   fCurrentEnd = ref.endEntry;
   if (const uint32_t bytes = plainEntryBytes()) {
      plainInHand.data = fCurrent.payload.data() + fCurrent.start(0);
      plainInHand.first = fCurrent.firstEntry;
      plainInHand.end = std::min(fCurrentEnd, entries); // a basket may reach past what the branch holds
      plainInHand.entryBytes = bytes;
   }
   return fCurrent;
}

bool BranchImpl::inflateAhead(size_t index, size_t count)
{
   const size_t end = std::min(baskets.size(), index + count);
   for (size_t j = index; j < end; ++j) {
      const BasketRef& ref = baskets[j];
      if (ref.onDisk() && ref.bytes > 0 && !file->inflateAhead(ref.seek, static_cast<uint64_t>(ref.bytes)))
         return false;
   }
   return true;
}

void BranchImpl::inflateFirstBasketsOfTheOthers()
{
   if (!together || together->firstBasketsQueued) return;
   together->firstBasketsQueued = true;
   constexpr size_t kFirstBaskets = 2;
   for (BranchImpl* other : together->branches)
      if (other != this && other->file && (other->binding.address || other->binding.userPointer) &&
          !other->inflateAhead(0, kFirstBaskets))
         return;
}

size_t BranchImpl::storedValueBytes() const { return packed ? packed->storedBytes() : basicTypeSize(valueType); }

// The size of every entry of fCurrent when all are the whole values of a
// leaf of fixed length in this machine's order, else 0.
uint32_t BranchImpl::plainEntryBytes() const
{
   if (kind != BranchKind::kLeaf || !fCurrent.nativeOrder || !leaf || leaf->GetLeafCount()) return 0;
   const size_t bytes = basicTypeSize(valueType) * static_cast<size_t>(std::max(leaf->GetLenStatic(), 1));
   if (fCurrent.starts.empty()) return fCurrent.entryBytes == bytes ? static_cast<uint32_t>(bytes) : 0;
   for (size_t j = 0; j < fCurrent.entries; ++j)
      if (fCurrent.starts[j + 1] - fCurrent.starts[j] != bytes) return 0;
   return static_cast<uint32_t>(bytes);
}

void BranchImpl::locate(LoadedBasket& basket, const BasketFields& fields, int32_t keylen, std::vector<int32_t> stored,
                        int64_t entries, const char* branchName)
{
   requireKnownIOBits(fields);
   if (entryOffsetLen > 0 && entries > 0 && stored.empty()) {
      if (!fields.generatesOffsets())
         throw FormatError(std::string("basket of branch ") + branchName + " lacks its entry offsets");
      stored = generateOffsets(basket.firstEntry, entries, keylen, int64_t(fields.last) - keylen, branchName);
   }
   locateEntries(basket, fields, keylen, stored, entries);
}

std::vector<int32_t> BranchImpl::generateOffsets(int64_t firstEntry, int64_t entries, int32_t keylen, int64_t dataSize,
                                                 const char* branchName)
{
   TLeaf* counter = kind == BranchKind::kLeaf ? leaf->GetLeafCount() : nullptr;
   if (!counter)
      throw FormatError(std::string("basket of branch ") + branchName +
                        " leaves its entry offsets to be generated, which only a counted array allows");
   // An entry holds its count of elements, each of the leaf's static length.
   const int64_t elementBytes = int64_t(storedValueBytes()) * std::max(leaf->GetLenStatic(), 1);
   std::vector<int32_t> offsets;
   offsets.reserve(static_cast<size_t>(entries));
   int64_t at = 0;
   for (int64_t i = 0; i < entries; ++i) {
      offsets.push_back(static_cast<int32_t>(keylen + at));
      const int64_t count = readCount(*counter, firstEntry + i);
      if (count < 0 || count > dataSize / elementBytes || at + count * elementBytes > dataSize)
         throw FormatError("entry " + std::to_string(firstEntry + i) + " of branch " + branchName + " counts " +
                           std::to_string(count) + " elements, more than its basket holds");
      at += count * elementBytes;
   }
   return offsets;
}

void BranchImpl::dropBasketInHand()
{
   fCurrentIndex = -1;
   dropPlainInHand();
   if (file) file->recycle(fCurrent.payload);
   std::vector<uint32_t>().swap(fCurrent.starts);
}

int32_t BranchImpl::readEntry(int64_t entry, const char* branchName)
{
   // Entries are mostly read in order: the basket in hand usually holds the next one.
   const bool inHand = fCurrentIndex >= 0 && entry >= fCurrent.firstEntry && entry < fCurrentEnd;
   const LoadedBasket& b = inHand ? fCurrent : basketFor(entry, branchName);
   const size_t j = static_cast<size_t>(entry - b.firstEntry);
   const uint32_t start = b.start(j);
   const uint32_t end = b.start(j + 1);
   const uint8_t* p = b.payload.data() + start;
   const size_t n = end - start;
   if (kind == BranchKind::kLeaf) {
      const size_t typeSize = basicTypeSize(valueType);
      const size_t storedSize = storedValueBytes();
      const size_t len = static_cast<size_t>(std::max(leaf->GetLenStatic(), 1));
      size_t count = len;
      if (TLeaf* counter = leaf->GetLeafCount()) {
         if (n % (storedSize * len) != 0)
            throw FormatError(std::string("entry of branch ") + branchName + " is not whole elements");
         count = n / storedSize;
         // Buffers are sized by the counter's maximum, so an entry is only
         // read when it holds exactly what its counter says, within that maximum.
         const int64_t counted = readCount(*counter, entry);
         if (counted < 0 || counted > counter->GetMaximum())
            throw FormatError("entry " + std::to_string(entry) + " of branch " + branchName + " counts " +
                              std::to_string(counted) + " elements, outside 0 to the maximum " +
                              std::to_string(counter->GetMaximum()) + " of " + counter->GetName());
         if (static_cast<uint64_t>(counted) * len != count)
            throw FormatError("entry " + std::to_string(entry) + " of branch " + branchName + " holds " +
                              std::to_string(count / len) + " elements, its counter " + counter->GetName() + " says " +
                              std::to_string(counted));
      } else if (n < count * storedSize) {
         throw FormatError(std::string("entry of branch ") + branchName + " is shorter than its leaf");
      }
      void* target = binding.valuesTarget(count * typeSize);
      if (packed)
         decodePacked(*packed, valueType, p, count, target);
      else if (b.nativeOrder)
         std::memcpy(target, p, count * typeSize);
      else
         decodeValues(valueType, p, count, target);
   } else {
      void* target = binding.vectorTarget(valueType, depth);
      ByteReader in(p, n);
      decodeVector(in, valueType, depth, target);
   }
   // A basket of one entry has given all it holds. A large one lends its
   // memory to the next record the file decompresses, so that a tree of one
   // entry of large arrays fills all its branches through one buffer; a
   // small one stays, as a counter is read again for each array it counts.
   constexpr size_t kLentBasketBytes = 16 << 10;
   if (&b == &fCurrent && fCurrent.entries == 1 && fCurrent.payload.size() >= kLentBasketBytes) {
      fCurrentIndex = -1;
      dropPlainInHand();
      file->recycle(fCurrent.payload);
   }
   return static_cast<int32_t>(n); // as ROOT counts: 0 for an empty counted array
}

} // namespace rootio
