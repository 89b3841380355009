// Writing trees the way ROOT 5.34 writes them: entries into baskets, full
// baskets into the file, and at Write the tree object with its branches and
// leaves, whose class layouts the file then carries.
#include "tree/TreeWriter.h"

#include <algorithm>
#include <climits>
#include <map>
#include <string>

#include "TError.h"
#include "TTree.h"
#include "file/FileWriter.h"
#include "streamers/MemberWriter.h"
#include "streamers/ObjectStream.h"
#include "tree/Internals.h"
#include "tree/LeafList.h"
#include "tree/Values.h"

namespace rootio {

namespace {

// The class versions of ROOT 5.34, whose layouts rootio carries.
constexpr int kTreeVersion = 19;
// The same constant gives the version written with each object and the layout layoutsFor picks, so
// a file's records and the layouts it carries stay in step. Change a version only together with a
// built-in layout for it.
constexpr int kBranchVersion = 12;
constexpr int kBranchElementVersion = 9;
constexpr int kLeafVersion = 1;
constexpr int kVectorClassVersion = 6;
constexpr int16_t kBasketVersion = 2;
// ROOT gives a basket the large key form from the start, so that its key
// length does not change however far into the file it lands.
constexpr bool kBasketKeyLarge = true;
// Must equal what flushBasket puts into its fields writer: one i16, four i32 and one u8, 19 bytes
// in all. The reader counts on the same 19.
constexpr size_t kBasketFieldsSize = 2 + 4 + 4 + 4 + 4 + 1;
// Start value for a branch whose entries vary in size. Any value above 0 makes flushBasket append
// an offset table; 0 marks entries of one fixed size.
constexpr int32_t kVariableEntryOffsetLen = 1000;
constexpr int32_t kMinBaskets = 10;

// Fills both forms of the number, so the value is there whether the member is stored as an integer
// or as a real. The double is exact up to 2^53, far above the largest constant set here.
void setInteger(Record& r, const std::string& name, int64_t value)
{
   MemberValue& v = r[name];
   v.integer = value;
   v.real = static_cast<double>(value);
}

// The integer form drops the fraction. The value must fit an int64_t, since the cast has no
// defined result beyond it.
void setReal(Record& r, const std::string& name, double value)
{
   MemberValue& v = r[name];
   v.real = value;
   v.integer = static_cast<int64_t>(value);
}

// The key of a basket of branch in tree; throws FormatError when the names do not fit a key.
KeyHeader basketKey(const std::string& branch, const std::string& tree)
{
   // The seek position is still 0 here. Callers use this either to write a basket, to learn the
   // key's length, or just to see whether the names fit.
   return FileWriter::makeKey("TBasket", branch, tree, 0, kBasketKeyLarge, kBasketFieldsSize);
}

// ROOT's name hash of a class without members of its own.
uint32_t classNameChecksum(const std::string& name)
{
   // Unsigned arithmetic wraps at 2^32 by definition, and reading the characters as unsigned keeps
   // bytes above 127 from being subtracted. "ab" gives 97 * 3 + 98 = 389.
   uint32_t id = 0;
   for (unsigned char c : name) id = id * 3 + c;
   return id;
}

// The count a counter leaf holds now, read from its branch's buffer.
int64_t currentCount(const TLeaf& counter)
{
   // The address must be bound: Fill checks that for every branch, and for each counter, before it
   // calls this. One value is read, which is enough because Branch accepts a counter only with a
   // static length of 1 and no count of its own.
   const void* at = rootio::implOf(*counter.GetBranch()).binding.address;
   int64_t count = 0;
   visitBasicType(counter.DataType(), [&](auto v) {
      using T = decltype(v);
      // The visitor passes a value of the leaf's own type, and only its type is used, to read the
      // buffer at the right width and sign.
      count = static_cast<int64_t>(*static_cast<const T*>(at));
   });
   return count;
}

// Decides which leaves may count another branch's values. kBool_t and the floating types fall to
// the default and are refused.
bool isIntegerType(EDataType t)
{
   switch (t) {
   case kChar_t:
   case kUChar_t:
   case kShort_t:
   case kUShort_t:
   case kInt_t:
   case kUInt_t:
   case kLong_t:
   case kULong_t:
   case kLong64_t:
   case kULong64_t: return true;
   default: return false;
   }
}

// What one tree record needs while its objects are written: class tags,
// and where each leaf starts, for the references that follow it.
struct RecordState {
   // Built with the length of the record's key, because references in a ROOT record are counted
   // from the start of the key, not of the payload.
   TagWriter tags;
   FileWriter& writer;
   // Filled by writeLeaf and looked up by LeafMembers and TreeMembers. A leaf is thus written in
   // full once, and later mentions point back to that place.
   std::map<const TLeaf*, size_t> leafStarts;
};

// Supplies the one pointer of a leaf that is not left to the base class: the reference to its
// counter.
class LeafMembers : public ObjectMembers {
public:
   LeafMembers(RecordState& state, const TLeaf& leaf) : fState(state), fLeaf(leaf) {}
   void writePointer(ByteWriter& out, const std::string& member) override
   {
      // Any other pointer member, and fLeafCount of a leaf without a counter, takes the base
      // class's way.
      const TLeaf* counter = member == "fLeafCount" ? fLeaf.GetLeafCount() : nullptr;
      if (!counter) return ObjectMembers::writePointer(out, member);
      // The counter must already be in this record. Branch sees to the order by accepting only a
      // counter that is in the tree before the branch it counts.
      auto it = fState.leafStarts.find(counter);
      if (it == fState.leafStarts.end())
         throw FormatError(std::string("leaf ") + fLeaf.GetName() + " is counted by a leaf written after it");
      fState.tags.reference(out, it->second);
   }

private:
   RecordState& fState;
   const TLeaf& fLeaf;
};

// Writes one leaf in full, in the fLeaves array of its branch, and notes its start for the
// references that follow.
void writeLeaf(ByteWriter& out, RecordState& state, const TLeaf& leaf)
{
   const std::string cls = leaf.LeafClassName();
   const bool element = cls == "TLeafElement";
   // Classes are reported while objects are written, so the set of classes in use is complete only
   // when the whole tree has been serialised.
   state.writer.useClass(cls);
   const size_t start = state.tags.beginObject(out, cls);
   state.leafStarts[&leaf] = start;
   Record r;
   r["fName"].text = leaf.GetName();
   r["fTitle"].text = leaf.GetTitle();
   setInteger(r, "fLen", leaf.GetLenStatic());
   setInteger(r, "fLenType", leaf.GetLenType());
   setInteger(r, "fOffset", 0);
   setInteger(r, "fIsRange", 0);
   setInteger(r, "fIsUnsigned", leaf.IsUnsigned() ? 1 : 0);
   setInteger(r, "fMinimum", 0);
   // For a counter this is the largest count Fill has seen, kept by UpdateMaximum; a reader can
   // size its arrays by it.
   setInteger(r, "fMaximum", leaf.IsCounter() ? leaf.GetMaximum() : 0);
   if (element) {
      setInteger(r, "fID", -1);
      setInteger(r, "fType", -1);
   }
   LeafMembers members(state, leaf);
   writeObject(out, cls, kLeafVersion, r, members);
   state.tags.endObject(out, start);
}

// Steps in where a branch's arrays hold objects: its leaves are written in place and its basket
// slots as nulls. Other arrays are left to the base class.
class BranchMembers : public ObjectMembers {
public:
   BranchMembers(RecordState& state, TBranch& branch) : fState(state), fBranch(branch) {}
   void writeArray(ByteWriter& out, const std::string& member) override
   {
      size_t start = 0;
      if (member == "fLeaves") {
         TObjArray& leaves = *fBranch.GetListOfLeaves();
         writeObjArrayHeader(out, start, leaves.GetEntries());
         for (TObject* o : leaves) writeLeaf(out, fState, *static_cast<TLeaf*>(o));
         closeObjArray(out, start);
      } else if (member == "fBaskets") {
         // Every basket is on file by now: empty slots up to the one being filled.
         const int32_t slots = rootio::implOf(fBranch).writeBasket + 1;
         // With three baskets flushed writeBasket is 3, so four null slots are written, 0 to 3. On
         // reading, a null slot leaves the basket to be found through fBasketSeek.
         writeObjArrayHeader(out, start, slots);
         for (int32_t i = 0; i < slots; ++i) fState.tags.null(out);
         closeObjArray(out, start);
      } else {
         ObjectMembers::writeArray(out, member);
      }
   }

private:
   RecordState& fState;
   TBranch& fBranch;
};

// Writes one branch with its leaves nested inside. Its baskets must have been flushed before,
// since the sizes, positions and totals come from the lists flushBasket fills.
void writeBranch(ByteWriter& out, RecordState& state, TBranch& branch)
{
   BranchImpl& b = rootio::implOf(branch);
   const bool element = b.kind == BranchKind::kVector;
   const std::string cls = element ? "TBranchElement" : "TBranch";
   state.writer.useClass(cls);
   // Reports the collection class too, for instance vector<int>, so that layoutsFor adds a layout
   // for it.
   if (element) state.writer.useClass(b.className);

   Record r;
   r["fName"].text = branch.GetName();
   r["fTitle"].text = branch.GetTitle();
   setInteger(r, "fFillColor", 0);
   setInteger(r, "fFillStyle", 1001);
   setInteger(r, "fCompress", b.compress);
   setInteger(r, "fBasketSize", b.basketSize);
   setInteger(r, "fEntryOffsetLen", b.entryOffsetLen);
   setInteger(r, "fWriteBasket", b.writeBasket);
   setInteger(r, "fEntryNumber", b.entries);
   setInteger(r, "fOffset", 0);
   // The three basket arrays all get this length. Three baskets give max(10, 4) = 10 slots, twelve
   // give 13. The extra slot leaves room for the closing value of fBasketEntry, so the resizes
   // below pad with zeros and cut nothing off.
   const int32_t maxBaskets = std::max(kMinBaskets, b.writeBasket + 1);
   setInteger(r, "fMaxBaskets", maxBaskets);
   setInteger(r, "fSplitLevel", 0);
   setInteger(r, "fEntries", b.entries);
   setInteger(r, "fFirstEntry", 0);
   setInteger(r, "fTotBytes", b.writing.totBytes);
   setInteger(r, "fZipBytes", b.writing.zipBytes);
   std::vector<int64_t>& bytes = r["fBasketBytes"].integers;
   std::vector<int64_t>& entry = r["fBasketEntry"].integers;
   std::vector<int64_t>& seek = r["fBasketSeek"].integers;
   bytes.assign(b.writing.basketBytes.begin(), b.writing.basketBytes.end());
   entry.assign(b.writing.basketEntry.begin(), b.writing.basketEntry.end());
   seek.assign(b.writing.basketSeek.begin(), b.writing.basketSeek.end());
   // buildBasketList takes this value, when above 0, as the end of the last basket. For baskets
   // starting at 0 and 100 in a branch of 150 entries the array begins 0, 100, 150.
   entry.push_back(b.entries); // where the next basket would start
   bytes.resize(static_cast<size_t>(maxBaskets));
   entry.resize(static_cast<size_t>(maxBaskets));
   seek.resize(static_cast<size_t>(maxBaskets));
   r["fFileName"].text = "";
   if (element) {
      r["fClassName"].text = b.className;
      setInteger(r, "fCheckSum", classNameChecksum(b.className));
      setInteger(r, "fClassVersion", kVectorClassVersion);
      // Together with an empty list of sub-branches, -1 is what describeKind looks for to read the
      // branch as a whole, unsplit collection.
      setInteger(r, "fID", -1);
      setInteger(r, "fType", 0);
      setInteger(r, "fStreamerType", -1);
      setInteger(r, "fMaximum", 0);
   }

   const size_t start = state.tags.beginObject(out, cls);
   BranchMembers members(state, branch);
   writeObject(out, cls, element ? kBranchElementVersion : kBranchVersion, r, members);
   state.tags.endObject(out, start);
}

// Nests the branches in the tree's record and lists the leaves by reference. fBranches has to be
// written before fLeaves, because writing the branches is what fills leafStarts.
class TreeMembers : public ObjectMembers {
public:
   TreeMembers(RecordState& state, TTree& tree) : fState(state), fTree(tree) {}
   void writeArray(ByteWriter& out, const std::string& member) override
   {
      size_t start = 0;
      if (member == "fBranches") {
         TObjArray& branches = *fTree.GetListOfBranches();
         writeObjArrayHeader(out, start, branches.GetEntries());
         for (TObject* o : branches) writeBranch(out, fState, *static_cast<TBranch*>(o));
         closeObjArray(out, start);
      } else if (member == "fLeaves") {
         // The leaves were written with their branches: references only.
         TObjArray& leaves = *fTree.GetListOfLeaves();
         writeObjArrayHeader(out, start, leaves.GetEntries());
         for (TObject* o : leaves) {
            // Fails for a leaf in the tree's list that none of the branches just written contains.
            auto it = fState.leafStarts.find(static_cast<TLeaf*>(o));
            if (it == fState.leafStarts.end())
               throw FormatError(std::string("leaf ") + o->GetName() + " has no branch");
            fState.tags.reference(out, it->second);
         }
         closeObjArray(out, start);
      } else {
         ObjectMembers::writeArray(out, member);
      }
   }

private:
   RecordState& fState;
   TTree& fTree;
};

// The layout of a vector class; ROOT records every one alike, so those
// rootio has not met in a real file are made from vector<double>'s.
ClassLayout vectorLayout(const std::string& name)
{
   // A built-in layout wins. Otherwise the one for vector<double> is copied and its single element
   // altered; a model with another number of elements is refused, since only elements[0] is
   // adapted.
   if (const ClassLayout* known = findLayout(builtinLayouts(), name, kVectorClassVersion)) return *known;
   const TClass* cls = TClass::GetClass(name.c_str());
   const ClassLayout* model = findLayout(builtinLayouts(), "vector<double>", kVectorClassVersion);
   if (!cls || !model || model->elements.size() != 1) throw FormatError("rootio knows no layout of " + name);
   ClassLayout layout = *model;
   layout.name = name;
   StreamerElement& e = layout.elements[0];
   e.typeName = name;
   // The inner name is cut out by position: 7 characters of "vector<" in front and 2 of " >"
   // behind. "vector<vector<int> >" has 20 characters, so substr(7, 11) gives "vector<int>". This
   // relies on the space before the last bracket.
   const bool nested = cls->GetCollectionDepth() > 1;
   // "vector<vector<int> >" holds "vector<int>".
   const std::string inner =
      nested ? name.substr(7, name.size() - 9) : TDataType::GetTypeName(cls->GetCollectionElementType());
   e.title = "<" + inner + "> Used to call the proper TStreamerInfo case";
   // A signed char is stored as a char.
   const EDataType element =
      cls->GetCollectionElementType() == kDataTypeAliasSignedChar_t ? kChar_t : cls->GetCollectionElementType();
   // The element's type code is that of the basic type, or the object code when the elements are
   // vectors themselves.
   e.ctype = nested ? static_cast<int32_t>(kElementObject) : static_cast<int32_t>(element);
   return layout;
}

} // namespace

// Closes the basket being filled: appends its offset table, writes it as a record, notes its size
// and place, and resets the state for the next one. Fill calls it when a basket is full and Write
// for what is left.
void flushBasket(TBranch& branch, FileWriter& writer)
{
   BranchImpl& b = rootio::implOf(branch);
   BranchWriter& w = b.writing;
   // An empty basket makes no record, so Write can call this for every branch, also for one whose
   // last entry has just filled a basket.
   if (w.basketEntries == 0) return;
   KeyHeader key = basketKey(branch.GetName(), branch.GetTree()->GetName());
   const int32_t keylen = key.keylen;
   // Taken before the offset table is appended to the same buffer, because the size of the data
   // alone marks where the table begins.
   const size_t dataSize = w.basket.size();
   // Four bytes for the count, for each entry's offset and for the closing zero. Three entries
   // need 4 * (3 + 2) = 20 bytes.
   const size_t tailSize = b.entryOffsetLen > 0 ? 4 * (w.basketStarts.size() + 2) : 0;
   // The key length is subtracted from the limit rather than added to the sizes. Past this check
   // every sum of key, data and table written below fits an int32_t.
   if (dataSize + tailSize > static_cast<size_t>(INT32_MAX - keylen))
      throw FormatError("basket of branch " + std::string(branch.GetName()) + " is too large");

   ByteWriter fields;
   fields.i16(kBasketVersion);
   fields.i32(std::max<int32_t>(b.basketSize, static_cast<int32_t>(keylen + dataSize + tailSize)));
   // A fixed-size branch stores its bytes per entry here instead of an offset length: 400 bytes in
   // 100 entries give 4. The early return above rules out a division by zero.
   fields.i32(b.entryOffsetLen > 0 ? b.entryOffsetLen : static_cast<int32_t>(dataSize / w.basketEntries));
   fields.i32(w.basketEntries);
   // The end of the data, counted from the start of the key. In a branch of varying entries the
   // offset table starts here.
   fields.i32(static_cast<int32_t>(keylen + dataSize));
   fields.u8(0);
   if (b.entryOffsetLen > 0) {
      // The entry offsets, counted from the key, and ROOT's closing zero.
      w.basket.i32(static_cast<int32_t>(w.basketStarts.size() + 1));
      // The starts were kept relative to the data. With a key of 80 bytes, starts 0 and 12 are
      // stored as the count 3, then 80, 92 and the closing 0.
      for (int32_t start : w.basketStarts) w.basket.i32(start + keylen);
      w.basket.i32(0);
   }
   writer.appendRecord(key, fields.buffer(), w.basket.data(), w.basket.size(),
                       CompressionSetting::fromROOT(b.compress));

   // The lists grow only once appendRecord has returned, so they name no basket whose write threw.
   // The size must be the key's nbytes: checkBasketHead refuses a basket whose key says otherwise.
   w.basketBytes.push_back(key.nbytes);
   w.basketEntry.push_back(w.basketFirstEntry);
   w.basketSeek.push_back(static_cast<int64_t>(key.seekKey));
   // Counts the uncompressed object plus its key, while the next line counts the bytes the record
   // takes in the file.
   w.totBytes += key.objlen + key.keylen;
   w.zipBytes += key.nbytes;
   // ROOT sizes the next basket's offset table by what this one needed.
   const int32_t n = w.basketEntries;
   // From a length of 1000, a basket of 100 entries lowers it to 400 and one of 2 entries to 10. A
   // basket of 1500 entries raises it to 2000, and anything from 250 to 1000 entries leaves it
   // alone. It stays above 0, so the branch goes on writing offset tables.
   if (b.entryOffsetLen > 10 && 4 * n < b.entryOffsetLen)
      b.entryOffsetLen = n < 3 ? 10 : 4 * n;
   else if (b.entryOffsetLen > 0 && n > b.entryOffsetLen)
      b.entryOffsetLen *= 2;
   ++b.writeBasket;
   // The next basket starts where this one ends, so b.entries must already count the last entry
   // appended. Fill therefore flushes after appendEntry, not before.
   w.basketFirstEntry = b.entries;
   w.basketEntries = 0;
   w.basket.clear();
   w.basketStarts.clear();
}

// Builds the payload of the tree's record. keyLength must be the length of the key the payload is
// written under, or its references point to the wrong bytes. Call it after the last baskets are
// flushed.
std::vector<uint8_t> serialiseTree(TTree& tree, size_t keyLength, FileWriter& writer)
{
   writer.useClass("TTree");
   // Sub-branches are included in the sums as well as the top-level branches.
   std::vector<TBranch*> all;
   collectBranches(tree, all);
   int64_t totBytes = 0;
   int64_t zipBytes = 0;
   for (TBranch* b : all) {
      totBytes += rootio::implOf(*b).writing.totBytes;
      zipBytes += rootio::implOf(*b).writing.zipBytes;
   }

   Record r;
   r["fName"].text = tree.GetName();
   r["fTitle"].text = tree.GetTitle();
   for (const char* one : {"fLineColor", "fLineStyle", "fLineWidth", "fMarkerColor", "fMarkerStyle"})
      setInteger(r, one, 1);
   setReal(r, "fMarkerSize", 1.0);
   setInteger(r, "fFillColor", 0);
   setInteger(r, "fFillStyle", 1001);
   // readTree refuses a tree that claims more entries than its baskets hold, another reason for
   // the baskets to be on file first.
   setInteger(r, "fEntries", tree.GetEntries());
   setInteger(r, "fTotBytes", totBytes);
   setInteger(r, "fZipBytes", zipBytes);
   setInteger(r, "fSavedBytes", totBytes);
   setInteger(r, "fFlushedBytes", 0);
   setReal(r, "fWeight", 1.0);
   setInteger(r, "fTimerInterval", 0);
   setInteger(r, "fScanField", 25);
   setInteger(r, "fUpdate", 0);
   setInteger(r, "fDefaultEntryOffsetLen", kVariableEntryOffsetLen);
   setInteger(r, "fNClusterRange", 0);
   setInteger(r, "fMaxEntries", 1000000000000LL);
   setInteger(r, "fMaxEntryLoop", 1000000000000LL);
   setInteger(r, "fMaxVirtualSize", 0);
   setInteger(r, "fAutoSave", -300000000);
   setInteger(r, "fAutoFlush", -30000000);
   setInteger(r, "fEstimate", 1000000);

   RecordState state{TagWriter(keyLength), writer, {}};
   TreeMembers members(state, tree);
   ByteWriter out;
   // Walks the tree's layout and calls back into TreeMembers for the arrays, which writes branches
   // and leaves nested in this one buffer.
   writeObject(out, "TTree", kTreeVersion, r, members);
   return std::move(out.buffer());
}

// Turns the names of the classes in use into the layouts the file carries. Throws when a needed
// layout is not built in.
std::vector<ClassLayout> layoutsFor(const std::set<std::string>& classes)
{
   std::vector<ClassLayout> out;
   auto add = [&](const std::string& name, int version) {
      const ClassLayout* l = findLayout(builtinLayouts(), name, version);
      if (!l) throw FormatError("rootio knows no layout of " + name + " version " + std::to_string(version));
      out.push_back(*l);
   };
   // In the order ROOT meets the classes: the collections while filling,
   // then the tree's classes while writing it.
   for (const std::string& c : classes)
      if (c.rfind("vector<", 0) == 0) out.push_back(vectorLayout(c));
   // Without a tree only the layouts of the collections are returned.
   if (!classes.count("TTree")) return out;
   add("TTree", kTreeVersion);
   for (const char* base : {"TNamed", "TObject"}) add(base, 1);
   for (const char* att : {"TAttLine", "TAttFill", "TAttMarker"}) add(att, 2);
   add("TBranch", kBranchVersion);
   // TLeaf, the common base, is to be added once, right after the first leaf class found. With
   // TLeafI and TLeafD in use the order is TLeafI, TLeaf, TLeafD.
   bool leafBase = false;
   for (const char* leaf : {"TLeafI", "TLeafF", "TLeafD", "TLeafO", "TLeafB", "TLeafS", "TLeafL"}) {
      if (!classes.count(leaf)) continue;
      add(leaf, kLeafVersion);
      if (!leafBase) add("TLeaf", 2);
      leafBase = true;
   }
   if (classes.count("TBranchElement")) {
      add("TBranchElement", kBranchElementVersion);
      add("TLeafElement", kLeafVersion);
      // Reached with leafBase false when all the tree's branches hold vectors, so that no basic
      // leaf class has brought in the base.
      if (!leafBase) add("TLeaf", 2);
   }
   add("TList", 5);
   add("TSeqCollection", 0);
   add("TCollection", 3);
   add("TString", 2);
   add("TBranchRef", 1);
   add("TRefTable", 3);
   add("TObjArray", 3);
   return out;
}

} // namespace rootio

