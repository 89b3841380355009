/*
 * Chooses where an entry is stored, preferring what the caller bound and otherwise making storage
 * that is kept for later entries until unbind drops it.
 */
#include "tree/Binding.h"

#include <algorithm>

#include "tree/Values.h"

namespace rootio {

void Binding::bindValues(void* buffer)
{
   unbind();
   address = buffer;
}

void Binding::bindVector(void** pointer, void* object, EDataType type, int depth)
{
   unbind();
   if (pointer) {
      userPointer = pointer;
      if (!*pointer) *pointer = newVector(type, depth); // the caller's, as in ROOT
   } else {
      address = object;
   }
}

void Binding::unbind()
{
   // Only fOwnVector is freed, with the type and depth it was made with; vectors made for
   // userPointer stay the caller's.
   if (fOwnVector) deleteVector(fOwnVector, fOwnType, fOwnDepth);
   fOwnVector = nullptr;
   fOwnValues = {};
   address = nullptr;
   userPointer = nullptr;
}

void* Binding::valuesTarget(size_t bytes)
{
   if (address) return address;
   // Rounds up to whole 8-byte words, so 9 bytes take two; at least one keeps the returned pointer
   // usable for an empty entry.
   fOwnValues.resize(std::max<size_t>((bytes + 7) / 8, 1));
   return fOwnValues.data();
}

void* Binding::vectorTarget(EDataType type, int depth)
{
   if (userPointer) {
      if (!*userPointer) *userPointer = newVector(type, depth);
      return *userPointer;
   }
   if (address) return address;
   if (!fOwnVector) {
      fOwnVector = newVector(type, depth);
      fOwnType = type;
      fOwnDepth = depth;
   }
   return fOwnVector;
}

} // namespace rootio
