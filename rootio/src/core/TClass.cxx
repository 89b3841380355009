/*
 * Answers which TClass belongs to a name or a C++ type, from a fixed table of vectors, vectors of
 * vectors and one map. The table is built on the first lookup and is only read after that. A
 * lookup by name first passes through normalise, which must yield exactly the spelling the
 * Registry constructor used as key. A lookup by type skips the names and goes by type_index.
 */
#include "TClass.h"

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace {

// byName owns the TClass objects and byType only points at them, so an entry must not be removed
// or replaced in byName alone.
struct Registry {
   std::map<std::string, std::unique_ptr<TClass>> byName;
   std::unordered_map<std::type_index, TClass*> byType; // hashed: SetBranchAddress asks for every branch

   // The blank before the last bracket of outer matters: normalise writes nested names that way,
   // so "vector<vector<int> >" is found and a key without the blank never would be.
   template <class T>
   void addVectors(const char* element, EDataType type)
   {
      const std::string inner = std::string("vector<") + element + ">";
      const std::string outer = "vector<" + inner + " >";
      add(typeid(std::vector<T>), inner, type, 1);
      add(typeid(std::vector<std::vector<T>>), outer, type, 2);
   }
   // Each name should be added once. A second add under the same name destroys the first TClass,
   // and any other type registered with it would keep a dangling pointer. depth counts the vector
   // levels: 1 for vector<int>, 2 for vector<vector<int> >, 0 for the map.
   void add(const std::type_info& type, const std::string& name, EDataType element, Int_t depth)
   {
      auto& slot = byName[name];
      slot = std::make_unique<TClass>(name.c_str(), element, depth);
      byType[std::type_index(type)] = slot.get();
   }

   Registry()
   {
      addVectors<bool>("bool", kBool_t);
      addVectors<char>("char", kChar_t);
      addVectors<unsigned char>("unsigned char", kUChar_t);
      // A type of its own in C++ and to ROOT, stored as char is.
      addVectors<signed char>("signed char", kDataTypeAliasSignedChar_t);
      addVectors<short>("short", kShort_t);
      addVectors<unsigned short>("unsigned short", kUShort_t);
      addVectors<int>("int", kInt_t);
      addVectors<unsigned int>("unsigned int", kUInt_t);
      addVectors<long>("long", kLong_t);
      addVectors<unsigned long>("unsigned long", kULong_t);
      // long and long long are distinct types even where both have 64 bits, so each needs its own
      // entry for the lookup by type to succeed.
      addVectors<long long>("Long64_t", kLong64_t);
      addVectors<unsigned long long>("ULong64_t", kULong64_t);
      addVectors<float>("float", kFloat_t);
      addVectors<double>("double", kDouble_t);
      add(typeid(std::map<int, int>), "map<int,int>", kOther_t, 0);
   }
};

Registry& registry()
{
   // Built on first use, so lookups made while other static objects are being initialised work
   // too.
   static Registry r;
   return r;
}

std::string trimmed(const std::string& s)
{
   const size_t first = s.find_first_not_of(' ');
   // Without this return, substr would throw on a string that is empty or all blanks.
   if (first == std::string::npos) return "";
   return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A basic type as the registry spells it: ROOT's typedefs ("UInt_t") and
// the spellings with blanks ("unsigned  long long") become one name.
std::string basicTypeName(const std::string& name)
{
   std::string words;
   for (char c : name) {
      // Drops leading blanks and all but one of a run, so "unsigned  long long" becomes "unsigned
      // long long" and then, through the table, "ULong64_t". A name without an alias comes back
      // with only its blanks tidied.
      if (c == ' ' && (words.empty() || words.back() == ' ')) continue;
      words += c;
   }
   if (!words.empty() && words.back() == ' ') words.pop_back();
   static const std::map<std::string, std::string> aliases = {{"Bool_t", "bool"},
                                                              {"Char_t", "char"},
                                                              {"UChar_t", "unsigned char"},
                                                              {"int8_t", "signed char"},
                                                              {"uint8_t", "unsigned char"},
                                                              {"Short_t", "short"},
                                                              {"short int", "short"},
                                                              {"UShort_t", "unsigned short"},
                                                              {"unsigned short int", "unsigned short"},
                                                              {"Int_t", "int"},
                                                              {"UInt_t", "unsigned int"},
                                                              {"unsigned", "unsigned int"},
                                                              {"Long_t", "long"},
                                                              {"long int", "long"},
                                                              {"ULong_t", "unsigned long"},
                                                              {"unsigned long int", "unsigned long"},
                                                              {"long long", "Long64_t"},
                                                              {"long long int", "Long64_t"},
                                                              {"unsigned long long", "ULong64_t"},
                                                              {"unsigned long long int", "ULong64_t"},
                                                              {"Float_t", "float"},
                                                              {"Double_t", "double"}};
   const auto alias = aliases.find(words);
   return alias == aliases.end() ? words : alias->second;
}

// ROOT's normalised name of a class: "std::" and allocators dropped, basic
// types by one name, no blanks but the one between closing brackets
// ("std::vector<std::vector<UInt_t>>" is "vector<vector<unsigned int> >").
// A vector's allocator does not change how it is stored: RDataFrame writes
// vector<float,ROOT::Detail::VecOps::RAdoptAllocator<float> >, which reads as
// a vector<float>, as does vector<float,allocator<float> >. name: normalised.
bool isAllocator(const std::string& name)
{
   return name.compare(0, 10, "allocator<") == 0 || name.compare(0, 38, "ROOT::Detail::VecOps::RAdoptAllocator<") == 0;
}

// Names nested deeper than any class rootio knows (a file can name
// anything) are left as they are.
std::string normalise(const std::string& name, int nesting = 0)
{
   std::string s = trimmed(name);
   if (s.compare(0, 5, "std::") == 0) s = trimmed(s.substr(5));
   const size_t open = s.find('<');
   // The first test also covers an empty s, for which back() would be undefined.
   if (open == std::string::npos || s.back() != '>') return basicTypeName(s);
   // Bounds the recursion. Such a name matches no key, so its lookup simply returns null.
   if (nesting > 8) return s;
   std::vector<std::string> arguments;
   int depth = 0;
   size_t argument = open + 1;
   // Stops before the final bracket, which closes the outer template and is not part of an
   // argument.
   for (size_t i = open + 1; i + 1 < s.size(); ++i) {
      if (s[i] == '<') ++depth;
      if (s[i] == '>') --depth;
      // Only commas outside inner brackets separate arguments: "vector<float,allocator<float>>"
      // splits in two, while "vector<map<int,int>>" stays whole.
      if (s[i] == ',' && depth == 0) {
         arguments.push_back(normalise(s.substr(argument, i - argument), nesting + 1));
         argument = i + 1;
      }
   }
   arguments.push_back(normalise(s.substr(argument, s.size() - 1 - argument), nesting + 1));
   std::string out = trimmed(s.substr(0, open)) + '<';
   for (size_t i = 0; i < arguments.size(); ++i) {
      // The first argument is the element type and is kept whatever its name. A later allocator is
      // skipped together with its comma, so "vector<float,allocator<float>>" ends as
      // "vector<float>".
      if (i > 0 && isAllocator(arguments[i])) continue;
      if (i > 0) out += ',';
      out += arguments[i];
   }
   if (out.back() == '>') out += ' ';
   return out + '>';
}

} // namespace

// The registry keeps ownership of the returned object. A null or unknown name gives null, and find
// is used so that an unknown name adds no entry.
TClass* TClass::GetClass(const char* name, Bool_t, Bool_t)
{
   if (!name) return nullptr;
   Registry& r = registry();
   const auto known = r.byName.find(normalise(name));
   return known == r.byName.end() ? nullptr : known->second.get();
}

// Needs the exact C++ type: a vector with another allocator has a different type_index and gives
// null here, although its name would be found by the overload above.
TClass* TClass::GetClass(const std::type_info& type, Bool_t, Bool_t)
{
   Registry& r = registry();
   auto it = r.byType.find(std::type_index(type));
   return it == r.byType.end() ? nullptr : it->second;
}
