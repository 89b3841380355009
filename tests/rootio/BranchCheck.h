// Checks every numeric branch of a tree against values in the form of the
// shared .json files: {"type": T, "title": LEAFLIST, "values": [...]}.
#ifndef ROOTIO_TESTS_BRANCHCHECK_H
#define ROOTIO_TESTS_BRANCHCHECK_H

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <fstream>

#include "TFile.h"
#include "TTree.h"
#include "ValueTypes.h"

namespace branchcheck {

using nlohmann::json;

// VEXIL_SHARED_DIR is a macro that must be defined as a string wherever this header is compiled.
inline std::string sharedFile(const std::string& name) { return std::string(VEXIL_SHARED_DIR) + "/rootfiles/" + name; }

// The independent reader's values for a shared file.
inline json loadExpected(const std::string& rootFile)
{
   // The suffix goes after the full name, so "a.root" is paired with "a.root.json". If the file
   // cannot be opened, the parse throws on the empty input, so the caller never gets an empty
   // document.
   std::ifstream in(sharedFile(rootFile) + ".json");
   return json::parse(in);
}

// std::vector<bool> has no buffer to bind; arrays of bool use this instead.
template <class T>
using ArrayBuffer = std::unique_ptr<T[]>;

// Exact comparison: integers as integers, floating values as the double
// that equals the stored value.
template <class T>
inline bool same(const json& expected, T actual)
{
   // The branch is picked by the type read from the tree, not by the JSON. Unsigned values get
   // their own case because 18446744073709551615 does not fit a long long. A float is widened
   // rather than the expected value narrowed: a stored 0.1f matches 0.10000000149011612, not 0.1.
   if constexpr (std::is_same_v<T, bool>)
      return expected.get<bool>() == actual;
   else if constexpr (std::is_floating_point_v<T>)
      return expected.get<double>() == static_cast<double>(actual);
   else if constexpr (std::is_signed_v<T>)
      return expected.get<long long>() == static_cast<long long>(actual);
   else
      return expected.get<unsigned long long>() == static_cast<unsigned long long>(actual);
}

// Checks one branch. It keeps references to the tree and to the JSON, so both must outlive it;
// checkFile builds a temporary for each branch. A failed ASSERT leaves only the method it stands
// in, so control still returns to checkFile, which unbinds the branch.
struct BranchCheck {
   TTree& tree;
   std::string name;
   const json& spec;

   template <class T>
   void scalar()
   {
      // The tree keeps this address after the method returns. No entry may be read again until
      // checkFile has reset the addresses.
      T value{};
      ASSERT_EQ(tree.SetBranchAddress(name.c_str(), &value), 0);
      const auto& values = spec["values"];
      for (size_t i = 0; i < values.size(); ++i) {
         // GetEntry returns the bytes read: 0 for an entry that does not exist, negative on an I/O
         // error. Requiring more than 0 keeps a stale value from being compared.
         ASSERT_GT(tree.GetEntry(static_cast<Long64_t>(i)), 0);
         ASSERT_TRUE(same(values[i], value)) << name << " entry " << i;
      }
   }

   template <class T>
   void fixedArray(size_t n)
   {
      ArrayBuffer<T> buffer(new T[n]());
      ASSERT_EQ(tree.SetBranchAddress(name.c_str(), buffer.get()), 0);
      const auto& values = spec["values"];
      for (size_t i = 0; i < values.size(); ++i) {
         ASSERT_GT(tree.GetEntry(static_cast<Long64_t>(i)), 0);
         // The expected row must have exactly n values, as the loop below indexes both sides up to
         // n.
         ASSERT_EQ(values[i].size(), n);
         for (size_t k = 0; k < n; ++k) ASSERT_TRUE(same(values[i][k], buffer[k])) << name << " entry " << i;
      }
   }

   // Counted arrays, one value or `inner` values per counted element.
   template <class T>
   void countedArray(size_t inner)
   {
      // Finds the leaf that holds the element count and its integer type, then hands over to
      // countedArrayWith, which does the reading.
      TBranch* branch = tree.GetBranch(name.c_str());
      ASSERT_NE(branch, nullptr);
      // A leaf may be named otherwise than its branch.
      auto* leaf = static_cast<TLeaf*>(branch->GetListOfLeaves()->At(0));
      ASSERT_NE(leaf, nullptr);
      TLeaf* counter = leaf->GetLeafCount();
      ASSERT_NE(counter, nullptr) << name;
      // The counter is bound with its own type, as ROOT checks it.
      const bool integer = valuetypes::visitIntegerType(counter->GetTypeName(), [&](auto tag) {
         countedArrayWith<T, decltype(tag)>(*counter, inner);
      });
      ASSERT_TRUE(integer) << "counter " << counter->GetName() << " of type " << counter->GetTypeName();
   }

   template <class T, class Count>
   void countedArrayWith(TLeaf& counter, size_t inner)
   {
      // The counter's maximum bounds the elements of an entry, so one buffer serves them all: a
      // maximum of 3 with inner 4 gives 12 values. The size is at least 1, even when every entry
      // is empty.
      const size_t capacity = static_cast<size_t>(counter.GetMaximum()) * inner;
      const size_t size = std::max<size_t>(capacity, 1);
      ArrayBuffer<T> buffer(new T[size]());
      Count count = 0;
      // The count is bound too, so each GetEntry refreshes it together with the array and the
      // expected length can be compared with it.
      ASSERT_EQ(tree.SetBranchAddress(counter.GetName(), &count), 0);
      ASSERT_EQ(tree.SetBranchAddress(name.c_str(), buffer.get()), 0);
      const auto& values = spec["values"];
      for (size_t i = 0; i < values.size(); ++i) {
         ASSERT_GT(tree.GetEntry(static_cast<Long64_t>(i)), 0);
         ASSERT_EQ(values[i].size(), static_cast<size_t>(count)) << name << " entry " << i;
         ASSERT_LE(static_cast<size_t>(count) * inner, size) << "counter maximum too small";
         for (size_t k = 0; k < values[i].size(); ++k) {
            if (inner == 1) {
               ASSERT_TRUE(same(values[i][k], buffer[k])) << name << " entry " << i;
            } else {
               // Elements lie one after another in the flat buffer: with inner 4, value 1 of
               // element 2 is buffer[9].
               for (size_t m = 0; m < inner; ++m)
                  ASSERT_TRUE(same(values[i][k][m], buffer[k * inner + m])) << name << " entry " << i;
            }
         }
      }
      // Two branches are bound here, the counter and the array, and both point at locals that end
      // with this method.
      tree.ResetBranchAddresses();
   }

