// Turns a tree's record into TTree, TBranch and TLeaf objects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "TBranch.h"
#include "TClass.h"
#include "TLeaf.h"
#include "TTree.h"
#include "streamers/MemberReader.h"
#include "tree/Basket.h"
#include "tree/Internals.h"

namespace rootio {

namespace {

struct LeafKind {
   const char* className;
   EDataType signedType;
   EDataType unsignedType;
};
constexpr LeafKind kLeafKinds[] = {{"TLeafO", kBool_t, kBool_t},         {"TLeafB", kChar_t, kUChar_t},
                                   {"TLeafS", kShort_t, kUShort_t},      {"TLeafI", kInt_t, kUInt_t},
                                   {"TLeafL", kLong64_t, kULong64_t},    {"TLeafF", kFloat_t, kFloat_t},
                                   {"TLeafD", kDouble_t, kDouble_t},     {"TLeafG", kLong_t, kULong_t},
                                   {"TLeafF16", kFloat16_t, kFloat16_t}, {"TLeafD32", kDouble32_t, kDouble32_t}};

// The members of one object of a tree class, taken by their kind: a member
// its class has must be in the record, read as what rootio takes it for,
// or the record is refused, so that a member misread is never taken as 0.
class Members {
public:
   Members(const Record& record, std::string owner) : fRecord(record), fOwner(std::move(owner)) {}

   int64_t integer(const char* name) const { return get(name, MemberValue::kInteger, "an integer").integer; }
   std::string text(const char* name) const { return get(name, MemberValue::kText, "a text").text; }
   const std::vector<int64_t>& integers(const char* name) const
   {
      return get(name, MemberValue::kNumbers, "an array").integers;
   }
   const std::vector<TObject*>& objects(const char* name) const
   {
      return get(name, MemberValue::kObjects, "an object array").objects;
   }
   TObject* object(const char* name) const { return get(name, MemberValue::kObject, "a pointer").object; }

   // A leaf's range as an Int_t: integer leaves keep it as integers, float
   // leaves as reals. Values beyond Int_t are pinned to it and NaN gives 0,
   // instead of a conversion with no defined result.
   Int_t range(const char* name) const
   {
      const MemberValue& v = number(name);
      constexpr int64_t kLow = std::numeric_limits<Int_t>::min();
      constexpr int64_t kHigh = std::numeric_limits<Int_t>::max();
      if (!v.floating) return static_cast<Int_t>(std::clamp(v.integer, kLow, kHigh));
      if (std::isnan(v.real)) return 0;
      return static_cast<Int_t>(std::clamp(v.real, static_cast<double>(kLow), static_cast<double>(kHigh)));
   }

   // An entry count: a Long64_t from ROOT 5 on, a Double_t in the trees of ROOT 4.
   int64_t entries() const
   {
      const MemberValue& v = number("fEntries");
      if (!v.floating) return v.integer;
      // Whole numbers up to 2^53 are exact in a double; a larger count no file holds.
      constexpr double kLargest = 9007199254740992.0;
      if (!(v.real >= 0 && v.real <= kLargest) || v.real != std::floor(v.real)) {
         char shown[32];
         std::snprintf(shown, sizeof shown, "%g", v.real);
         throw FormatError(fOwner + " has an entry count of " + shown + ", which is no count");
      }
      return static_cast<int64_t>(v.real);
   }

private:
   const MemberValue& find(const char* name) const
   {
      const MemberValue* v = fRecord.find(name);
      if (!v) throw FormatError(fOwner + " lacks its member " + name);
      return *v;
   }
   const MemberValue& get(const char* name, MemberValue::Kind kind, const char* what) const
   {
      const MemberValue& v = find(name);
      if (v.kind != kind) throw FormatError(fOwner + "'s member " + name + " is not " + what);
      return v;
   }
   const MemberValue& number(const char* name) const
   {
      const MemberValue& v = find(name);
      if (v.kind != MemberValue::kInteger && v.kind != MemberValue::kReal)
         throw FormatError(fOwner + "'s member " + name + " is not a number");
      return v;
   }

