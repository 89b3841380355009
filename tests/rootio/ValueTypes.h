// The "type" spellings of the shared .json files: "int32_t", "double[32]",
// "float[][4]", "std::vector<int32_t>", "std::vector<std::vector<double>>".
#ifndef ROOTIO_TESTS_VALUETYPES_H
#define ROOTIO_TESTS_VALUETYPES_H

#include <string>

namespace valuetypes {

struct ValueType {
   std::string basic; // "int32_t"
   int depth = 0;     // vectors: 1 or 2
   std::string shape; // leaves: "", "[32]", "[]" or "[][4]"
};

inline ValueType parse(const std::string& type)
{
   const std::string vv = "std::vector<std::vector<";
   const std::string v = "std::vector<";
   if (type.rfind(vv, 0) == 0) return {type.substr(vv.size(), type.size() - vv.size() - 2), 2, ""};
   if (type.rfind(v, 0) == 0) return {type.substr(v.size(), type.size() - v.size() - 1), 1, ""};
   const size_t bracket = type.find('[');
   return {type.substr(0, bracket), 0, bracket == std::string::npos ? "" : type.substr(bracket)};
}

// Calls f(T{}) with the C++ type a basic type name stands for; false for an unknown name.
template <class F>
bool visit(const std::string& basic, F&& f)
{
   if (basic == "bool")
      f(bool{});
   else if (basic == "int8_t")
      f(char{});
   else if (basic == "signed char")
      f(static_cast<signed char>(0)); // a type of its own, as int8_t truly is
   else if (basic == "uint8_t")
      f(static_cast<unsigned char>(0));
   else if (basic == "int16_t")
      f(short{});
   else if (basic == "uint16_t")
      f(static_cast<unsigned short>(0));
   else if (basic == "int32_t")
      f(int{});
   else if (basic == "uint32_t")
      f(0u);
   else if (basic == "int64_t")
      f(0LL);
   else if (basic == "uint64_t")
      f(0ULL);
   else if (basic == "Long_t")
      f(0L); // 64 bits here, a type of its own to ROOT
   else if (basic == "ULong_t")
      f(0UL);
   else if (basic == "float")
      f(0.0f);
   else if (basic == "double")
      f(0.0);
   else
      return false;
   return true;
}

// The same for the integer types by ROOT's names ("Int_t", "UInt_t", ...), as
// TLeaf::GetTypeName gives them.
template <class F>
bool visitIntegerType(const std::string& rootName, F&& f)
{
   if (rootName == "Char_t")
      f(char{});
   else if (rootName == "UChar_t")
      f(static_cast<unsigned char>(0));
   else if (rootName == "Short_t")
      f(short{});
   else if (rootName == "UShort_t")
      f(static_cast<unsigned short>(0));
   else if (rootName == "Int_t")
      f(int{});
   else if (rootName == "UInt_t")
      f(0u);
   else if (rootName == "Long64_t")
      f(0LL);
   else if (rootName == "ULong64_t")
      f(0ULL);
   else
      return false;
   return true;
}

} // namespace valuetypes

#endif
