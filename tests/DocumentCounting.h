// The content counts of a document as a test reads them from its parsed
// JSON, to hold against the counts the library takes while it writes it.
#ifndef VEXIL_TESTS_DOCUMENTCOUNTING_H
#define VEXIL_TESTS_DOCUMENTCOUNTING_H

#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace documentcounting {

using nlohmann::json;

inline double Sum(const json& values)
{
   double sum = 0;
   for (const json& value : values)
      if (value.is_number()) sum += value.get<double>();
   return sum;
}

inline std::size_t Distinct(const json& values)
{
   std::set<double> seen;
   for (const json& value : values) seen.insert(value.get<double>());
   return seen.size();
}

inline std::size_t Nodes(const json& nodes)
{
   std::size_t count = 0;
   for (const json& node : nodes) count += 1 + Nodes(node["children"]);
   return count;
}

// kind: "spacepoints", "vtx", "op", "deadarea" or "mc". The keys of the
// records' counts; a space-point document's charge is the sum of its q.
inline json CountsOf(const std::string& kind, const json& document)
{
   if (kind == "spacepoints")
      return {{"points", document["x"].size()},
              {"clusters", Distinct(document["cluster_id"])},
              {"charge", Sum(document["q"])}};
   if (kind == "vtx") return {{"vertices", document["x"].size()}};
   if (kind == "deadarea") return {{"dead_areas", document.size()}};
   if (kind == "mc") return {{"particles", Nodes(document)}};
   std::set<double> matched;
   for (const json& ids : document["op_cluster_ids"])
      for (const json& id : ids) matched.insert(id.get<double>());
   return {{"flashes", document["op_t"].size()},
           {"pe", Sum(document["op_peTotal"])},
           {"matched_clusters", matched.size()}};
}

// How far a sum of PE may be from the document's: each flash's total is written with two decimals.
inline double PeTolerance(const json& counted) { return 0.005 * counted["flashes"].get<double>() + 1e-9; }

} // namespace documentcounting

#endif
