// Fuzz target: the input is opened as a ROOT file; every tree in it and in
// its folders is read, each branch bound to a buffer of its own kind, entry
// by entry. Damaged
// input must end in a message and a failed result, never in a crash, an
// out-of-buffer access or memory out of proportion to the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "TBranch.h"
#include "TClass.h"
#include "TFile.h"
#include "TKey.h"
#include "TLeaf.h"
#include "TList.h"
#include "TTree.h"

namespace {

// Larger buffers than this are not given to one branch: a real program sizes
// its buffers for its own data, and a file declaring more is refused here
// (rootio must still never write past what the file declares).
constexpr size_t kMaxBufferBytes = size_t(1) << 24;

// Calls f(T{}) with the C++ type of a basic type code.
template <class F>
bool withBasicType(EDataType type, F&& f)
{
   switch (type) {
   case kBool_t: f(bool{}); return true;
   case kChar_t: f(char{}); return true;
   case kDataTypeAliasSignedChar_t: f(static_cast<signed char>(0)); return true; // vector<signed char>'s
   case kUChar_t: f(static_cast<unsigned char>(0)); return true;
   case kShort_t: f(short{}); return true;
   case kUShort_t: f(static_cast<unsigned short>(0)); return true;
   case kInt_t: f(int{}); return true;
   case kUInt_t: f(0u); return true;
   case kLong_t: f(0l); return true;
   case kULong_t: f(0ul); return true;
   case kLong64_t: f(0ll); return true;
   case kULong64_t: f(0ull); return true;
   case kFloat_t:
   case kFloat16_t: f(float{}); return true; // a Float16_t's in memory
   case kDouble_t:
   case kDouble32_t: f(double{}); return true;
   default: return false;
   }
}

// One branch bound to storage it owns for the whole read.
struct Binding {
   TBranch* branch = nullptr;
   std::shared_ptr<void> storage; // the leaf buffer, or the vector object
   void* pointer = nullptr;       // vectors are bound through a pointer to them
};

void bindLeaf(TTree& tree, TBranch& branch, std::vector<Binding>& out)
{
   TLeaf* leaf = static_cast<TLeaf*>(branch.GetListOfLeaves()->At(0));
   if (!leaf) return;
   size_t values = static_cast<size_t>(leaf->GetLenStatic() > 0 ? leaf->GetLenStatic() : 1);
   if (TLeaf* counter = leaf->GetLeafCount())
      values *= static_cast<size_t>(counter->GetMaximum() > 0 ? counter->GetMaximum() : 0);
   withBasicType(leaf->DataType(), [&](auto v) {
      using T = decltype(v);
      if (values > kMaxBufferBytes / sizeof(T)) return;
      // One spare value, so that a count of 0 still has a buffer to bind.
      std::shared_ptr<T[]> buffer(new T[values + 1]());
      if (tree.SetBranchAddress(branch.GetName(), buffer.get()) < 0) return;
      out.push_back({&branch, std::shared_ptr<void>(buffer, buffer.get()), nullptr});
   });
}

void bindVector(TTree& tree, TBranch& branch, TClass& cls, std::vector<Binding>& out)
{
   withBasicType(cls.GetCollectionElementType(), [&](auto v) {
      using T = decltype(v);
      auto bind = [&](auto* typed) {
         using V = std::remove_pointer_t<decltype(typed)>;
         auto object = std::make_shared<V>();
         Binding b{&branch, object, object.get()};
         out.push_back(b);
         auto** slot = reinterpret_cast<V**>(&out.back().pointer);
         if (tree.SetBranchAddress(branch.GetName(), slot) < 0) out.pop_back();
      };
      if (cls.GetCollectionDepth() == 1)
         bind(static_cast<std::vector<T>*>(nullptr));
      else if (cls.GetCollectionDepth() == 2)
         bind(static_cast<std::vector<std::vector<T>>*>(nullptr));
   });
}

void collect(TObjArray& branches, std::vector<TBranch*>& out)
{
   for (TObject* o : branches) {
      auto* b = static_cast<TBranch*>(o);
      out.push_back(b);
      collect(*b->GetListOfBranches(), out);
   }
}

void readTree(TTree& tree)
{
   std::vector<TBranch*> branches;
   collect(*tree.GetListOfBranches(), branches);
   std::vector<Binding> bindings;
   bindings.reserve(branches.size());
   for (TBranch* b : branches) {
      const char* className = b->GetClassName();
      if (className && *className) {
         if (TClass* cls = TClass::GetClass(className)) bindVector(tree, *b, *cls, bindings);
      } else {
         bindLeaf(tree, *b, bindings);
      }
   }
   const Long64_t entries = tree.GetEntries();
   for (Long64_t i = 0; i < entries; ++i)
      if (tree.GetEntry(i) < 0) break; // a damaged entry: the rest is not worth the time
   tree.ResetBranchAddresses();
}

// Every tree of dir and of its folders, each record once: a damaged file may
// list one folder under many keys, and that costs no more than the bytes do.
void readDirectory(TDirectory& dir, std::set<Long64_t>& seen)
{
   TIter next(dir.GetListOfKeys());
   while (auto* key = static_cast<TKey*>(next())) {
      if (!seen.insert(key->GetSeekKey()).second) continue;
      const std::string namecycle = std::string(key->GetName()) + ";" + std::to_string(key->GetCycle());
      TObject* object = dir.Get(namecycle.c_str());
      if (auto* tree = dynamic_cast<TTree*>(object))
         readTree(*tree);
      else if (auto* sub = dynamic_cast<TDirectory*>(object))
         readDirectory(*sub, seen);
   }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   static vexilfuzz::InputFile input;
   TFile file(input.hold(data, size), "READ");
   if (file.IsZombie()) return 0;
   std::set<Long64_t> seen;
   readDirectory(file, seen);
   file.Close();
   return 0;
}
