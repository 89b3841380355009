// The reading side of a dump: the branches of one tree, each bound to a
// buffer of the dump (a column). Each array of a document is one line, so a
// column is read and written on its own, branch by branch, a few hundred
// values at a time: a dump keeps no lists of values, and its memory does
// not grow with the event. Trees whose lines mix branches are read entry by entry. Internal
// to VexilReader; only ROOT's public tree interface is used, so the same
// code reads through ROOT and through rootio.
#ifndef VEXILREADER_COLUMNREADER_H
#define VEXILREADER_COLUMNREADER_H

#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <type_traits>
#include <vector>

#include "ChainSchema.h"
#include "DumpObserver.h"
#include "JsonWriter.h"
#include "MessageCollector.h"
#include "TBranch.h"
#include "TError.h"
#include "TFile.h"
#include "TLeaf.h"
#include "TObjArray.h"
#include "TTree.h"

namespace vexil {

// The tree of that name in the file, or nullptr (no file, no name, no such tree).
inline TTree* FindTree(TFile* file, const char* name)
{
   return file && name ? dynamic_cast<TTree*>(file->Get(name)) : nullptr;
}

// The leaf that a leaf branch reads into its buffer, or nullptr.
inline TLeaf* LeafOf(TTree* tree, const char* branchName)
{
   TBranch* branch = tree->GetBranch(branchName);
   return branch ? dynamic_cast<TLeaf*>(branch->GetListOfLeaves()->At(0)) : nullptr;
}

// Values that one entry of a leaf branch can put into its buffer, as the
// file declares it: a counted array as many as its counter's largest value
// times its length, a fixed array its length.
inline std::size_t DeclaredLength(TTree* tree, const char* branchName)
{
   TLeaf* leaf = tree->GetLeaf(branchName);
   if (!leaf) return 0;
   const std::size_t perCount = static_cast<std::size_t>(std::max(leaf->GetLenStatic(), 1));
   TLeaf* counter = leaf->GetLeafCount();
   const std::size_t count = counter ? static_cast<std::size_t>(std::max(counter->GetMaximum(), 0)) : 1;
   return perCount * count;
}

// SetBranchAddress(name, address), its messages judged by its result (an
// absent branch loses no data); the result.
template <class Address>
Int_t BindBranch(TTree* tree, const char* name, Address address)
{
   return MessageCollector::Binding(name, TTree::kMissingBranch, [&] { return tree->SetBranchAddress(name, address); });
}

// Binds a leaf branch to a buffer of `slots` elements of `width` values each,
// unless the file lets one entry put more values there than it holds: a
// fixed array longer than the buffer, wider elements, or a counter whose
// maximum passes `slots` (except `checkedCount`, whose value the caller
// checks before reading). Such a branch is outside the format: it is
// reported and not read. True when the branch is bound.
template <class T>
bool BindValues(TTree* tree, const char* name, T* buffer, std::size_t slots, std::size_t width = 1,
                const TLeaf* checkedCount = nullptr)
{
   if (const TLeaf* leaf = LeafOf(tree, name)) {
      const std::size_t length = static_cast<std::size_t>(std::max(leaf->GetLenStatic(), 1));
      const TLeaf* counter = leaf->GetLeafCount();
      const bool fits =
         counter ? length <= width &&
                      (counter == checkedCount || static_cast<std::size_t>(std::max(counter->GetMaximum(), 0)) <= slots)
                 : length <= slots * width;
      if (!fits) {
         Error("VexilReader",
               "branch %s of %s can put more values into one entry than the reader's buffer holds; it is not read",
               name, tree->GetName());
         return false;
      }
   }
   return BindBranch(tree, name, buffer) >= 0;
}

// One branch bound to a buffer of the dump. A column that is not bound
// keeps its default for every entry.
class Column {
public:
   enum class Kind {
      kDouble,       // a double scalar
      kInt,          // an int scalar
      kDoubleArray,  // a fixed or counted array of doubles, all of its buffer
      kDoubleVector, // a vector<double> object branch
      kIntVector     // a vector<int> object branch, given as doubles
   };

   static Column Double(const chain::Branch& branch, double value = 0) { return Column(branch, Kind::kDouble, value); }
   static Column Int(const chain::Branch& branch, int value = 0) { return Column(branch, Kind::kInt, value); }
   // capacity values, all zero until read
   static Column DoubleArray(const chain::Branch& branch, std::size_t capacity)
   {
      Column column(branch, Kind::kDoubleArray, 0);
      column.fArray.assign(capacity, 0.0);
      return column;
   }
   static Column DoubleVector(const chain::Branch& branch) { return Column(branch, Kind::kDoubleVector, 0); }
   static Column IntVector(const chain::Branch& branch) { return Column(branch, Kind::kIntVector, 0); }

