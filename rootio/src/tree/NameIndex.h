// Objects of a tree (branches, leaves) by name, for lookups that take the
// same time however many the tree has. An open-addressing table of hashes
// and pointers: building it allocates once, and no name is copied (a lookup
// compares against the object's own).
#ifndef ROOTIO_TREE_NAMEINDEX_H
#define ROOTIO_TREE_NAMEINDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace rootio {

template <class T>
class NameIndex {
public:
   void clear()
   {
      fSlots.clear();
      fSize = 0;
   }
   // Room for n objects in all without growing again.
   void reserve(size_t n)
   {
      if (2 * n > fSlots.size()) rehash(2 * n);
   }
   // Indexes the object under its name, unless an object of that name is indexed already.
   void add(T* object)
   {
      if (2 * (fSize + 1) > fSlots.size()) rehash(2 * (fSize + 1));
      const char* name = object->GetName();
      const uint64_t hash = hashOf(name);
      for (size_t i = hash & mask();; i = (i + 1) & mask()) {
         Slot& slot = fSlots[i];
         if (!slot.object) {
            slot = Slot{hash, object};
            ++fSize;
            return;
         }
         if (slot.hash == hash && std::strcmp(slot.object->GetName(), name) == 0) return;
      }
   }
   // The object of that name, or nullptr.
   T* find(const char* name) const
   {
      if (fSize == 0) return nullptr;
      const uint64_t hash = hashOf(name);
      for (size_t i = hash & mask();; i = (i + 1) & mask()) {
         const Slot& slot = fSlots[i];
         if (!slot.object) return nullptr;
         if (slot.hash == hash && std::strcmp(slot.object->GetName(), name) == 0) return slot.object;
      }
   }

private:
   struct Slot {
      uint64_t hash = 0;
      T* object = nullptr;
   };
   static uint64_t hashOf(const char* name) { return std::hash<std::string_view>{}(name); }
   size_t mask() const { return fSlots.size() - 1; }
   // A power of two of at least `least` slots (and 16), the objects placed again.
   void rehash(size_t least)
   {
      size_t slots = 16;
      while (slots < least) slots *= 2;
      std::vector<Slot> old(slots);
      old.swap(fSlots);
      for (const Slot& slot : old) {
         if (!slot.object) continue;
         size_t i = slot.hash & mask();
         while (fSlots[i].object) i = (i + 1) & mask();
         fSlots[i] = slot;
      }
   }

   std::vector<Slot> fSlots; // empty, or a power of two of them, at most half full
   size_t fSize = 0;
};

} // namespace rootio

#endif
