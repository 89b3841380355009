/*
 * Maps between C++ types and ROOT's type codes, one function for each direction. The two are not
 * inverses: codes such as kDouble32_t have a name but no C++ type that leads to them.
 */
#include "TDataType.h"

#include <cstdint>

// Types are compared exactly, so int64_t yields kLong_t where it is long and kLong64_t where it is
// long long.
EDataType TDataType::GetType(const std::type_info& type)
{
   if (type == typeid(bool)) return kBool_t;
   // signed char shares char's code here, so its name comes back as "Char_t".
   if (type == typeid(char) || type == typeid(signed char)) return kChar_t;
   if (type == typeid(unsigned char)) return kUChar_t;
   if (type == typeid(short)) return kShort_t;
   if (type == typeid(unsigned short)) return kUShort_t;
   if (type == typeid(int)) return kInt_t;
   if (type == typeid(unsigned int)) return kUInt_t;
   if (type == typeid(long)) return kLong_t;
   if (type == typeid(unsigned long)) return kULong_t;
   if (type == typeid(long long)) return kLong64_t;
   if (type == typeid(unsigned long long)) return kULong64_t;
   if (type == typeid(float)) return kFloat_t;
   if (type == typeid(double)) return kDouble_t;
   return kOther_t;
}

const char* TDataType::GetTypeName(EDataType type)
{
   switch (type) {
   case kChar_t: return "Char_t";
   case kUChar_t: return "UChar_t";
   case kShort_t: return "Short_t";
   case kUShort_t: return "UShort_t";
   case kInt_t: return "Int_t";
   case kUInt_t: return "UInt_t";
   case kLong_t: return "Long_t";
   case kULong_t: return "ULong_t";
   case kFloat_t: return "Float_t";
   case kDouble_t: return "Double_t";
   case kDouble32_t: return "Double32_t";
   case kchar: return "char";
   case kBool_t: return "Bool_t";
   case kLong64_t: return "Long64_t";
   case kULong64_t: return "ULong64_t";
   case kFloat16_t: return "Float16_t";
   case kDataTypeAliasSignedChar_t: return "signed char";
   // kOther_t lands here: an empty string, not null.
   default: return "";
   }
}