   Column(const Column& other) : Column(*other.fBranch, other.fKind, other.fScalar)
   {
      fArray = other.fArray;
      fTap = other.fTap;
   }
   Column& operator=(const Column&) = delete;

   const chain::Branch& Branch() const { return *fBranch; }
   // A scalar column hands its values, as they are written, to tap too.
   void Tap(ValueTap* tap) { fTap = tap; }

   // The values of the entry last read.
   int Integer() const { return fInteger; }
   double Number() const { return fScalar; }
   const std::vector<double>& Values() const { return fKind == Kind::kDoubleVector ? fDoubles : fArray; }
   const std::vector<int>& Integers() const { return fInts; }

private:
   friend class ColumnReader;

   Column(const chain::Branch& branch, Kind kind, double value)
      : fBranch(&branch), fKind(kind), fScalar(value), fInteger(static_cast<int>(value))
   {
   }

   void Bind(TTree* tree)
   {
      const char* name = fBranch->name;
      bool bound = false;
      switch (fKind) {
      case Kind::kDouble: bound = BindValues(tree, name, &fScalar, 1); break;
      case Kind::kInt: bound = BindValues(tree, name, &fInteger, 1); break;
      case Kind::kDoubleArray: bound = BindValues(tree, name, fArray.data(), fArray.size()); break;
      case Kind::kDoubleVector: bound = BindBranch(tree, name, &fDoublesAddress) >= 0; break;
      case Kind::kIntVector: bound = BindBranch(tree, name, &fIntsAddress) >= 0; break;
      }
      fSource = bound ? tree->GetBranch(name) : nullptr;
   }

   // Reads one entry of this branch alone; below 0 when the file cannot give it.
   Int_t Read(Long64_t entry) { return fSource ? fSource->GetEntry(entry) : 1; }
   void DropBaskets()
   {
      if (fSource) fSource->DropBaskets("all");
   }

   const chain::Branch* fBranch;
   Kind fKind;
   double fScalar;
   int fInteger;
   std::vector<double> fArray;
   std::vector<double> fDoubles;
   std::vector<int> fInts;
   std::vector<double>* fDoublesAddress = &fDoubles; // object branches are bound through a pointer
   std::vector<int>* fIntsAddress = &fInts;
   TBranch* fSource = nullptr; // the branch, once bound
   ValueTap* fTap = nullptr;
};

// The columns of one tree of the file (none when the tree is missing). The
// branches are unbound again when the reader goes: a later dump of the same
// tree may bind fewer of them, and none may still point at buffers that are
// gone.
//
// An entry a branch cannot give ends the reading of the tree: it is
// reported through Error, and this column's array and the arrays written
// after it end there, so that the document stays whole JSON. The arrays
// written before it are already whole. The entry count is the most that
// every bound branch says it holds, so arrays only differ in length when a
// basket fails to give what its branch claims.
class ColumnReader {
public:
   ColumnReader(TFile* file, const char* treeName) : fTree(FindTree(file, treeName)) {}
   ~ColumnReader()
   {
      if (fTree) fTree->ResetBranchAddresses();
   }
   ColumnReader(const ColumnReader&) = delete;
   ColumnReader& operator=(const ColumnReader&) = delete;

   TTree* Tree() const { return fTree; }

   // A column, bound when there is a tree and `bind` holds. A failed binding
   // leaves the column unbound; it keeps its default.
   Column& Add(const Column& column, bool bind = true)
   {
      Column& added = fColumns.emplace_back(column);
      if (fTree && bind) added.Bind(fTree);
      return added;
   }

   // The entries to read, once the columns are added: the tree's count,
   // and no more than any bound branch holds; fewer after a failed entry.
   int Entries()
   {
      if (fEntries < 0) {
         Long64_t entries = fTree ? fTree->GetEntries() : 0;
         for (const Column& column : fColumns)
            if (column.fSource) entries = std::min(entries, column.fSource->GetEntries());
         fEntries = static_cast<int>(std::clamp<Long64_t>(entries, 0, std::numeric_limits<int>::max()));
      }
      return fEntries;
   }

   // The values of a field as they are read.
   struct AsRead {
      double operator()(double value) const { return value; }
   };