   const Record& fRecord;
   std::string fOwner;
};

// What rootio takes from the record of each tree class, filled from the
// record and checked by Members.
struct LeafRecord {
   std::string name, title;
   Int_t len = 1, lenType = 0, offset = 0;
   bool isUnsigned = false;
   bool hasRange = false; // the leaves of basic types keep their range; those of objects do not
   Int_t minimum = 0, maximum = 0;
   TObject* leafCount = nullptr;
};

LeafRecord leafRecord(const Record& r, const std::string& className)
{
   const Members m(r, "leaf " + r.text("fName"));
   LeafRecord leaf;
   leaf.name = m.text("fName");
   leaf.title = m.text("fTitle");
   leaf.len = static_cast<Int_t>(m.integer("fLen"));
   leaf.lenType = static_cast<Int_t>(m.integer("fLenType"));
   leaf.offset = static_cast<Int_t>(m.integer("fOffset"));
   leaf.isUnsigned = m.integer("fIsUnsigned") != 0;
   leaf.leafCount = m.object("fLeafCount");
   leaf.hasRange = className != "TLeafElement" && className != "TLeafObject";
   if (leaf.hasRange) {
      leaf.minimum = m.range("fMinimum");
      leaf.maximum = m.range("fMaximum");
   }
   return leaf;
}

struct BranchRecord {
   std::string name, title;
   int64_t entries = 0;
   int32_t entryOffsetLen = 0, basketSize = 0, compress = 0, writeBasket = 0;
   std::string className; // of an object branch (TBranchElement, TBranchObject), else ""
   int64_t id = 0;        // TBranchElement: its streamer element, -1 for the whole object
   std::vector<TObject*> leaves, branches, baskets;
   std::vector<int64_t> basketBytes, basketEntry, basketSeek;
};

BranchRecord branchRecord(const Record& r, const std::string& className)
{
   const Members m(r, "branch " + r.text("fName"));
   BranchRecord b;
   b.name = m.text("fName");
   b.title = m.text("fTitle");
   b.entries = m.entries();
   b.entryOffsetLen = static_cast<int32_t>(m.integer("fEntryOffsetLen"));
   b.basketSize = static_cast<int32_t>(m.integer("fBasketSize"));
   b.compress = static_cast<int32_t>(m.integer("fCompress"));
   b.writeBasket = static_cast<int32_t>(m.integer("fWriteBasket"));
   if (className == "TBranchElement") {
      b.className = m.text("fClassName");
      b.id = m.integer("fID");
   } else if (className == "TBranchObject") {
      b.className = m.text("fClassName");
   }
   b.leaves = m.objects("fLeaves");
   b.branches = m.objects("fBranches");
   b.baskets = m.objects("fBaskets");
   b.basketBytes = m.integers("fBasketBytes");
   b.basketEntry = m.integers("fBasketEntry");
   b.basketSeek = m.integers("fBasketSeek");
   return b;
}

struct TreeRecord {
   std::string name, title;
   int64_t entries = 0;
   std::vector<TObject*> branches, leaves;
};

TreeRecord treeRecord(const Record& r)
{
   const Members m(r, "tree " + r.text("fName"));
   TreeRecord t;
   t.name = m.text("fName");
   t.title = m.text("fTitle");
   t.entries = m.entries();
   t.branches = m.objects("fBranches");
   t.leaves = m.objects("fLeaves");
   return t;
}

// A fault met inside a branch's record, told with the branch's name.
struct BranchRecordError : FormatError {
   using FormatError::FormatError;
};

class TreeObjectBuilder : public ObjectBuilder {
public:
   TreeObjectBuilder(TreeImpl& tree, const FileReader& file) : fTree(tree), fFile(file) {}
   void setReader(MemberReader* reader) { fReader = reader; }

   TObject* build(const std::string& className, ByteReader& in, size_t end) override
   {
      if (className.rfind("TLeaf", 0) == 0) return buildLeaf(className, in);
      if (className.rfind("TBranch", 0) == 0) return buildBranch(className, in);
      if (className == "TBasket") return buildBasket(in, end);
      return nullptr;
   }

