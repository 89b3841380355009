#include "validation/JsonSchema.h"

#include <cmath>
#include <memory>
#include <regex>
#include <set>
#include <unordered_map>
#include <stdexcept>

using nlohmann::json;

namespace vexildump {

namespace {

const std::set<std::string> kKeywords = {
   "$schema", "$id", "$defs", "title", "description", "$ref", "type", "enum", "const", "properties", "required",
   "additionalProperties", "dependentRequired", "items", "prefixItems", "minItems", "maxItems", "minimum",
   "minLength", "pattern", "if", "then", "else", "not"};

// Every schema in a schema: where its subschemas are.
void RefuseUnknownKeywords(const json& schema, const std::string& where)
{
   if (schema.is_boolean()) return;
   if (!schema.is_object()) throw std::invalid_argument(where + ": a schema is an object or a boolean");
   for (const auto& [keyword, value] : schema.items()) {
      if (!kKeywords.count(keyword)) throw std::invalid_argument(where + ": the keyword " + keyword + " is not checked");
      if (keyword == "$defs" || keyword == "properties")
         for (const auto& [name, sub] : value.items()) RefuseUnknownKeywords(sub, where + "/" + keyword + "/" + name);
      else if (keyword == "prefixItems")
         for (std::size_t i = 0; i < value.size(); ++i) RefuseUnknownKeywords(value[i], where + "/prefixItems");
      else if (keyword == "items" || keyword == "additionalProperties" || keyword == "if" || keyword == "then" ||
               keyword == "else" || keyword == "not")
         RefuseUnknownKeywords(value, where + "/" + keyword);
   }
}

bool IsInteger(const json& value)
{
   if (value.is_number_integer()) return true;
   // 2020-12: a number with a zero fraction is an integer, as 1.0 or 1e300.
   return value.is_number_float() && std::isfinite(value.get<double>()) &&
          std::floor(value.get<double>()) == value.get<double>();
}

bool HasType(const json& value, const std::string& type)
{
   if (type == "null") return value.is_null();
   if (type == "boolean") return value.is_boolean();
   if (type == "object") return value.is_object();
   if (type == "array") return value.is_array();
   if (type == "string") return value.is_string();
   if (type == "number") return value.is_number();
   if (type == "integer") return value.is_number() && IsInteger(value);
   throw std::invalid_argument("no JSON type " + type);
}

std::string TypeName(const json& value)
{
   if (value.is_number()) return IsInteger(value) ? "an integer" : "a number";
   switch (value.type()) {
   case json::value_t::null: return "null";
   case json::value_t::boolean: return "a boolean";
   case json::value_t::object: return "an object";
   case json::value_t::array: return "an array";
   case json::value_t::string: return "a string";
   default: return "a value";
   }
}

std::string WithArticle(const std::string& type)
{
   if (type == "null") return type;
   return (type == "integer" || type == "array" || type == "object" ? "an " : "a ") + type;
}

std::string Types(const json& type)
{
   if (type.is_string()) return WithArticle(type.get<std::string>());
   std::string names;
   for (std::size_t i = 0; i < type.size(); ++i)
      names += (i == 0 ? "" : i + 1 == type.size() ? " or " : ", ") + WithArticle(type[i].get<std::string>());
   return names;
}

// A value as a message shows it: short, cut where long.
std::string Shown(const json& value)
{
   std::string text = value.dump();
   return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

} // namespace

// Where a value is, kept as a chain of steps and written out only for a fault.
struct SchemaSet::Where {
   const Where* parent = nullptr;
   const std::string* member = nullptr; // else index
   std::size_t index = 0;

