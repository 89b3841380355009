/*
 * Checks a JSON value against a set of schemas held by file name and collects faults that say
 * where and what. Add vets a schema's keywords and stores it; Check resolves the starting schema
 * and hands it to Matches, which walks schema and value together on an explicit stack. Step moves
 * the top frame from stage to stage and returns the next frame to push, while OwnKeywords tests
 * the value itself. One Context per Check carries the fault list, the count of quiet trials and
 * the cache of looked-up keywords, which frames point into. Schemas a $ref names must have been
 * added before a Check reaches it.
 */
#include "validation/JsonSchema.h"

#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include <re2/re2.h>

using nlohmann::json;

namespace vexildump {

namespace {

// $schema, $id, title and description are accepted but test nothing; $id has no part in resolving
// a $ref either, which goes by the name given to Add. A keyword added here also needs its lookup
// in KeywordsOf and its test, and a descent in RefuseUnknownKeywords if it holds subschemas.
const std::set<std::string> kKeywords = {"$schema",
                                         "$id",
                                         "$defs",
                                         "title",
                                         "description",
                                         "$ref",
                                         "type",
                                         "enum",
                                         "const",
                                         "properties",
                                         "required",
                                         "additionalProperties",
                                         "dependentRequired",
                                         "items",
                                         "prefixItems",
                                         "minItems",
                                         "maxItems",
                                         "minimum",
                                         "minLength",
                                         "pattern",
                                         "if",
                                         "then",
                                         "else",
                                         "not"};

// Every schema in a schema: where its subschemas are.
void RefuseUnknownKeywords(const json& schema, const std::string& where)
{
   if (schema.is_boolean()) return;
   if (!schema.is_object()) throw std::invalid_argument(where + ": a schema is an object or a boolean");
   for (const auto& [keyword, value] : schema.items()) {
      if (!kKeywords.count(keyword))
         throw std::invalid_argument(where + ": the keyword " + keyword + " is not checked");
      // The keys under these two are names chosen by the schema, not keywords, so the descent goes
      // straight to the schemas below them. The values of enum and const are plain data and are
      // not entered.
      if (keyword == "$defs" || keyword == "properties")
         for (const auto& [name, sub] : value.items()) RefuseUnknownKeywords(sub, where + "/" + keyword + "/" + name);
      else if (keyword == "prefixItems")
         for (std::size_t i = 0; i < value.size(); ++i) RefuseUnknownKeywords(value[i], where + "/prefixItems");
      else if (keyword == "items" || keyword == "additionalProperties" || keyword == "if" || keyword == "then" ||
               keyword == "else" || keyword == "not")
         RefuseUnknownKeywords(value, where + "/" + keyword);
   }
}

// Infinity equals its own floor, so the finite test is what keeps it from counting as an integer.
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

// The value's side of a type fault. Numbers are settled before the switch, since 2.0 has to read
// as an integer here just as HasType takes it for one.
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

// The schema's side of a type fault, from one name or a list: ["integer", "string", "null"] gives
// "an integer, a string or null", with the comma before the middle name and the "or" before the
// last.
std::string Types(const json& type)
{
   if (type.is_string()) return WithArticle(type.get<std::string>());
   std::string names;
   for (std::size_t i = 0; i < type.size(); ++i)
      names += (i == 0 ? "" : i + 1 == type.size() ? " or " : ", ") + WithArticle(type[i].get<std::string>());
   return names;
}

constexpr std::size_t kShownLength = 40;

} // namespace

std::string ShownValue(const json& value)
{
   // A container's members are shown one level deep, so no dump goes through
   // a depth the document chose; a string is cut before it is written.
   const auto one = [](const json& member) -> std::string {
      // An empty container is written differently from a filled one, so the dots stand for members
      // left out.
      if (member.is_array()) return member.empty() ? "[]" : "[...]";
      if (member.is_object()) return member.empty() ? "{}" : "{...}";
      // The cut counts bytes and may split a UTF-8 sequence, which a strict dump would throw on;
      // the replace handler writes a substitute character instead.
      if (member.is_string() && member.get_ref<const std::string&>().size() > kShownLength)
         return json(member.get_ref<const std::string&>().substr(0, kShownLength))
            .dump(-1, ' ', false, json::error_handler_t::replace);
      return member.dump(-1, ' ', false, json::error_handler_t::replace);
   };
   std::string text;
   if (value.is_array() || value.is_object()) {
      text = value.is_array() ? "[" : "{";
      // Members are added until the text passes 40 characters. A loop that stops early therefore
      // leaves a text that ShownText shortens, so omitted members show as dots.
      for (auto it = value.begin(); it != value.end() && text.size() <= kShownLength; ++it)
         text += (it == value.begin() ? "" : ",") + (value.is_object() ? json(it.key()).dump() + ":" : "") + one(*it);
      text += value.is_array() ? "]" : "}";
   } else {
      text = one(value);
   }
   return ShownText(text);
}

std::string ShownText(const std::string& text)
{
   // The dots count towards the limit: 37 characters and "..." make 40. A string of 50 letters
   // reaches this as 40 letters in quotes, 42 characters, and leaves as the opening quote, 36
   // letters and the dots.
   return text.size() > kShownLength ? text.substr(0, kShownLength - 3) + "..." : text;
}

// Where a value is, kept as a chain of steps and written out only for a fault.
struct SchemaSet::Where {
   // Null marks the root, which Text leaves out. The chain is borrowed: the parent steps and the
   // member's name must outlive this one, which holds because parents stay on the stack below
   // their children and names live in the checked document.
   const Where* parent = nullptr;
   const std::string* member = nullptr; // else index
   std::size_t index = 0;