   // The tree's own classes; any other object in its record may be passed over.
   bool needsMembers(const std::string& className) const override
   {
      return className.rfind("TTree", 0) == 0 || className.rfind("TBranch", 0) == 0 || className.rfind("TLeaf", 0) == 0;
   }

   // Baskets kept inside the tree object, by branch, in their fBaskets slots.
   std::vector<std::pair<TBranch*, std::vector<TObject*>>> embedded;

private:
   template <class T>
   T* keep(std::unique_ptr<T> object)
   {
      T* raw = object.get();
      fTree.owned.push_back(std::move(object));
      return raw;
   }

   TObject* buildLeaf(const std::string& className, ByteReader& in)
   {
      Record r;
      fReader->readObject(in, className, r);
      const LeafRecord members = leafRecord(r, className);
      auto leaf = std::make_unique<TLeaf>();
      leaf->SetName(members.name.c_str());
      leaf->SetTitle(members.title.c_str());
      EDataType type = kNoType_t;
      for (const LeafKind& k : kLeafKinds)
         if (className == k.className) type = members.isUnsigned ? k.unsignedType : k.signedType;
      leaf->Describe(className.c_str(), type, members.len, members.lenType, members.isUnsigned);
      leaf->SetOffset(members.offset);
      if (members.hasRange) leaf->SetRange(members.minimum, members.maximum);
      if (auto* counter = dynamic_cast<TLeaf*>(members.leafCount)) {
         leaf->SetLeafCount(counter);
         counter->MarkCounter();
      }
      return keep(std::move(leaf));
   }

   TObject* buildBranch(const std::string& className, ByteReader& in)
   {
      Record r;
      try {
         fReader->readObject(in, className, r);
      } catch (const BranchRecordError&) {
         throw; // a sub-branch's, named already
      } catch (const FormatError& e) {
         // The name comes first in the record: what was met is told with the branch it was met in.
         throw BranchRecordError("branch " + r.text("fName") + ": " + e.what());
      }
      const BranchRecord members = branchRecord(r, className);
      auto branch = std::make_unique<TBranch>();
      TBranch* raw = branch.get();
      raw->SetName(members.name.c_str());
      raw->SetTitle(members.title.c_str());
      BranchImpl& impl = implOf(*raw);
      impl.file = &fFile;
      impl.entries = members.entries;
      impl.entryOffsetLen = members.entryOffsetLen;
      impl.basketSize = members.basketSize;
      impl.compress = members.compress;
      impl.className = members.className;
      impl.writeBasket = members.writeBasket;

      for (TObject* o : members.leaves)
         if (auto* leaf = dynamic_cast<TLeaf*>(o)) {
            leaf->SetBranch(raw);
            raw->GetListOfLeaves()->Add(leaf);
         }
      for (TObject* o : members.branches)
         if (auto* sub = dynamic_cast<TBranch*>(o)) raw->GetListOfBranches()->Add(sub);

      describeKind(className, members, *raw);
      buildBasketList(members, *raw);
      embedded.emplace_back(raw, members.baskets);
      return keep(std::move(branch));
   }