// ---- TTree's writing interface ----

namespace {

// The checks shared by all ways of adding a branch. They run before anything is created, so a
// refusal leaves the tree as it was.
bool acceptNewBranch(TTree& tree, const char* name)
{
   if (!name || !*name) {
      Error("TTree::Branch", "a branch needs a name");
      return false;
   }
   if (tree.GetBranch(name)) {
      Error("TTree::Branch", "tree %s already has a branch %s", tree.GetName(), name);
      return false;
   }
   // The entries already filled would have no value in the new branch, and the branches would no
   // longer agree on their number of entries.
   if (tree.GetEntries() > 0) {
      Error("TTree::Branch", "branch %s cannot be added to tree %s, which already holds %lld entries", name,
            tree.GetName(), tree.GetEntries());
      return false;
   }
   try {
      // Built only to see whether it throws; the key is dropped. prepareBranch and flushBasket
      // later make it from the same names.
      rootio::basketKey(name, tree.GetName());
   } catch (const rootio::FileError& e) {
      Error("TTree::Branch", "branch %s cannot be written: %s", rootio::abbreviated(name).c_str(), e.what());
      return false;
   }
   return true;
}

// Settings every new branch takes from its tree.
void prepareBranch(TTree& tree, TBranch& branch, int32_t entryOffsetLen, Int_t bufsize)
{
   // Relies on acceptNewBranch having passed, since basketKey throws for names that do not fit.
   rootio::BranchImpl& b = rootio::implOf(branch);
   b.entryOffsetLen = entryOffsetLen;
   // As ROOT does, a basket has room for at least its entry offsets.
   b.basketSize = std::max<int32_t>(bufsize, 100 + entryOffsetLen);
   // Copied once: a later change of the tree's setting does not reach this branch.
   b.compress = rootio::implOf(tree).compression;
   b.writing.basketKeyLength = rootio::basketKey(branch.GetName(), tree.GetName()).keylen;
}

} // namespace

