// Writes a ROOT file through the ROOT API from values in the form of the
// shared .json files: {"trees": {TREE: {"entries": N, "branches": {BRANCH:
// {"type": T, "title": LEAFLIST, "values": [...]}}}}}. The same values then
// check the file, read back by rootio or by another reader.
#ifndef ROOTIO_TESTS_VALUEFILE_H
#define ROOTIO_TESTS_VALUEFILE_H

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace valuefile {

struct Options {
   int compression = 101;
   int basketSize = 32000;                 // for every branch not named below
   std::map<std::string, int> basketSizes; // by "tree/branch"
};

// Throws std::runtime_error when the file cannot be written.
void write(const nlohmann::json& spec, const std::string& path, const Options& options);

} // namespace valuefile

#endif
