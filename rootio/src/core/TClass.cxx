#include "TClass.h"

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace {

struct Registry {
   std::map<std::string, std::unique_ptr<TClass>> byName;
   std::map<std::type_index, TClass*> byType;

   template <class T>
   void addVectors(const char* element, EDataType type)
   {
      const std::string inner = std::string("vector<") + element + ">";
      const std::string outer = "vector<" + inner + " >";
      add(typeid(std::vector<T>), inner, type, 1);
      add(typeid(std::vector<std::vector<T>>), outer, type, 2);
   }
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
      addVectors<short>("short", kShort_t);
      addVectors<unsigned short>("unsigned short", kUShort_t);
      addVectors<int>("int", kInt_t);
      addVectors<unsigned int>("unsigned int", kUInt_t);
      addVectors<long>("long", kLong_t);
      addVectors<unsigned long>("unsigned long", kULong_t);
      addVectors<long long>("Long64_t", kLong64_t);
      addVectors<unsigned long long>("ULong64_t", kULong64_t);
      addVectors<float>("float", kFloat_t);
      addVectors<double>("double", kDouble_t);
      add(typeid(std::map<int, int>), "map<int,int>", kOther_t, 0);
   }
};

Registry& registry()
{
   static Registry r;
   return r;
}

// ROOT spells a class name with and without blanks ("vector<vector<int> >",
// "vector<vector<int>>", "vector<Long64_t>", "vector<long long>").
std::string normalise(std::string name)
{
   std::string out;
   for (char c : name)
      if (c != ' ') out += c;
   const std::pair<const char*, const char*> aliases[] = {
      {"longlong", "Long64_t"}, {"unsignedlonglong", "ULong64_t"}, {"Int_t", "int"},
      {"Double_t", "double"},   {"Float_t", "float"},              {"std::", ""}};
   for (const auto& [from, to] : aliases) {
      for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + std::string(to).size()))
         out.replace(at, std::string(from).size(), to);
   }
   return out;
}

// A vector's allocator does not change how it is stored: RDataFrame writes
// vector<float,ROOT::Detail::VecOps::RAdoptAllocator<float> >, which reads as
// a vector<float>. name: normalised.
std::string withoutAllocators(std::string name)
{
   for (const std::string allocator : {",allocator<", ",ROOT::Detail::VecOps::RAdoptAllocator<"}) {
      for (size_t at = name.find(allocator); at != std::string::npos; at = name.find(allocator, at)) {
         size_t end = at + allocator.size();
         for (int depth = 1; end < name.size() && depth > 0; ++end)
            depth += name[end] == '<' ? 1 : name[end] == '>' ? -1 : 0;
         name.erase(at, end - at);
      }
   }
   return name;
}

} // namespace

TClass* TClass::GetClass(const char* name, Bool_t, Bool_t)
{
   if (!name) return nullptr;
   Registry& r = registry();
   const std::string wanted = withoutAllocators(normalise(name));
   for (auto& [known, cls] : r.byName)
      if (normalise(known) == wanted) return cls.get();
   return nullptr;
}

TClass* TClass::GetClass(const std::type_info& type, Bool_t, Bool_t)
{
   Registry& r = registry();
   auto it = r.byType.find(std::type_index(type));
   return it == r.byType.end() ? nullptr : it->second;
}