// Without a directory open for writing the tree lives in memory: Fill then flushes no baskets and
// Write reports an error. The unnamed split level is ignored.
TTree::TTree(const char* name, const char* title, Int_t, TDirectory* dir)
   : TNamed(name, title), fImpl(std::make_unique<rootio::TreeImpl>())
{
   if (dir && dir->Writer()) {
      fDirectory = dir;
      fImpl->writer = dir->Writer();
      fImpl->compression = dir->Writer()->compression();
      dir->AdoptTree(this);
   }
}

TBranch* TTree::Branch(const char* name, void* address, const char* leaflist, Int_t bufsize)
{
   if (!acceptNewBranch(*this, name)) return nullptr;
   rootio::LeafSpec spec;
   std::string error;
   if (!leaflist || !rootio::parseLeafList(leaflist, spec, error)) {
      Error("TTree::Branch", "branch %s: leaf list \"%s\" is not supported: %s", name, leaflist ? leaflist : "",
            error.c_str());
      return nullptr;
   }
   if (!address) {
      Error("TTree::Branch", "branch %s has no address to take its values from", name);
      return nullptr;
   }
   TLeaf* counter = nullptr;
   if (!spec.counter.empty()) {
      // The counter has to be in the tree already, be an integer and hold a single value per
      // entry, as currentCount reads just one.
      counter = GetLeaf(spec.counter.c_str());
      if (!counter || !rootio::isIntegerType(counter->DataType()) || counter->GetLeafCount() ||
          counter->GetLenStatic() != 1) {
         Error("TTree::Branch", "branch %s: its count %s is no integer leaf of tree %s", name, spec.counter.c_str(),
               GetName());
         return nullptr;
      }
   }

   auto leaf = std::make_unique<TLeaf>();
   leaf->SetName(spec.name.c_str());
   leaf->SetTitle(spec.title.c_str());
   leaf->Describe(spec.leafClass, spec.type, spec.fixedLength, spec.typeSize, spec.isUnsigned);
   auto branch = std::make_unique<TBranch>();
   branch->SetName(name);
   branch->SetTitle(leaflist);
   leaf->SetBranch(branch.get());
   if (counter) {
      leaf->SetLeafCount(counter);
      // Makes Fill track the largest count, which writeLeaf stores as fMaximum.
      counter->MarkCounter();
   }
   rootio::BranchImpl& b = rootio::implOf(*branch);
   b.kind = rootio::BranchKind::kLeaf;
   b.leaf = leaf.get();
   b.valueType = spec.type;
   b.writing.counter = counter;
   b.binding.bindValues(address);
   prepareBranch(*this, *branch, counter ? rootio::kVariableEntryOffsetLen : 0, bufsize);
   // The branch's list holds a plain pointer. The tree's owned list keeps the leaf alive, so it
   // must be added there as well.
   branch->GetListOfLeaves()->Add(leaf.get());
   fImpl->owned.push_back(std::move(leaf));
   TBranch* raw = branch.get();
   rootio::addBranch(*this, std::move(branch));
   return raw;
}