   // The column's field line: "name":[...], with each value read from its
   // branch alone, in entry order, and passed through adjust.
   template <class Adjust>
   void WriteField(JsonWriter& out, std::string_view name, Column& column, Adjust adjust)
   {
      const auto list = [&out](const auto& values) {
         out.Char('[');
         out.Numbers(values);
         out.Char(']');
      };
      out.FieldHead(name);
      switch (column.fKind) {
      case Column::Kind::kDouble: WriteScalars(out, column, [&] { return adjust(column.fScalar); }); break;
      case Column::Kind::kInt:
         if constexpr (std::is_same_v<Adjust, AsRead>)
            WriteScalars(out, column, [&] { return column.fInteger; });
         else
            WriteScalars(out, column, [&] { return adjust(column.fInteger); });
         break;
      case Column::Kind::kDoubleArray: WriteEach(out, column, [&] { list(column.fArray); }); break;
      case Column::Kind::kDoubleVector: WriteEach(out, column, [&] { list(column.fDoubles); }); break;
      case Column::Kind::kIntVector: WriteEach(out, column, [&] { list(column.fInts); }); break;
      }
      out.FieldTail(false);
      // Its array is whole: the column's baskets go, so that a dump holds one column's at a time.
      column.DropBaskets();
   }
   void WriteField(JsonWriter& out, std::string_view name, Column& column) { WriteField(out, name, column, AsRead{}); }

   // Reads the column's entries in order from first up to stop (at most the
   // entries), its branch alone, calling take(entry) after each; false when
   // an entry cannot be read, which is reported as for a field, and the
   // column's values end before it.
   template <class Take>
   bool ReadColumn(Column& column, Take take, int first = 0, int stop = std::numeric_limits<int>::max())
   {
      const int entries = std::min(Entries(), stop);
      for (int i = std::max(first, 0); i < entries; ++i) {
         if (column.Read(i) < 0) {
            EndAt(i, column.Branch().name);
            return false;
         }
         take(i);
      }
      column.DropBaskets();
      return true;
   }

   // Reads whole entries in order, every bound branch, calling onEntry after each.
   template <class OnEntry>
   void ReadEntries(OnEntry onEntry)
   {
      const int entries = Entries();
      for (int i = 0; i < entries; ++i) {
         if (fTree->GetEntry(i) < 0) {
            EndAt(i, nullptr);
            return;
         }
         onEntry();
      }
   }

   // Reads entry 0 only: the bytes read, 0 without a tree or entry, below 0
   // when the file cannot give it.
   Int_t ReadFirstEntry() { return fTree ? fTree->GetEntry(0) : 0; }

private:
   // Reads a scalar column's entries one by one, writing each value as an
   // array element: an int as an int, anything else as a double. Entries
   // are read a chunk at a time and then written, as two tight loops run
   // faster than one that does both.
   template <class Value>
   void WriteScalars(JsonWriter& out, Column& column, Value value)
   {
      using Element = decltype(value());
      constexpr int kChunk = 256;
      Element chunk[kChunk];
      const int entries = Entries();
      int entry = 0;   // the next to read
      int filled = 0;  // values in the chunk
      int written = 0; // of them
      bool failed = false;
      const auto refill = [&] {
         filled = written = 0;
         for (; filled < kChunk && entry < entries; ++filled, ++entry) {
            if (column.Read(entry) < 0) {
               failed = true;
               break;
            }
            chunk[filled] = value();
         }
         if (column.fTap) column.fTap->Take(chunk, filled);
      };
      const auto next = [&](auto& nextValue) {
         if (written == filled) {
            if (failed) return false;
            refill();
            if (filled == 0) return false;
         }
         nextValue = chunk[written++];
         return true;
      };
      if constexpr (std::is_same_v<Element, int>)
         out.IntegerElements(next);
      else
         out.NumberElements(next);
      if (failed) EndAt(entry, column.Branch().name);
   }

   // Reads the column's entries one by one, writing each with writeValue.
   template <class WriteValue>
   void WriteEach(JsonWriter& out, Column& column, WriteValue writeValue)
   {
      const int entries = Entries();
      for (int i = 0; i < entries; ++i) {
         if (column.Read(i) < 0) {
            EndAt(i, column.Branch().name);
            return;
         }
         if (i > 0) out.Char(',');
         writeValue();
      }
   }

   // branch: the one that failed, or nullptr for a whole entry.
   void EndAt(int entry, const char* branch)
   {
      if (branch)
         Error("VexilReader", "entry %d of branch %s of %s cannot be read: the document's arrays end before it", entry,
               branch, fTree->GetName());
      else
         Error("VexilReader", "entry %d of %s cannot be read: the document's arrays end before it", entry,
               fTree->GetName());
      fEntries = entry;
   }

   TTree* fTree;
   std::deque<Column> fColumns; // stable addresses: the tree holds them
   int fEntries = -1;           // see Entries
};

} // namespace vexil

#endif
