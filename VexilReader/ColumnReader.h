// The reading side of a dump: the branches of one tree, each bound to a
// buffer of the dump (a column), read entry after entry. Internal to
// VexilReader; only ROOT's public tree interface is used, so the same code
// reads through ROOT and through rootio.
#ifndef VEXILREADER_COLUMNREADER_H
#define VEXILREADER_COLUMNREADER_H

#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <vector>

#include "ChainSchema.h"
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
      const bool fits = counter ? length <= width && (counter == checkedCount ||
                                                      static_cast<std::size_t>(std::max(counter->GetMaximum(), 0)) <= slots)
                                : length <= slots * width;
      if (!fits) {
         Error("VexilReader", "branch %s of %s can put more values into one entry than the reader's buffer holds; it is not read",
               name, tree->GetName());
         return false;
      }
   }
   return tree->SetBranchAddress(name, buffer) >= 0;
}

// An entry count as the dumps take it: an int, pinned to the int range.
inline int EntryCount(TTree* tree)
{
   return static_cast<int>(std::min<Long64_t>(tree->GetEntries(), std::numeric_limits<int>::max()));
}

// One branch bound to a buffer of the dump, and the values of every entry
// read so far. A column that is not bound keeps its default for every entry.
class Column {
public:
   enum class Kind {
      kDouble,       // a double scalar
      kInt,          // an int scalar, given as double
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

   Column(const Column& other) : Column(*other.fBranch, other.fKind, other.fScalar) { fArray = other.fArray; }
   Column& operator=(const Column&) = delete;

   const chain::Branch& Branch() const { return *fBranch; }
   // A list of values per entry (arrays and vectors) or one value.
   bool Nested() const { return fKind != Kind::kDouble && fKind != Kind::kInt; }

   // The values of the entry last read.
   double Value() const { return fKind == Kind::kInt ? fInteger : fScalar; }
   int Integer() const { return fInteger; }
   const std::vector<double>& Values() const { return fKind == Kind::kDoubleVector ? fDoubles : fArray; }
   const std::vector<int>& Ints() const { return fInts; }
   // Sets a scalar column's value of the entry last read.
   void SetValue(double value) { fScalar = value; }

   // The values of every entry read, in entry order: one list or one list per entry.
   const std::vector<double>& Gathered() const { return fGathered; }
   const std::vector<std::vector<double> >& GatheredLists() const { return fGatheredLists; }

private:
   friend class ColumnReader;

   Column(const chain::Branch& branch, Kind kind, double value)
      : fBranch(&branch), fKind(kind), fScalar(value), fInteger(static_cast<int>(value))
   {
   }

   bool Bind(TTree* tree)
   {
      const char* name = fBranch->name;
      switch (fKind) {
      case Kind::kDouble: return BindValues(tree, name, &fScalar, 1);
      case Kind::kInt: return BindValues(tree, name, &fInteger, 1);
      case Kind::kDoubleArray: return BindValues(tree, name, fArray.data(), fArray.size());
      case Kind::kDoubleVector: return tree->SetBranchAddress(name, &fDoublesAddress) >= 0;
      case Kind::kIntVector: return tree->SetBranchAddress(name, &fIntsAddress) >= 0;
      }
      return false;
   }

   void Reserve(std::size_t entries)
   {
      if (Nested())
         fGatheredLists.reserve(entries);
      else
         fGathered.reserve(entries);
   }

   void Gather()
   {
      switch (fKind) {
      case Kind::kDouble:
      case Kind::kInt: fGathered.push_back(Value()); break;
      case Kind::kDoubleArray:
      case Kind::kDoubleVector: fGatheredLists.push_back(Values()); break;
      case Kind::kIntVector: fGatheredLists.emplace_back(fInts.begin(), fInts.end()); break;
      }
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
   std::vector<double> fGathered;
   std::vector<std::vector<double> > fGatheredLists;
};

// The columns of one tree of the file (none when the tree is missing). The branches are
// unbound again when the reader goes: a later dump of the same tree may bind
// fewer of them, and none may still point at buffers that are gone.
class ColumnReader {
public:
   ColumnReader(TFile* file, const char* treeName) : fTree(FindTree(file, treeName)), fFile(file) {}
   ~ColumnReader()
   {
      if (fTree) fTree->ResetBranchAddresses();
   }
   ColumnReader(const ColumnReader&) = delete;
   ColumnReader& operator=(const ColumnReader&) = delete;

   TTree* Tree() const { return fTree; }

   // A column, bound when there is a tree and `bind` holds. The result of
   // binding is not looked at: an unbound column keeps its default.
   Column& Add(const Column& column, bool bind = true)
   {
      Column& added = fColumns.emplace_back(column);
      if (fTree && bind) added.Bind(fTree);
      return added;
   }

   // Reads the entries in order, calling onEntry after each. An entry the
   // file cannot give ends the reading: the ones after it, often only
   // claimed, are not read. Returns the entries read.
   template <class OnEntry>
   int ReadEntries(OnEntry onEntry)
   {
      const int entries = fTree ? EntryCount(fTree) : 0;
      for (int i = 0; i < entries; ++i) {
         if (fTree->GetEntry(i) < 0) return i;
         onEntry();
      }
      return entries;
   }

   // Reads the entries as ReadEntries does and gathers every column's values,
   // after onEntry has seen them.
   template <class OnEntry>
   int Gather(OnEntry onEntry)
   {
      if (fTree) {
         // Never more room than the file has bytes, so that an entry count
         // the file cannot back costs nothing.
         const Long64_t bytes = fFile ? fFile->GetSize() : 0;
         const auto room = static_cast<std::size_t>(std::max<Long64_t>(std::min<Long64_t>(EntryCount(fTree), bytes), 0));
         for (Column& column : fColumns) column.Reserve(room);
      }
      return ReadEntries([&] {
         onEntry();
         for (Column& column : fColumns) column.Gather();
      });
   }
   int Gather()
   {
      return Gather([] {});
   }

   // Reads entry 0 only; its result is not looked at.
   void ReadFirstEntry()
   {
      if (fTree) fTree->GetEntry(0);
   }

private:
   TTree* fTree;
   TFile* fFile;
   std::deque<Column> fColumns; // stable addresses: the tree holds them
};

} // namespace vexil

#endif