   static void describeKind(const std::string& className, const BranchRecord& r, TBranch& branch)
   {
      BranchImpl& impl = implOf(branch);
      TObjArray& leaves = *branch.GetListOfLeaves();
      if (className == "TBranch") {
         if (leaves.GetEntries() != 1) {
            impl.unsupportedReason = "it has several leaves";
            return;
         }
         auto* leaf = static_cast<TLeaf*>(leaves.At(0));
         if (leaf->DataType() == kNoType_t) {
            impl.unsupportedReason = std::string("its leaf is a ") + leaf->LeafClassName();
            return;
         }
         impl.kind = BranchKind::kLeaf;
         impl.leaf = leaf;
         impl.valueType = leaf->DataType();
         if (impl.valueType == kFloat16_t || impl.valueType == kDouble32_t) {
            // A float or a double in memory, stored as the range in the leaf's title says.
            try {
               impl.packed.emplace(impl.valueType == kDouble32_t, leaf->GetTitle());
            } catch (const FormatError& e) {
               impl.kind = BranchKind::kUnsupported;
               impl.unsupportedReason = e.what();
               return;
            }
            impl.valueType = impl.valueType == kDouble32_t ? kDouble_t : kFloat_t;
         }
         return;
      }
      if (className == "TBranchElement" && branch.GetListOfBranches()->GetEntries() == 0) {
         // A whole, unsplit collection: fType 0 with no streamer element of its own.
         TClass* cls = TClass::GetClass(r.className.c_str());
         if (cls && cls->GetCollectionDepth() > 0 && r.id == -1) {
            impl.kind = BranchKind::kVector;
            impl.cls = cls;
            impl.valueType = cls->GetCollectionElementType();
            impl.depth = cls->GetCollectionDepth();
            if (leaves.GetEntries() > 0) impl.leaf = static_cast<TLeaf*>(leaves.At(0));
            return;
         }
      }
      impl.unsupportedReason = className == "TBranchElement" ? "it holds " + r.className : "it is a " + className;
   }

   static void buildBasketList(const BranchRecord& r, TBranch& branch)
   {
      BranchImpl& impl = implOf(branch);
      const std::vector<int64_t>& bytes = r.basketBytes;
      const std::vector<int64_t>& first = r.basketEntry;
      const std::vector<int64_t>& seek = r.basketSeek;
      const int64_t n = impl.writeBasket;
      const size_t listed = static_cast<size_t>(std::max<int64_t>(n, 0));
      if (n < 0 || bytes.size() < listed || first.size() < listed || seek.size() < listed)
         throw FormatError("branch " + std::string(branch.GetName()) + " has a damaged basket list");
      for (size_t i = 0; i < listed; ++i) {
         BasketRef ref;
         ref.seek = static_cast<uint64_t>(seek[i]);
         ref.bytes = static_cast<int32_t>(bytes[i]);
         ref.firstEntry = first[i];
         ref.endEntry = i + 1 < first.size() && i + 1 < listed
                           ? first[i + 1]
                           : (listed < first.size() && first[listed] > 0 ? first[listed] : impl.entries);
         // A basket at 0, where no basket can be, is kept in the tree's record instead (attachEmbedded).
         if (ref.firstEntry < 0 || ref.endEntry < ref.firstEntry || ref.bytes < 0 || (ref.bytes == 0 && ref.seek != 0))
            throw FormatError("branch " + std::string(branch.GetName()) + " has a damaged basket list");
         if (!impl.baskets.empty() && ref.firstEntry < impl.baskets.back().endEntry)
            throw FormatError("branch " + std::string(branch.GetName()) + " has overlapping baskets");
         impl.baskets.push_back(ref);
      }
   }