   template <class T>
   void vector()
   {
      // Passing a null pointer makes SetBranchAddress create the vector and store its address in
      // v, which the next check relies on.
      std::vector<T>* v = nullptr;
      ASSERT_EQ(tree.SetBranchAddress(name.c_str(), &v), 0);
      ASSERT_NE(v, nullptr);
      const std::unique_ptr<std::vector<T>> owned(v); // the caller's, as in ROOT
      const auto& values = spec["values"];
      for (size_t i = 0; i < values.size(); ++i) {
         ASSERT_GT(tree.GetEntry(static_cast<Long64_t>(i)), 0);
         ASSERT_EQ(values[i].size(), v->size()) << name << " entry " << i;
         for (size_t k = 0; k < v->size(); ++k) ASSERT_TRUE(same(values[i][k], (*v)[k]));
      }
      // The tree must let go of the vector before owned deletes it on return.
      tree.ResetBranchAddresses();
   }

   template <class T>
   void vectorOfVectors()
   {
      std::vector<std::vector<T>>* v = nullptr;
      ASSERT_EQ(tree.SetBranchAddress(name.c_str(), &v), 0);
      ASSERT_NE(v, nullptr);
      const std::unique_ptr<std::vector<std::vector<T>>> owned(v); // the caller's, as in ROOT
      const auto& values = spec["values"];
      for (size_t i = 0; i < values.size(); ++i) {
         ASSERT_GT(tree.GetEntry(static_cast<Long64_t>(i)), 0);
         ASSERT_EQ(values[i].size(), v->size()) << name << " entry " << i;
         for (size_t k = 0; k < v->size(); ++k) {
            // Inner vectors may differ in length within an entry, so each one is checked before
            // its values are indexed.
            ASSERT_EQ(values[i][k].size(), (*v)[k].size());
            for (size_t m = 0; m < (*v)[k].size(); ++m) ASSERT_TRUE(same(values[i][k][m], (*v)[k][m]));
         }
      }
      tree.ResetBranchAddresses();
   }

   template <class T>
   void byShape(const std::string& shape)
   {
      // Picks the reader from the brackets: none is a scalar, "[]" a counted array, "[][4]" a
      // counted array of 4 values per element, "[3]" a fixed array. The order matters, since "[]"
      // and "[][4]" would otherwise reach the last case, where stoul finds no digit and throws. In
      // "[3]", stoul stops at the closing bracket and gives 3.
      if (shape.empty())
         scalar<T>();
      else if (shape == "[]")
         countedArray<T>(1);
      else if (shape.rfind("[][", 0) == 0)
         countedArray<T>(std::stoul(shape.substr(3)));
      else
         fixedArray<T>(std::stoul(shape.substr(1)));
   }

   void run()
   {
      const valuetypes::ValueType type = valuetypes::parse(spec["type"]);
      // A leaf of Long_t (ROOT 6's "/G") binds a long, not the .json's int64_t, as ROOT checks it.
      std::string basic = type.basic;
      if (TBranch* branch = tree.GetBranch(name.c_str()); branch && type.depth == 0) {
         auto* leaf = static_cast<TLeaf*>(branch->GetListOfLeaves()->At(0));
         const std::string leafType = leaf ? leaf->GetTypeName() : "";
         if (leafType == "Long_t" || leafType == "ULong_t") basic = leafType;
      }
      // Turns the type name into a C++ type: visit calls the lambda with a value of that type,
      // used only for its decltype, and returns false when it knows no such name. Depth counts
      // nested vectors; shape matters only at depth 0.
      const bool known = valuetypes::visit(basic, [&](auto tag) {
         using T = decltype(tag);
         if (type.depth == 2)
            vectorOfVectors<T>();
         else if (type.depth == 1)
            vector<T>();
         else
            byShape<T>(type.shape);
      });
      if (!known) FAIL() << "unknown type " << basic;
   }
};

// Every branch of every tree in expected (the shared .json form) against file.
inline void checkFile(TFile& file, const json& expected)
{
   // The JSON drives the walk: its trees and branches are looked up in the file by name.
   for (const auto& [treeName, treeSpec] : expected["trees"].items()) {
      auto* tree = dynamic_cast<TTree*>(file.Get(treeName.c_str()));
      ASSERT_NE(tree, nullptr) << treeName;
      // The entry count is checked on its own because the branch readers loop over the JSON's
      // values, not over the tree's entries.
      ASSERT_EQ(tree->GetEntries(), treeSpec["entries"].get<Long64_t>());
      for (const auto& [branchName, branchSpec] : treeSpec["branches"].items()) {
         SCOPED_TRACE(treeName + "/" + branchName);
         BranchCheck{*tree, branchName, branchSpec}.run();
         // Runs after a failed check as well, so the next branch's GetEntry never writes into a
         // buffer that is gone.
         tree->ResetBranchAddresses();
      }
   }
}

} // namespace branchcheck

#endif
