// ROOT's leaf-list notation: "x/D", "PE[32]/D", "mc_id[mc_Ntrack]/I",
// "xyzt[n][4]/F"; a missing type means /F.
#ifndef ROOTIO_TREE_LEAFLIST_H
#define ROOTIO_TREE_LEAFLIST_H

#include <string>

#include "TDataType.h"

namespace rootio {

struct LeafSpec {
   std::string name;    // "mc_startXYZT"
   std::string title;   // "mc_startXYZT[mc_Ntrack][4]"
   std::string counter; // "mc_Ntrack", empty for none
   int fixedLength = 1; // product of the fixed dimensions
   EDataType type = kFloat_t;
   const char* leafClass = "TLeafF";
   int typeSize = 4;
   bool isUnsigned = false;
};

// Parses one leaf; returns false and says why in error for anything else
// (several leaves, an unknown type, a malformed dimension).
bool parseLeafList(const std::string& leaflist, LeafSpec& spec, std::string& error);

// The leaf-list type letter of a type code, 0 for none.
char leafTypeCode(EDataType type);

} // namespace rootio

#endif