   TObject* buildBasket(ByteReader& in, size_t end)
   {
      // A basket kept inside the tree: key fields, basket fields, entry
      // offsets, then the buffer (key bytes first) itself.
      const KeyHeader key = readUnwrittenKeyHeader(in);
      const BasketFields fields = readBasketFields(in);
      if (fields.flag == 0) return nullptr;
      auto basket = std::make_shared<EmbeddedBasket>();
      basket->fields = fields;
      basket->keylen = key.keylen;
      if (fields.flag % 10 != 2 && !fields.generatesOffsets()) {
         const int32_t n = fields.nevBuf ? in.i32() : 0;
         if (n < 0 || static_cast<size_t>(n) > in.remaining() / 4) in.fail("bad entry offsets");
         basket->offsets.resize(static_cast<size_t>(n));
         in.readArray(basket->offsets.data(), basket->offsets.size());
         for (int32_t& o : basket->offsets) o &= ~0xFF000000; // displacement bits
         if (fields.flag > 40) {
            const int32_t m = in.i32();
            if (m < 0 || static_cast<size_t>(m) > in.remaining() / 4) in.fail("bad displacements");
            in.skip(static_cast<size_t>(m) * 4);
         }
      }
      if (fields.flag == 1 || fields.flag > 10) {
         if (fields.last < key.keylen || static_cast<size_t>(fields.last) > end - in.pos())
            in.fail("bad embedded basket");
         const uint8_t* buffer = in.take(static_cast<size_t>(fields.last));
         basket->loaded.payload.assign(buffer + key.keylen, buffer + fields.last);
         basket->holdsBuffer = true;
      }
      auto object = std::make_unique<EmbeddedBasketObject>();
      object->basket = std::move(basket);
      return keep(std::move(object));
   }

public:
   struct EmbeddedBasketObject : TObject {
      std::shared_ptr<EmbeddedBasket> basket;
   };

private:
   TreeImpl& fTree;
   const FileReader& fFile;
   MemberReader* fReader = nullptr;
};

// A basket's key and fields lie at its start; this much of it holds them
// for most branch and tree names (a longer key is read again whole). Kept
// small: a remote file sends these for every basket when it opens.
constexpr size_t kBasketHeadProbe = 256;
constexpr size_t kBasketFieldsBytes = 19;

// Checks against its key that a basket on disk holds the entries its
// branch lists for it, so that no count read from the tree goes unbacked.
void checkBasketHead(const FileReader& file, const BasketRef& ref, const std::string& branchName,
                     std::vector<uint8_t>& head)
{
   file.readRaw(ref.seek, std::min(static_cast<size_t>(ref.bytes), kBasketHeadProbe), head);
   constexpr size_t kKeylenAt = 14;
   if (head.size() >= kKeylenAt + 2) {
      const size_t need = static_cast<size_t>(head[kKeylenAt] << 8 | head[kKeylenAt + 1]) + kBasketFieldsBytes;
      if (need > head.size() && need <= static_cast<size_t>(ref.bytes)) file.readRaw(ref.seek, need, head);
   }
   ByteReader in(head.data(), head.size());
   const KeyHeader key = readKeyHeader(in);
   const BasketFields fields = readBasketFields(in);
   if (key.nbytes != ref.bytes)
      throw FormatError("basket at byte " + std::to_string(ref.seek) + " of branch " + branchName +
                        " does not match its key");
   if (fields.nevBuf < ref.endEntry - ref.firstEntry)
      throw FormatError("branch " + branchName + " lists " + std::to_string(ref.endEntry - ref.firstEntry) +
                        " entries for a basket that holds " + std::to_string(fields.nevBuf));
}

// Object references let a record list one branch under several parents, or
// the same branches at every level of a deep hierarchy: it would be read
// more than once, and walks over the tree would grow exponentially.
void requireEachBranchOnce(TTree& tree)
{
   std::set<const TBranch*> seen;
   std::vector<TBranch*> stack;
   for (TObject* o : *tree.GetListOfBranches()) stack.push_back(static_cast<TBranch*>(o));
   while (!stack.empty()) {
      TBranch* b = stack.back();
      stack.pop_back();
      if (!seen.insert(b).second)
         throw FormatError("branch " + std::string(b->GetName()) + " is listed more than once in the tree");
      for (TObject* o : *b->GetListOfBranches()) stack.push_back(static_cast<TBranch*>(o));
   }
}

void attachEmbedded(const std::vector<std::pair<TBranch*, std::vector<TObject*>>>& embedded)
{
   // A basket locates its entries once, for the one branch it belongs to.
   std::set<const EmbeddedBasket*> attached;
   for (const auto& [branch, slots] : embedded) {
      BranchImpl& impl = implOf(*branch);
      const size_t listed = impl.baskets.size();
      for (size_t index = 0; index < slots.size(); ++index) {
         auto* object = dynamic_cast<TreeObjectBuilder::EmbeddedBasketObject*>(slots[index]);
         if (!object) continue;
         const std::shared_ptr<EmbeddedBasket>& basket = object->basket;
         // A header without its buffer holds nothing to read (entries of no bytes still have one).
         if (!basket->holdsBuffer && basket->fields.nevBuf > 0) continue;
         // Offsets matter only to a branch of entries of varying size.
         if (impl.entryOffsetLen <= 0) basket->offsets.clear();
         if (basket->fields.nevBuf < 0)
            throw FormatError("branch " + std::string(branch->GetName()) + " keeps a basket of " +
                              std::to_string(basket->fields.nevBuf) + " entries");
         if (!attached.insert(basket.get()).second)
            throw FormatError("branch " + std::string(branch->GetName()) + " lists a basket listed before");
         if (index < listed) {
            // A listed basket: the one in the record is read, as ROOT reads a basket it holds in memory.
            BasketRef& ref = impl.baskets[index];
            if (basket->fields.nevBuf < ref.endEntry - ref.firstEntry)
               throw FormatError("branch " + std::string(branch->GetName()) + " lists " +
                                 std::to_string(ref.endEntry - ref.firstEntry) + " entries for a basket that holds " +
                                 std::to_string(basket->fields.nevBuf));
            ref.embedded = basket;
            continue;
         }
         BasketRef ref;
         ref.firstEntry = impl.baskets.empty() ? 0 : impl.baskets.back().endEntry;
         ref.endEntry = ref.firstEntry + basket->fields.nevBuf;
         ref.embedded = basket;
         impl.baskets.push_back(ref);
      }
   }
}

} // namespace

std::unique_ptr<TTree> readTree(const FileReader& file, const KeyHeader& key, const std::vector<ClassLayout>& layouts)
{
   std::vector<uint8_t> payload;
   const KeyHeader stored = file.readObject(key, payload);
   auto tree = std::make_unique<TTree>();
   TreeImpl& impl = implOf(*tree);
   impl.file = &file;

   ByteReader in(payload.data(), payload.size(), static_cast<size_t>(stored.keylen));
   TagTable tags;
   TreeObjectBuilder builder(impl, file);
   MemberReader reader(layouts, tags, builder);
   builder.setReader(&reader);
   Record r;
   reader.readObject(in, "TTree", r);
   attachEmbedded(builder.embedded);

   const TreeRecord members = treeRecord(r);
   tree->SetName(members.name.c_str());
   tree->SetTitle(members.title.c_str());
   impl.entries = members.entries;
   if (impl.entries < 0) throw FormatError("tree claims a negative number of entries");
   for (TObject* o : members.branches)
      if (auto* b = dynamic_cast<TBranch*>(o)) tree->GetListOfBranches()->Add(b);
   for (TObject* o : members.leaves)
      if (auto* l = dynamic_cast<TLeaf*>(o)) tree->GetListOfLeaves()->Add(l);
   requireEachBranchOnce(*tree);
   // Gathered and named in the index now, while the new branches are in the caches.
   const std::vector<TBranch*>& all = allBranches(*tree);
   // Readers loop over the tree's entries: a count no basket backs would
   // have them loop (and gather values) far beyond what the file holds.
   int64_t held = 0;
   std::vector<uint8_t> head;
   if (file.readsAhead()) {
      std::vector<const BranchImpl*> branches;
      for (TBranch* b : all) branches.push_back(&implOf(*b));
      expectBaskets(file, branches, 0, kBasketHeadProbe);
   }
   for (TBranch* b : all) {
      impl.together.branches.push_back(&implOf(*b));
      implOf(*b).together = &impl.together;
   }
   for (TBranch* b : all) {
      setTree(*b, tree.get());
      for (const BasketRef& basket : implOf(*b).baskets) {
         if (basket.onDisk()) checkBasketHead(file, basket, b->GetName(), head);
         if (basket.onDisk() || basket.embedded) held = std::max(held, basket.endEntry);
      }
   }
   if (impl.entries > held)
      throw FormatError("tree claims " + std::to_string(impl.entries) + " entries, its baskets hold at most " +
                        std::to_string(held));
   return tree;
}

void expectEntryBaskets(TTree& tree, int64_t entry)
{
   TreeImpl& impl = implOf(tree);
   const std::vector<TBranch*>& all = allBranches(tree);
   size_t read = 0;
   bool same = true;
   for (TBranch* b : all)
      if (implOf(*b).readable()) {
         same = same && read < impl.readAheadBranches.size() && impl.readAheadBranches[read] == b;
         ++read;
      }
   if (same && read == impl.readAheadBranches.size()) return;
   impl.readAheadBranches.clear();
   std::vector<const BranchImpl*> branches;
   for (TBranch* b : all)
      if (implOf(*b).readable()) {
         impl.readAheadBranches.push_back(b);
         branches.push_back(&implOf(*b));
      }
   expectBaskets(*impl.file, branches, entry);
}

namespace {

void collectSubtree(TBranch& top, std::vector<TBranch*>& out)
{
   if (top.GetListOfBranches()->GetEntries() == 0) { // most branches: no list to walk
      out.push_back(&top);
      return;
   }
   std::vector<TBranch*> stack{&top};
   while (!stack.empty()) {
      TBranch* b = stack.back();
      stack.pop_back();
      out.push_back(b);
      const TObjArray& subs = *b->GetListOfBranches();
      for (int i = subs.GetEntries() - 1; i >= 0; --i) stack.push_back(static_cast<TBranch*>(subs.At(i)));
   }
}

// Names the kept branches from index from on; the first of a name keeps it.
void indexBranches(TreeImpl& impl, size_t from)
{
   for (size_t i = from; i < impl.allBranches.size(); ++i) impl.branchesByName.add(impl.allBranches[i]);
}

void indexLeaves(TreeImpl& impl, const TObjArray& leaves)
{
   for (TObject* o : leaves)
      if (o) impl.leavesByName.add(static_cast<TLeaf*>(o));
}

} // namespace

void collectBranches(TTree& tree, std::vector<TBranch*>& out)
{
   for (TObject* o : *tree.GetListOfBranches()) collectSubtree(*static_cast<TBranch*>(o), out);
}

const std::vector<TBranch*>& allBranches(TTree& tree)
{
   TreeImpl& impl = implOf(tree);
   if (impl.allBranchesOf != tree.GetListOfBranches()->GetEntries()) {
      impl.allBranches.clear();
      impl.branchesByName.clear();
      collectBranches(tree, impl.allBranches);
      impl.branchesByName.reserve(impl.allBranches.size());
      indexBranches(impl, 0);
      impl.allBranchesOf = tree.GetListOfBranches()->GetEntries();
   }
   return impl.allBranches;
}

TBranch* findBranch(TTree& tree, const char* name)
{
   allBranches(tree);
   return implOf(tree).branchesByName.find(name);
}

TLeaf* findLeaf(TTree& tree, const char* name)
{
   TreeImpl& impl = implOf(tree);
   const TObjArray& leaves = *tree.GetListOfLeaves();
   if (impl.leavesByNameOf != leaves.GetEntries()) {
      impl.leavesByName.clear();
      impl.leavesByName.reserve(static_cast<size_t>(leaves.GetEntries()));
      indexLeaves(impl, leaves);
      impl.leavesByNameOf = leaves.GetEntries();
   }
   return impl.leavesByName.find(name);
}

void indexAddedBranch(TTree& tree, TBranch& branch)
{
   TreeImpl& impl = implOf(tree);
   // An index out of date already is rebuilt at its next use instead.
   if (impl.allBranchesOf == tree.GetListOfBranches()->GetEntries() - 1) {
      const size_t from = impl.allBranches.size();
      collectSubtree(branch, impl.allBranches);
      indexBranches(impl, from);
      ++impl.allBranchesOf;
   }
   const TObjArray& leaves = *branch.GetListOfLeaves();
   if (impl.leavesByNameOf == tree.GetListOfLeaves()->GetEntries() - leaves.GetEntries()) {
      indexLeaves(impl, leaves);
      impl.leavesByNameOf += leaves.GetEntries();
   }
}

} // namespace rootio
