/*
 * Checks JSON values against a set of schema files and lists what does not fit, each fault with a
 * path such as a[3].b. Add stores a schema once its keywords are known to be on a fixed list.
 * Check finds the starting schema, then Matches walks schema and value together, following $ref
 * through Resolve and carrying the current file name along, so that a local reference is looked up
 * in the file it stands in. One Context serves the whole walk and holds the fault list, its limit,
 * the trial depth and the compiled patterns.
 */
#include "JsonSchema.h"

#include <cmath>
#include <regex>
#include <set>
#include <stdexcept>

using nlohmann::json;

namespace vexildump {

namespace {

// Listing a keyword here only stops its refusal. A new one also needs its test in Matches and, if
// it holds subschemas, a descent in RefuseUnknownKeywords. Annotations such as title and
// description are accepted without effect.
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
      // The keys under these two are free names, not keywords, so the descent skips them and
      // checks the schemas they hold.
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
   // True for unsigned values too. The float test below needs isfinite because floor leaves
   // infinity unchanged, which would make it pass as an integer.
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
   // Numbers are settled before the switch because the library stores them under several value
   // types; 2.0 is "an integer" here and 1.5 "a number", in line with HasType.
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

// Takes the value of a "type" keyword, one name or a list: ["string", "integer", "null"] becomes
// "a string, an integer or null".
std::string Types(const json& type)
{
   if (type.is_string()) return WithArticle(type.get<std::string>());
   std::string names;
   for (std::size_t i = 0; i < type.size(); ++i)
      names += (i == 0 ? "" : i + 1 == type.size() ? " or " : ", ") + WithArticle(type[i].get<std::string>());
   return names;
}

// The top level has an empty path, so its members get no leading dot. With Index this builds paths
// such as a[3].b.
std::string Member(const std::string& where, const std::string& name)
{
   return where.empty() ? name : where + "." + name;
}

std::string Index(const std::string& where, std::size_t index) { return where + "[" + std::to_string(index) + "]"; }

// A value as a message shows it: short, cut where long.
std::string Shown(const json& value)
{
   std::string text = value.dump();
   return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

} // namespace

// What one Check gathers; quiet while a subschema is only tried (if, not).
struct SchemaSet::Context {
   std::vector<SchemaFault>* faults;
   std::size_t maxFaults;
   int trying = 0;
   std::map<std::string, std::regex> patterns;

