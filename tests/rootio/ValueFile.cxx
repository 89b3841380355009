/*
 * Writes a ROOT file from a JSON description of trees, branches and values. For each tree, write()
 * orders the branches, and makeBranch creates each one together with a Slot, the memory the branch
 * reads from. For every entry all slots are loaded from the JSON first, then one Fill stores them.
 * The branches hold raw pointers into the slots, so the slots have to stay alive and in place
 * until the tree is written. Problems are reported by throwing std::runtime_error.
 */
#include "ValueFile.h"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "TFile.h"
#include "TTree.h"
#include "ValueTypes.h"

namespace valuefile {

namespace {

using nlohmann::json;

// Reads through the widest type of the same kind, then narrows to T. A double that equals a float
// value converts back to that float exactly.
template <class T>
T as(const json& v)
{
   if constexpr (std::is_same_v<T, bool>)
      return v.get<bool>();
   else if constexpr (std::is_floating_point_v<T>)
      return static_cast<T>(v.get<double>());
   else if constexpr (std::is_signed_v<T>)
      return static_cast<T>(v.get<long long>());
   else
      return static_cast<T>(v.get<unsigned long long>());
}

// The buffer one branch is filled from, loaded with one entry's values.
class Slot {
public:
   // Slots are owned and deleted through pointers to this base, so the destructor has to be
   // virtual.
   virtual ~Slot() = default;
   virtual void load(const json& value) = 0;
};

// Scalars, fixed arrays and counted arrays (flattened, inner dimension included).
template <class T>
class ArraySlot : public Slot {
public:
   // The second initializer uses fCapacity, so that field must stay declared before fValues.
   explicit ArraySlot(size_t capacity) : fCapacity(std::max<size_t>(capacity, 1)), fValues(new T[fCapacity]()) {}
   T* data() { return fValues.get(); }
   void load(const json& value) override
   {
      // A scalar arrives as a bare value and takes the first place, which exists because the
      // capacity is at least 1.
      if (!value.is_array()) {
         fValues[0] = as<T>(value);
         return;
      }
      // k runs on across inner arrays, so [[1,2],[3,4]] fills places 0 to 3. Places after the last
      // value keep what an earlier entry left; for a counted array, the count leaf limits what
      // Fill stores.
      size_t k = 0;
      for (const json& element : value) {
         if (element.is_array())
            for (const json& x : element) put(k++, x);
         else
            put(k++, element);
      }
   }

private:
   void put(size_t k, const json& x)
   {
      if (k >= fCapacity) throw std::runtime_error("an entry holds more values than its branch");
      fValues[k] = as<T>(x);
   }
   size_t fCapacity;
   std::unique_ptr<T[]> fValues;
};

// Holds a vector (Depth 1) or a vector of vectors (Depth 2) for a branch bound through a pointer
// to a pointer.
template <class T, int Depth>
class VectorSlot : public Slot {
public:
   using Vector = std::conditional_t<Depth == 1, std::vector<T>, std::vector<std::vector<T>>>;
   // The branch keeps this address, and fPointer refers to a member of the same object, so a slot
   // must not be copied or moved once bound.
   Vector** pointer() { return &fPointer; }
   void load(const json& value) override
   {
      fObject.clear();
      for (const json& element : value) {
         if constexpr (Depth == 1) {
            fObject.push_back(as<T>(element));
         } else {
            fObject.emplace_back();
            for (const json& x : element) fObject.back().push_back(as<T>(x));
         }
      }
   }

private:
   Vector fObject;
   Vector* fPointer = &fObject;
};

// The leaf named as a count in a leaf list: "ids[n]/I" gives "n".
std::string counterOf(const std::string& title)
{
   // Only the first pair of brackets counts: "x[n][4]/F" gives "n", while "x[3]/F" and "x/F" give
   // an empty string.
   const size_t open = title.find('[');
   const size_t close = title.find(']');
   if (open == std::string::npos || close == std::string::npos) return "";
   const std::string inside = title.substr(open + 1, close - open - 1);
   return std::all_of(inside.begin(), inside.end(), ::isdigit) ? "" : inside;
}

std::unique_ptr<Slot> makeBranch(TTree& tree, const std::string& name, const json& spec, int basketSize)
{
   const std::string type = spec["type"];
   const std::string title = spec["title"];
   const json& values = spec["values"];
   const valuetypes::ValueType parsed = valuetypes::parse(type);
   const int depth = parsed.depth;
   const std::string& shape = parsed.shape;

   // Declared outside the lambda because the slot's type depends on T, which exists only inside
   // it.
   std::unique_ptr<Slot> made;
   auto go = [&](auto tag) {
      using T = decltype(tag);
      TBranch* branch = nullptr;
      if (depth == 2) {
         auto slot = std::make_unique<VectorSlot<T, 2>>();
         branch = tree.Branch(name.c_str(), slot->pointer(), basketSize);
         made = std::move(slot);
      } else if (depth == 1) {
         auto slot = std::make_unique<VectorSlot<T, 1>>();
         branch = tree.Branch(name.c_str(), slot->pointer(), basketSize);
         made = std::move(slot);
      } else {
         size_t capacity = 1;
         if (shape == "[]" || shape.rfind("[][", 0) == 0) {
            const size_t inner = shape == "[]" ? 1 : std::stoul(shape.substr(3));
            // The buffer cannot grow once bound, so it is sized for the longest entry: entries of
            // 2, 5 and 3 elements with shape "[][4]" need 5 * 4 = 20 values.
            size_t most = 0;
            for (const json& entry : values) most = std::max(most, entry.size());
            capacity = most * inner;
         } else if (!shape.empty()) {
            capacity = std::stoul(shape.substr(1));
         }
         auto slot = std::make_unique<ArraySlot<T>>(capacity);
         branch = tree.Branch(name.c_str(), slot->data(), title.c_str(), basketSize);
         made = std::move(slot);
      }
      if (!branch) throw std::runtime_error("branch " + name + " was refused");
   };
   if (!valuetypes::visit(parsed.basic, go))
      throw std::runtime_error("branch " + name + " has a type no leaf list spells: " + type);
   return made;
}

} // namespace

void write(const json& spec, const std::string& path, const Options& options)
{
   TFile file(path.c_str(), "RECREATE", "", options.compression);
   if (file.IsZombie()) throw std::runtime_error("cannot create " + path);
   for (const auto& [treeName, treeSpec] : spec["trees"].items()) {
      const json& branches = treeSpec["branches"];
      // Counters first: a counted array needs its count's leaf.
      std::set<std::string> counters;
      for (const auto& [name, b] : branches.items()) counters.insert(counterOf(b["title"]));
      // JSON objects iterate in key order, so "ids" would come before its count "n". Two passes
      // put the counters in front.
      std::vector<std::string> order;
      for (const auto& [name, b] : branches.items())
         if (counters.count(name)) order.push_back(name);
      for (const auto& [name, b] : branches.items())
         if (!counters.count(name)) order.push_back(name);

      auto* tree = new TTree(treeName.c_str(), treeName.c_str()); // the file owns it
      // Growing this vector moves only the owning pointers; the slots stay where the branches
      // expect them.
      std::vector<std::pair<std::unique_ptr<Slot>, const json*>> slots;
      for (const std::string& name : order) {
         // A size given for "tree/branch" replaces the general one.
         auto size = options.basketSizes.find(treeName + "/" + name);
         const int basketSize = size == options.basketSizes.end() ? options.basketSize : size->second;
         slots.emplace_back(makeBranch(*tree, name, branches[name], basketSize), &branches[name]["values"]);
      }
      const Long64_t entries = treeSpec["entries"];
      for (Long64_t i = 0; i < entries; ++i) {
         // A counted array and its counter are separate branches, so their values must agree entry
         // by entry: three elements need a count of 3. Each values array needs at least as many
         // elements as the tree has entries.
         for (auto& [slot, values] : slots) slot->load((*values)[static_cast<size_t>(i)]);
         if (tree->Fill() < 0)
            throw std::runtime_error("entry " + std::to_string(i) + " of " + treeName + " was refused");
      }
      // Write returns the number of bytes written, so zero counts as failure too.
      if (tree->Write() <= 0) throw std::runtime_error("tree " + treeName + " was not written");
   }
   // Closing deletes the trees the file owns, so it comes after the last use of any tree.
   file.Close();
}

} // namespace valuefile
