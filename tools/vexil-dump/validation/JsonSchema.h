// The part of JSON Schema (draft 2020-12) that the shipped schemas use, to
// check a document against them without a validator library: type, enum,
// const, properties, required, additionalProperties, dependentRequired,
// items, prefixItems, minItems, maxItems, minimum, minLength, pattern,
// $ref (within a schema and to a sibling schema by file name), if/then/else
// and not. A keyword outside that set is refused when the schema is loaded,
// so a schema never says more than this checks.
#ifndef VEXIL_DUMP_JSONSCHEMA_H
#define VEXIL_DUMP_JSONSCHEMA_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexildump {

// Where in a document, as "x[3]" or "[0].children[2].data"; "" is the whole.
struct SchemaFault {
   std::string where;
   std::string what;
};

// A value as a message shows it: its first characters, nested members as [...].
std::string ShownValue(const nlohmann::json& value);
// Text as a message shows it: its first characters.
std::string ShownText(const std::string& text);

class SchemaSet {
public:
   // Adds a schema under its file name (what a $ref to it names). Throws
   // std::invalid_argument for a keyword this does not check.
   void Add(const std::string& fileName, const nlohmann::json& schema);
   // Checks value against the schema of that file name; appends at most
   // maxFaults faults (the first ones in document order). Throws
   // std::invalid_argument for a $ref that leads nowhere.
   void Check(const std::string& fileName, const nlohmann::json& value, std::vector<SchemaFault>& faults,
              std::size_t maxFaults) const;

private:
   struct Where;
   struct Keywords;
   struct Context;
   struct Frame;
   const Keywords& KeywordsOf(const nlohmann::json& schema, const std::string& file, Context& context) const;
   bool Matches(const nlohmann::json& schema, const std::string& file, const nlohmann::json& value, const Where& where,
                Context& context) const;
   // The next schema and value to walk into from frame, or none when it is done.
   std::optional<Frame> Step(Frame& frame, Context& context) const;
   // The keywords on the value itself; false when its type is wrong, which
   // ends the frame. branch: the then or else schema that applies.
   bool OwnKeywords(Frame& frame, Context& context, const nlohmann::json*& branch) const;
   template <class Fail>
   static void ObjectKeywords(const Keywords& k, const nlohmann::json& value, Fail& fail);
   const nlohmann::json& Resolve(const std::string& ref, std::string& file) const;
   std::map<std::string, nlohmann::json> fSchemas;
};

} // namespace vexildump

#endif
