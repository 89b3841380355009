// What a branch's entries are read into and written from. As in ROOT, a
// vector made for a caller's null pointer is the caller's: no reset,
// rebinding or deletion of the tree frees it.
#ifndef ROOTIO_TREE_BINDING_H
#define ROOTIO_TREE_BINDING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TDataType.h"

namespace rootio {

class Binding {
public:
   Binding() = default;
   ~Binding() { unbind(); }
   Binding(const Binding&) = delete;
   Binding& operator=(const Binding&) = delete;

   void* address = nullptr;      // the buffer, or for vectors the vector itself
   void** userPointer = nullptr; // vectors bound through a pointer

   void bindValues(void* buffer);
   // Through the caller's pointer (a null one gets a new vector of type and
   // depth, the caller's), or else to object.
   void bindVector(void** pointer, void* object, EDataType type, int depth);
   void unbind();

   // The vector bound, through the caller's pointer or by value; null for none.
   void* boundVector() const { return userPointer ? *userPointer : address; }
   // Where an entry of a leaf branch, bytes long, is read to: the bound
   // buffer, or with nothing bound the branch's own storage.
   void* valuesTarget(size_t bytes);
   // Where an entry of a vector branch is read to: the caller's vector (a
   // pointer the caller has set to null since gets a new one, again the
   // caller's), the one bound, or with nothing bound the branch's own.
   void* vectorTarget(EDataType type, int depth);

private:
   void* fOwnVector = nullptr;
   EDataType fOwnType = kNoType_t;
   int fOwnDepth = 0;
   std::vector<uint64_t> fOwnValues;
};

} // namespace rootio

#endif