   // Drops the fault during a trial or once the list is full; the caller still returns false, so
   // the verdict does not depend on what was recorded.
   void Fault(const std::string& where, const std::string& what)
   {
      if (trying == 0 && faults->size() < maxFaults) faults->push_back({where.empty() ? "the document" : where, what});
   }
   // Stays false during a trial: Matches leaves its loops when this is true, and a trial cut short
   // could pass a value whose later members do not fit.
   bool Full() const { return trying == 0 && faults->size() >= maxFaults; }
};

void SchemaSet::Add(const std::string& fileName, const json& schema)
{
   // Runs before the store, so a refused schema leaves the set as it was. References are not
   // followed here but when Matches meets them, so files can be added in any order.
   RefuseUnknownKeywords(schema, fileName);
   schemas_[fileName] = schema;
}

// file is both input and output: it names the schema that holds ref and, on return, the one that
// holds the result. "#/$defs/x" keeps it, while "b.json#/$defs/x" changes it to b.json. The
// returned reference points into schemas_.
const json& SchemaSet::Resolve(const std::string& ref, std::string& file) const
{
   const std::size_t hash = ref.find('#');
   const std::string target = ref.substr(0, hash);
   if (!target.empty()) file = target;
   const auto schema = schemas_.find(file);
   if (schema == schemas_.end()) throw std::invalid_argument("$ref " + ref + ": no schema " + file);
   // Without a fragment, or with an empty one as in "b.json#", the whole schema is meant.
   if (hash == std::string::npos || hash + 1 == ref.size()) return schema->second;
   const json::json_pointer pointer(ref.substr(hash + 1));
   if (!schema->second.contains(pointer)) throw std::invalid_argument("$ref " + ref + " leads nowhere");
   return schema->second.at(pointer);
}

void SchemaSet::Check(const std::string& fileName, const json& value, std::vector<SchemaFault>& faults,
                      std::size_t maxFaults) const
{
   // Faults already in the caller's vector count toward maxFaults, since the limit is compared
   // with the vector's size.
   Context context{&faults, maxFaults, 0, {}};
   std::string file = fileName;
   Matches(Resolve(fileName, file), file, value, "", context);
}

// Returns whether value fits and records faults on the way. file must be the one that contains
// schema, or local references inside it resolve against the wrong document.
bool SchemaSet::Matches(const json& schema, const std::string& file, const json& value, const std::string& where,
                        Context& context) const
{
   // A false schema is how additionalProperties forbids unnamed members: the fault then carries
   // the path of the extra member.
   if (schema.is_boolean()) {
      if (!schema.get<bool>()) context.Fault(where, "is not allowed here");
      return schema.get<bool>();
   }
   bool ok = true;
   // Records a fault and lets the checks go on, so one pass can report several faults of the same
   // value.
   auto fail = [&](const std::string& what) {
      context.Fault(where, what);
      ok = false;
   };
   if (const auto ref = schema.find("$ref"); ref != schema.end()) {
      std::string target = file;
      const json& referred = Resolve(ref->get<std::string>(), target);
      // The call stands before "&& ok" here and below; the other way round, an earlier failure
      // would skip it and its faults would be lost. Keywords beside $ref are still checked
      // afterwards.
      ok = Matches(referred, target, value, where, context) && ok;
   }
   if (const auto type = schema.find("type"); type != schema.end()) {
      bool any = false;
      if (type->is_string())
         any = HasType(value, type->get<std::string>());
      else
         for (const json& one : *type) any = any || HasType(value, one.get<std::string>());
      if (!any) {
         fail("is " + TypeName(value) + ", not " + Types(*type));
         return false; // the other keywords would only repeat it
      }
   }
   if (const auto allowed = schema.find("enum"); allowed != schema.end()) {
      bool found = false;
      for (const json& one : *allowed) found = found || one == value;
      if (!found) fail("is " + Shown(value) + ", not one of " + allowed->dump());
   }
   if (const auto constant = schema.find("const"); constant != schema.end() && *constant != value)
      fail("is " + Shown(value) + ", not " + constant->dump());
   if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (const auto minLength = schema.find("minLength"); minLength != schema.end() && text.size() < *minLength)
         fail("is shorter than " + minLength->dump() + " characters");
      // The search is unanchored, so a pattern must carry its own ^ and $ to cover the whole
      // string. Each source is compiled once per Check and then reused, as the same pattern can
      // apply to many elements.
      if (const auto pattern = schema.find("pattern"); pattern != schema.end()) {
         const std::string& source = pattern->get_ref<const std::string&>();
         auto compiled = context.patterns.find(source);
         if (compiled == context.patterns.end())
            compiled = context.patterns.emplace(source, std::regex(source, std::regex::ECMAScript)).first;
         if (!std::regex_search(text, compiled->second)) fail("is " + Shown(value) + ", not of the form " + source);
      }
   }
   // The bound itself is allowed: with a minimum of 0, 0 passes and -1 fails. Values that are not
   // numbers skip this test, as strings, objects and arrays have their own.
   if (value.is_number())
      if (const auto minimum = schema.find("minimum"); minimum != schema.end() && value < *minimum)
         fail("is " + Shown(value) + ", below " + minimum->dump());
   if (value.is_object()) {
      if (const auto required = schema.find("required"); required != schema.end())
         for (const json& name : *required)
            if (!value.contains(name.get<std::string>())) fail("has no member " + name.get<std::string>());
      if (const auto dependent = schema.find("dependentRequired"); dependent != schema.end())
         for (const auto& [name, needed] : dependent->items())
            if (value.contains(name))
               for (const json& other : needed)
                  if (!value.contains(other.get<std::string>()))
                     fail("has " + name + " but not " + other.get<std::string>());
      // additionalProperties applies only to members that properties does not name. When neither
      // covers a member, it passes unchecked.
      const auto properties = schema.find("properties");
      const auto additional = schema.find("additionalProperties");
      for (const auto& [name, member] : value.items()) {
         if (context.Full()) break;
         if (properties != schema.end() && properties->contains(name))
            ok = Matches((*properties)[name], file, member, Member(where, name), context) && ok;
         else if (additional != schema.end())
            ok = Matches(*additional, file, member, Member(where, name), context) && ok;
      }
   }
   if (value.is_array()) {
      if (const auto minItems = schema.find("minItems"); minItems != schema.end() && value.size() < *minItems)
         fail("has " + std::to_string(value.size()) + " elements, fewer than " + minItems->dump());
      if (const auto maxItems = schema.find("maxItems"); maxItems != schema.end() && value.size() > *maxItems)
         fail("has " + std::to_string(value.size()) + " elements, more than " + maxItems->dump());
      // Ends as the index of the first element that items must check. With two prefixItems and
      // three elements, items sees only [2]; without prefixItems it sees them all. An array
      // shorter than the prefix is no fault here, as minItems sets the least length.
      std::size_t first = 0;
      if (const auto prefix = schema.find("prefixItems"); prefix != schema.end())
         for (; first < prefix->size() && first < value.size(); ++first)
            ok = Matches((*prefix)[first], file, value[first], Index(where, first), context) && ok;
      if (const auto items = schema.find("items"); items != schema.end())
         for (std::size_t i = first; i < value.size() && !context.Full(); ++i)
            ok = Matches(*items, file, value[i], Index(where, i), context) && ok;
   }
   if (const auto condition = schema.find("if"); condition != schema.end()) {
      // A counter rather than a flag, because a condition can itself contain if or not. The
      // condition only selects a branch and a failure in it is no fault, so it runs quietly; the
      // branch runs after the decrement and reports normally. A missing branch accepts the value.
      ++context.trying;
      const bool holds = Matches(*condition, file, value, where, context);
      --context.trying;
      const auto branch = schema.find(holds ? "then" : "else");
      if (branch != schema.end()) ok = Matches(*branch, file, value, where, context) && ok;
   }
   if (const auto negated = schema.find("not"); negated != schema.end()) {
      ++context.trying;
      const bool holds = Matches(*negated, file, value, where, context);
      --context.trying;
      // The fault is raised here because the quiet trial has nothing to report when it succeeds.
      // For a negated required, the message names the first member listed.
      if (holds)
         fail(negated->contains("required") ? "has the member " + (*negated)["required"][0].get<std::string>() +
                                                 ", which it must not have here"
                                            : "matches what it must not");
   }
   return ok;
}

} // namespace vexildump