   std::string Text() const
   {
      // The links lead from the innermost step outwards, so they are gathered first and written in
      // reverse: index 3 under member x becomes "x[3]". A path that begins with a member gets no
      // leading dot.
      std::vector<const Where*> steps;
      for (const Where* step = this; step->parent; step = step->parent) steps.push_back(step);
      std::string text;
      for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
         if ((*step)->member)
            text += (text.empty() ? "" : ".") + *(*step)->member;
         else
            text += "[" + std::to_string((*step)->index) + "]";
      }
      return text;
   }
};

// The keywords of one schema object, looked up once.
struct SchemaSet::Keywords {
   // Null means the schema lacks the keyword. The pointers lead into the schemas the set holds, so
   // those must not change during a Check.
   const json *ref = nullptr, *type = nullptr, *allowed = nullptr, *constant = nullptr, *minLength = nullptr,
              *pattern = nullptr, *minimum = nullptr, *required = nullptr, *dependent = nullptr, *properties = nullptr,
              *additional = nullptr, *minItems = nullptr, *maxItems = nullptr, *prefix = nullptr, *items = nullptr,
              *condition = nullptr, *then = nullptr, *otherwise = nullptr, *negated = nullptr;
   // The type keyword as a list, whether the schema gave one name or several.
   std::vector<std::string> types;
   const json* referred = nullptr; // what ref leads to, in referredFile
   std::string referredFile;
   std::unique_ptr<re2::RE2> compiled;
};

// What one Check gathers; quiet while a subschema is only tried (if, not).
struct SchemaSet::Context {
   std::vector<SchemaFault>* faults;
   std::size_t maxFaults;
   // A count and not a flag, because an if or not can be tried inside another trial, and the end
   // of the inner one must not make the outer one speak.
   int trying = 0;
   // Keyed by the address of the schema node. An unordered_map keeps its elements in place when it
   // grows, so the references KeywordsOf returns stay good while later schemas are added.
   std::unordered_map<const json*, Keywords> keywords;

   void Fault(const Where& where, const std::string& what)
   {
      // A fault dropped here still counts: the verdict travels through the frames' ok, not through
      // this list. The path is built after this test, so a trial never pays for it.
      if (trying == 0 && faults->size() < maxFaults) {
         const std::string at = where.Text();
         faults->push_back({at.empty() ? "the document" : at, what});
      }
   }
   // Tells the walk to stop visiting members once no further fault could be kept. A trial is never
   // full, since cutting it short could turn a failed match into a success.
   bool Full() const { return trying == 0 && faults->size() >= maxFaults; }
};

void SchemaSet::Add(const std::string& fileName, const json& schema)
{
   // Vetted before it is stored, so a refused schema leaves the set as it was. A $ref is not
   // followed here, which lets schemas that refer to each other be added in either order. A second
   // schema of the same name replaces the first.
   RefuseUnknownKeywords(schema, fileName);
   fSchemas[fileName] = schema;
}

// The file parameter goes in as the schema the $ref stands in and comes out as the one it leads
// to. "#/$defs/x" keeps the file and follows the pointer "/$defs/x"; "other.json" switches file
// and gives that whole schema, as does a bare "#".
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
   // A plain file name has no '#', so Resolve returns the whole schema. The empty Where is the
   // root of the paths.
   Matches(Resolve(fileName, file), file, value, Where{}, context);
}