// Spells the request as a leaf list and hands it to Branch, which does the checks. A kFloat_t
// array "p" of length 3 becomes "p[3]/F"; a length of 1 or less gives "p/F". A null name is turned
// into an empty one here and refused there.
TBranch* TTree::BranchBasic(const char* name, void* address, EDataType type, Int_t length, Int_t bufsize)
{
   const char code = rootio::leafTypeCode(type);
   if (!code) {
      Error("TTree::Branch", "branch %s: values of type %s cannot be written", name ? name : "",
            TDataType::GetTypeName(type));
      return nullptr;
   }
   std::string leaflist = name ? name : "";
   if (length > 1) leaflist += "[" + std::to_string(length) + "]";
   leaflist += std::string("/") + code;
   return Branch(name, address, leaflist.c_str(), bufsize);
}

namespace {

// Creates a branch for a vector without binding it to an object; both callers bind it right after,
// before any Fill can see it.
TBranch* makeVectorBranch(TTree& tree, const char* name, TClass* cl, Int_t bufsize)
{
   if (!acceptNewBranch(tree, name)) return nullptr;
   if (!cl || cl->GetCollectionDepth() < 1) {
      Error("TTree::Branch", "branch %s: rootio writes vectors of basic types only, not %s", name,
            cl ? cl->GetName() : "this class");
      return nullptr;
   }
   auto leaf = std::make_unique<TLeaf>();
   leaf->SetName(name);
   leaf->SetTitle(name);
   // The leaf has no basic type of its own. The branch's valueType and depth say what the vector
   // holds.
   leaf->Describe("TLeafElement", kNoType_t, 1, 4, kFALSE);
   auto branch = std::make_unique<TBranch>();
   branch->SetName(name);
   branch->SetTitle(name);
   leaf->SetBranch(branch.get());
   rootio::BranchImpl& b = rootio::implOf(*branch);
   b.kind = rootio::BranchKind::kVector;
   b.className = cl->GetName();
   b.cls = cl;
   b.valueType = cl->GetCollectionElementType();
   b.depth = cl->GetCollectionDepth();
   b.leaf = leaf.get();
   // Vectors differ in length from entry to entry, so an offset table is always needed.
   prepareBranch(tree, *branch, rootio::kVariableEntryOffsetLen, bufsize);
   branch->GetListOfLeaves()->Add(leaf.get());
   rootio::implOf(tree).owned.push_back(std::move(leaf));
   TBranch* raw = branch.get();
   rootio::addBranch(tree, std::move(branch));
   return raw;
}

} // namespace