   std::string Text() const
   {
      if (!parent) return "";
      const std::string before = parent->Text();
      if (member) return before.empty() ? *member : before + "." + *member;
      return before + "[" + std::to_string(index) + "]";
   }
};

// The keywords of one schema object, looked up once.
struct SchemaSet::Keywords {
   const json *ref = nullptr, *type = nullptr, *allowed = nullptr, *constant = nullptr, *minLength = nullptr,
              *pattern = nullptr, *minimum = nullptr, *required = nullptr, *dependent = nullptr,
              *properties = nullptr, *additional = nullptr, *minItems = nullptr, *maxItems = nullptr,
              *prefix = nullptr, *items = nullptr, *condition = nullptr, *then = nullptr, *otherwise = nullptr,
              *negated = nullptr;
   std::vector<std::string> types;
   const json* referred = nullptr; // what ref leads to, in referredFile
   std::string referredFile;
   std::unique_ptr<std::regex> compiled;
};

// What one Check gathers; quiet while a subschema is only tried (if, not).
struct SchemaSet::Context {
   std::vector<SchemaFault>* faults;
   std::size_t maxFaults;
   int trying = 0;
   std::unordered_map<const json*, Keywords> keywords;

   void Fault(const Where& where, const std::string& what)
   {
      if (trying == 0 && faults->size() < maxFaults) {
         const std::string at = where.Text();
         faults->push_back({at.empty() ? "the document" : at, what});
      }
   }
   bool Full() const { return trying == 0 && faults->size() >= maxFaults; }
};

void SchemaSet::Add(const std::string& fileName, const json& schema)
{
   RefuseUnknownKeywords(schema, fileName);
   fSchemas[fileName] = schema;
}

const json& SchemaSet::Resolve(const std::string& ref, std::string& file) const
{
   const std::size_t hash = ref.find('#');
   const std::string target = ref.substr(0, hash);
   if (!target.empty()) file = target;
   const auto schema = fSchemas.find(file);
   if (schema == fSchemas.end()) throw std::invalid_argument("$ref " + ref + ": no schema " + file);
   if (hash == std::string::npos || hash + 1 == ref.size()) return schema->second;
   const json::json_pointer pointer(ref.substr(hash + 1));
   if (!schema->second.contains(pointer)) throw std::invalid_argument("$ref " + ref + " leads nowhere");
   return schema->second.at(pointer);
}

void SchemaSet::Check(const std::string& fileName, const json& value, std::vector<SchemaFault>& faults,
                      std::size_t maxFaults) const
{
   Context context{&faults, maxFaults, 0, {}};
   std::string file = fileName;
   Matches(Resolve(fileName, file), file, value, Where{}, context);
}

const SchemaSet::Keywords& SchemaSet::KeywordsOf(const json& schema, const std::string& file, Context& context) const
{
   const auto known = context.keywords.find(&schema);
   if (known != context.keywords.end()) return known->second;
   Keywords& k = context.keywords[&schema];
   const auto take = [&](const char* keyword) {
      const auto found = schema.find(keyword);
      return found == schema.end() ? nullptr : &*found;
   };
   k.ref = take("$ref");
   k.type = take("type");
   k.allowed = take("enum");
   k.constant = take("const");
   k.minLength = take("minLength");
   k.pattern = take("pattern");
   k.minimum = take("minimum");
   k.required = take("required");
   k.dependent = take("dependentRequired");
   k.properties = take("properties");
   k.additional = take("additionalProperties");
   k.minItems = take("minItems");
   k.maxItems = take("maxItems");
   k.prefix = take("prefixItems");
   k.items = take("items");
   k.condition = take("if");
   k.then = take("then");
   k.otherwise = take("else");
   k.negated = take("not");
   if (k.type && k.type->is_string()) k.types.push_back(k.type->get<std::string>());
   if (k.type && k.type->is_array())
      for (const json& one : *k.type) k.types.push_back(one.get<std::string>());
   if (k.ref) {
      k.referredFile = file;
      k.referred = &Resolve(k.ref->get<std::string>(), k.referredFile);
   }
   if (k.pattern) k.compiled = std::make_unique<std::regex>(k.pattern->get<std::string>(), std::regex::ECMAScript);
   return k;
}

bool SchemaSet::Matches(const json& schema, const std::string& file, const json& value, const Where& where,
                        Context& context) const
{
   if (schema.is_boolean()) {
      if (!schema.get<bool>()) context.Fault(where, "is not allowed here");
      return schema.get<bool>();
   }
   const Keywords& k = KeywordsOf(schema, file, context);
   bool ok = true;
   auto fail = [&](const std::string& what) {
      context.Fault(where, what);
      ok = false;
   };
   if (k.referred) ok = Matches(*k.referred, k.referredFile, value, where, context) && ok;
   if (k.type) {
      bool any = false;
      for (const std::string& type : k.types) any = any || HasType(value, type);
      if (!any) {
         fail("is " + TypeName(value) + ", not " + Types(*k.type));
         return false; // the other keywords would only repeat it
      }
   }
   if (k.allowed) {
      bool found = false;
      for (const json& one : *k.allowed) found = found || one == value;
      if (!found) fail("is " + Shown(value) + ", not one of " + k.allowed->dump());
   }
   if (k.constant && *k.constant != value) fail("is " + Shown(value) + ", not " + k.constant->dump());
   if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (k.minLength && text.size() < *k.minLength) fail("is shorter than " + k.minLength->dump() + " characters");
      if (k.compiled && !std::regex_search(text, *k.compiled))
         fail("is " + Shown(value) + ", not of the form " + k.pattern->get<std::string>());
   }
   if (value.is_number() && k.minimum && value < *k.minimum) fail("is " + Shown(value) + ", below " + k.minimum->dump());
   if (value.is_object()) {
      if (k.required)
         for (const json& name : *k.required)
            if (!value.contains(name.get<std::string>())) fail("has no member " + name.get<std::string>());
      if (k.dependent)
         for (const auto& [name, needed] : k.dependent->items())
            if (value.contains(name))
               for (const json& other : needed)
                  if (!value.contains(other.get<std::string>()))
                     fail("has " + name + " but not " + other.get<std::string>());
      for (const auto& [name, member] : value.items()) {
         if (context.Full()) break;
         const Where at{&where, &name, 0};
         if (k.properties && k.properties->contains(name))
            ok = Matches((*k.properties)[name], file, member, at, context) && ok;
         else if (k.additional)
            ok = Matches(*k.additional, file, member, at, context) && ok;
      }
   }
   if (value.is_array()) {
      if (k.minItems && value.size() < *k.minItems)
         fail("has " + std::to_string(value.size()) + " elements, fewer than " + k.minItems->dump());
      if (k.maxItems && value.size() > *k.maxItems)
         fail("has " + std::to_string(value.size()) + " elements, more than " + k.maxItems->dump());
      std::size_t first = 0;
      if (k.prefix)
         for (; first < k.prefix->size() && first < value.size(); ++first)
            ok = Matches((*k.prefix)[first], file, value[first], Where{&where, nullptr, first}, context) && ok;
      if (k.items)
         for (std::size_t i = first; i < value.size() && !context.Full(); ++i)
            ok = Matches(*k.items, file, value[i], Where{&where, nullptr, i}, context) && ok;
   }
   if (k.condition) {
      ++context.trying;
      const bool holds = Matches(*k.condition, file, value, where, context);
      --context.trying;
      const json* branch = holds ? k.then : k.otherwise;
      if (branch) ok = Matches(*branch, file, value, where, context) && ok;
   }
   if (k.negated) {
      ++context.trying;
      const bool holds = Matches(*k.negated, file, value, where, context);
      --context.trying;
      if (holds)
         fail(k.negated->contains("required") ? "has the member " + (*k.negated)["required"][0].get<std::string>() +
                                                   ", which it must not have here"
                                              : "matches what it must not");
   }
   return ok;
}

} // namespace vexildump