const SchemaSet::Keywords& SchemaSet::KeywordsOf(const json& schema, const std::string& file, Context& context) const
{
   const auto known = context.keywords.find(&schema);
   if (known != context.keywords.end()) return known->second;
   // The entry is filled in place. If a bad $ref or pattern throws halfway, the exception leaves
   // Check and the context goes with it, so a half-filled entry is not used again.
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
      // Just one step is resolved. The target's own keywords are looked up when the walk enters
      // it, so a schema for a tree can refer to itself for its children.
      k.referred = &Resolve(k.ref->get<std::string>(), k.referredFile);
   }
   if (k.pattern) {
      // RE2 runs in time linear in the text, without recursion.
      re2::RE2::Options options;
      options.set_log_errors(false);
      k.compiled = std::make_unique<re2::RE2>(k.pattern->get<std::string>(), options);
      if (!k.compiled->ok())
         throw std::invalid_argument(file + ": pattern " + k.pattern->get<std::string>() + ": " + k.compiled->error());
   }
   return k;
}

// One schema applied to one value, as a step of the walk: its keywords on
// the value itself first, then the value's members one at a time.
struct SchemaSet::Frame {
   const json* schema;
   const std::string* file;
   const json* value;
   // Null from Step for a member, until Matches has put the frame in its final place and can take
   // the address of self.
   const Where* where; // &self for a member, the parent's where for the same value
   Where self;
   const Keywords* k = nullptr;
   // The stage is where the frame resumes after a frame pushed above it is popped.
   enum Stage { kStart, kOwn, kMembers, kDone } stage = kStart;
   // The next member or element to visit, kept here because the walk leaves the frame for each
   // child.
   json::const_iterator member;
   std::size_t index = 0;
   bool ok = true;
};

bool SchemaSet::Matches(const json& schema, const std::string& file, const json& value, const Where& where,
                        Context& context) const
{
   // An explicit stack: a document may nest as deep as it likes.
   std::deque<Frame> stack;
   // A deque keeps references to its elements valid when others are pushed or popped at the end.
   // The frames below are pointed to by the paths of their children, which a vector would break
   // when it grows.
   stack.push_back(Frame{&schema, &file, &value, &where, Where{}});
   bool ok = true;
   while (!stack.empty()) {
      Frame& frame = stack.back();
      std::optional<Frame> next = Step(frame, context);
      if (next) {
         stack.push_back(std::move(*next));
         if (stack.back().where == nullptr) stack.back().where = &stack.back().self;
         continue;
      }
      // Read before the pop, which destroys the frame. The parent then fails if its child did, so
      // a deep mismatch reaches the root even when faults are kept quiet.
      const bool held = frame.ok;
      stack.pop_back();
      if (stack.empty())
         ok = held;
      else
         stack.back().ok = stack.back().ok && held;
   }
   return ok;
}

std::optional<SchemaSet::Frame> SchemaSet::Step(Frame& frame, Context& context) const
{
   const json& value = *frame.value;
   const auto same = [&frame](const json& schema, const std::string& file) {
      return Frame{&schema, &file, frame.value, frame.where, Where{}};
   };
   const auto member = [&frame](const json& schema, const json& child, const Where& at) {
      return Frame{&schema, frame.file, &child, nullptr, at};
   };
   switch (frame.stage) {
   case Frame::kStart:
      if (frame.schema->is_boolean()) {
         // This is how additionalProperties: false reports a stray member: the member gets a frame
         // of its own with the schema false, and the fault carries that member's path.
         if (!frame.schema->get<bool>()) context.Fault(*frame.where, "is not allowed here");
         frame.ok = frame.schema->get<bool>();
         frame.stage = Frame::kDone;
         return std::nullopt;
      }
      frame.k = &KeywordsOf(*frame.schema, *frame.file, context);
      // Set before the referred schema is returned, so that once it is done this frame goes on
      // with the keywords written beside the $ref.
      frame.stage = Frame::kOwn;
      if (frame.k->referred) return same(*frame.k->referred, frame.k->referredFile);
      // Stages only move forward, so this recursion is a few calls deep however deep the document
      // is.
      return Step(frame, context);
   case Frame::kOwn: {
      const json* branch = nullptr;
      // The next stage is settled before a then or else frame is pushed; the members are walked
      // after that branch returns.
      frame.stage = OwnKeywords(frame, context, branch) ? Frame::kMembers : Frame::kDone;
      if (value.is_object()) frame.member = value.begin();
      if (branch) return same(*branch, *frame.file);
      return Step(frame, context);
   }
   case Frame::kMembers: {
      const Keywords& k = *frame.k;
      if (value.is_object())
         for (; frame.member != value.end() && !context.Full(); ++frame.member) {
            const std::string& name = frame.member.key();
            // The const operator[] needs a key that exists, so contains is asked first. A member
            // without an entry in properties falls to additionalProperties, and without that it
            // goes unchecked.
            const json* sub = k.properties && k.properties->contains(name) ? &(*k.properties)[name] : k.additional;
            if (!sub) continue;
            const json& child = *frame.member;
            // Advanced before returning, as the loop's own step is skipped; otherwise the frame
            // would resume on the same member for ever.
            ++frame.member;
            return member(*sub, child, Where{frame.where, &name, 0});
         }
      if (value.is_array())
         for (; frame.index < value.size() && !context.Full(); ++frame.index) {
            // With two schemas in prefixItems, elements 0 and 1 take those and element 2 onwards
            // takes items, or is not checked if there is none.
            const bool prefixed = k.prefix && frame.index < k.prefix->size();
            const json* sub = prefixed ? &(*k.prefix)[frame.index] : k.items;
            if (!sub) continue;
            const std::size_t i = frame.index++;
            return member(*sub, value[i], Where{frame.where, nullptr, i});
         }
      frame.stage = Frame::kDone;
      return std::nullopt;
   }
   case Frame::kDone: return std::nullopt;
   }
   return std::nullopt;
}