TBranch* TTree::BranchObject(const char* name, TClass* cl, void** addobj, Int_t bufsize)
{
   if (!addobj) {
      Error("TTree::Branch", "branch %s has no address to take its object from", name ? name : "");
      return nullptr;
   }
   TBranch* branch = makeVectorBranch(*this, name, cl, bufsize);
   // As in ROOT, a null pointer gets a new object, which is the caller's to delete.
   if (branch) {
      rootio::BranchImpl& b = rootio::implOf(*branch);
      // Binds the address of the caller's pointer rather than an object, whereas
      // BranchObjectByValue binds the object itself.
      b.binding.bindVector(addobj, nullptr, b.valueType, b.depth);
   }
   return branch;
}

TBranch* TTree::BranchObjectByValue(const char* name, TClass* cl, void* obj, Int_t bufsize)
{
   if (!obj) {
      Error("TTree::Branch", "branch %s has no object to take its values from", name ? name : "");
      return nullptr;
   }
   TBranch* branch = makeVectorBranch(*this, name, cl, bufsize);
   if (branch) {
      rootio::BranchImpl& b = rootio::implOf(*branch);
      b.binding.bindVector(nullptr, obj, b.valueType, b.depth);
   }
   return branch;
}

// Adds one entry to every branch and returns the bytes appended, or -1 on an error. A first pass
// checks addresses and counts, a second appends the values and flushes full baskets.
Int_t TTree::Fill()
{
   const std::vector<TBranch*>& all = rootio::allBranches(*this);
   // Check the whole entry first, so that a refused one leaves no trace.
   std::vector<int64_t>& counts = fImpl->fillCounts;
   // Sized anew for each entry, as branches may have been added. Branches without a counter keep
   // 0.
   counts.assign(all.size(), 0);
   for (size_t i = 0; i < all.size(); ++i) {
      rootio::BranchImpl& b = rootio::implOf(*all[i]);
      const bool bound = (b.kind == rootio::BranchKind::kLeaf ? b.binding.address : b.binding.boundVector()) != nullptr;
      if (!bound) {
         Error("TTree::Fill", "tree %s, entry %lld: branch %s has no address to take its values from", GetName(),
               GetEntries(), all[i]->GetName());
         return -1;
      }
      if (b.writing.counter) {
         // The counter belongs to another branch, which this loop may not have checked yet, and
         // currentCount reads through its address.
         if (!rootio::implOf(*b.writing.counter->GetBranch()).binding.address) {
            Error("TTree::Fill", "tree %s, entry %lld: the count of branch %s has no address", GetName(), GetEntries(),
                  all[i]->GetName());
            return -1;
         }
         counts[i] = rootio::currentCount(*b.writing.counter);
         if (counts[i] < 0) {
            Error("TTree::Fill",
                  "tree %s, entry %lld: branch %s is counted by %s = %lld, and a count cannot be negative", GetName(),
                  GetEntries(), all[i]->GetName(), b.writing.counter->GetName(), static_cast<long long>(counts[i]));
            return -1;
         }
      }
   }
   Int_t total = 0;
   try {
      for (size_t i = 0; i < all.size(); ++i) {
         rootio::BranchImpl& b = rootio::implOf(*all[i]);
         const size_t size = b.writing.appendEntry(b, counts[i], all[i]->GetName());
         // fMaximum is an Int_t, so a larger count is held at INT_MAX instead of being cut to a
         // wrong value.
         if (b.leaf && b.leaf->IsCounter())
            b.leaf->UpdateMaximum(static_cast<Int_t>(std::min<int64_t>(rootio::currentCount(*b.leaf), INT_MAX)));
         total += static_cast<Int_t>(size);
         if (fImpl->writer && b.writing.basketFull(b, size)) rootio::flushBasket(*all[i], *fImpl->writer);
      }
   } catch (const rootio::FileError& e) {
      Error("TTree::Fill", "tree %s, entry %lld: %s", GetName(), GetEntries(), e.what());
      return -1;
   }
   // Counted only after every branch has taken the entry; an error above returns first.
   ++fImpl->entries;
   return total;
}

