#ifndef ROOTIO_TDATATYPE_H
#define ROOTIO_TDATATYPE_H

#include <typeinfo>

#include "TNamed.h"

// Type codes with ROOT's numbering.
enum EDataType {
   kChar_t = 1,
   kUChar_t = 11,
   kShort_t = 2,
   kUShort_t = 12,
   kInt_t = 3,
   kUInt_t = 13,
   kLong_t = 4,
   kULong_t = 14,
   kFloat_t = 5,
   kDouble_t = 8,
   kDouble32_t = 9,
   kchar = 10,
   kBool_t = 18,
   kLong64_t = 16,
   kULong64_t = 17,
   kOther_t = -1,
   kNoType_t = 0,
   kFloat16_t = 19,
   kCounter = 6,
   kCharStar = 7,
   kBits = 15,
   kVoid_t = 20,
   kDataTypeAliasUnsigned_t = 21,
   kDataTypeAliasSignedChar_t = 22,
   kNumDataTypes
};

class TDataType : public TNamed {
public:
   // The code of a basic type, or kOther_t for anything else.
   static EDataType GetType(const std::type_info& type);
   // ROOT's name of a code ("Int_t", "Double_t", ...), or "" for an unknown one.
   static const char* GetTypeName(EDataType type);
};

#endif