bool SchemaSet::OwnKeywords(Frame& frame, Context& context, const json*& branch) const
{
   // Stays valid through the nested Matches calls below, although they may add entries to the same
   // cache.
   const Keywords& k = *frame.k;
   const json& value = *frame.value;
   const Where& where = *frame.where;
   auto fail = [&](const std::string& what) {
      context.Fault(where, what);
      frame.ok = false;
   };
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
      // The library compares numbers by value across its integer and float kinds, so 1.0 is found
      // in an enum that lists 1.
      for (const json& one : *k.allowed) found = found || one == value;
      if (!found) fail("is " + ShownValue(value) + ", not one of " + k.allowed->dump());
   }
   if (k.constant && *k.constant != value) fail("is " + ShownValue(value) + ", not " + k.constant->dump());
   if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (k.minLength && text.size() < *k.minLength) fail("is shorter than " + k.minLength->dump() + " characters");
      // PartialMatch looks for the pattern anywhere in the text: "b" accepts "abc", and a schema
      // that means the whole text must anchor it with ^ and $.
      if (k.compiled && !re2::RE2::PartialMatch(text, *k.compiled))
         fail("is " + ShownValue(value) + ", not of the form " + k.pattern->get<std::string>());
   }
   if (value.is_number() && k.minimum && value < *k.minimum)
      fail("is " + ShownValue(value) + ", below " + k.minimum->dump());
   if (value.is_object()) ObjectKeywords(k, value, fail);
   if (value.is_array()) {
      if (k.minItems && value.size() < *k.minItems)
         fail("has " + std::to_string(value.size()) + " elements, fewer than " + k.minItems->dump());
      if (k.maxItems && value.size() > *k.maxItems)
         fail("has " + std::to_string(value.size()) + " elements, more than " + k.maxItems->dump());
   }
   if (k.condition) {
      // Tried quietly, in a walk of its own: if and not are small schemas.
      ++context.trying;
      const bool holds = Matches(*k.condition, *frame.file, value, where, context);
      --context.trying;
      // Null when the schema has no such branch, and then nothing more is walked. The chosen
      // branch is left to the caller's stack, where its faults are reported, unlike those of the
      // condition.
      branch = holds ? k.then : k.otherwise;
   }
   if (k.negated) {
      ++context.trying;
      const bool holds = Matches(*k.negated, *frame.file, value, where, context);
      --context.trying;
      // A trial leaves no faults to quote, so the message comes from the schema: for not with
      // required ["a"] it names a.
      if (holds)
         fail(k.negated->contains("required")
                 ? "has the member " + (*k.negated)["required"][0].get<std::string>() + ", which it must not have here"
                 : "matches what it must not");
   }
   return true;
}

// Each missing name is a fault of its own: required ["a", "b"] on {} gives two. For
// dependentRequired {"a": ["b"]}, {"a": 1} fails with "has a but not b", while {} passes because a
// is absent.
template <class Fail>
void SchemaSet::ObjectKeywords(const Keywords& k, const json& value, Fail& fail)
{
   if (k.required)
      for (const json& name : *k.required)
         if (!value.contains(name.get<std::string>())) fail("has no member " + name.get<std::string>());
   if (k.dependent)
      for (const auto& [name, needed] : k.dependent->items())
         if (value.contains(name))
            for (const json& other : needed)
               if (!value.contains(other.get<std::string>()))
                  fail("has " + name + " but not " + other.get<std::string>());
}

} // namespace vexildump