// Flushes what is left in the baskets, then writes the tree object that names them. Returns the
// bytes of the tree's record, or 0 on failure. The three arguments are ignored.
Int_t TTree::Write(const char*, Int_t, Int_t)
{
   rootio::FileWriter* writer = fDirectory ? fImpl->writer : nullptr;
   if (!writer) {
      Error("TTree::Write", "tree %s belongs to no file open for writing", GetName());
      return 0;
   }
   try {
      std::vector<TBranch*> all;
      rootio::collectBranches(*this, all);
      for (TBranch* b : all) rootio::flushBasket(*b, *writer);
      // As in ROOT, the tree goes into the current directory; here only when
      // that is one of the tree's file, whose baskets it names.
      const TDirectory* target = gDirectory && gDirectory->Writer() == writer ? gDirectory : fDirectory;
      const size_t directory = target->WriterDirectory();
      // The key is made before the payload because its length shifts every reference inside. The
      // cycle is one above the last of this name in the directory, so an earlier tree of that name
      // keeps its own key.
      rootio::KeyHeader key = writer->nextKey("TTree", GetName(), GetTitle(),
                                              static_cast<int16_t>(writer->lastCycle(GetName(), directory) + 1));
      const std::vector<uint8_t> payload = rootio::serialiseTree(*this, static_cast<size_t>(key.keylen), *writer);
      writer->writeObject(key, payload, directory);
      return key.nbytes;
   } catch (const rootio::FileError& e) {
      Error("TTree::Write", "tree %s could not be written to %s: %s", rootio::abbreviated(GetName()).c_str(),
            writer->fileName().c_str(), e.what());
      return 0;
   }
}
