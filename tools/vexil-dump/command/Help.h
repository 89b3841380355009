// What vexil-dump --help says, and the man page made from it: the usage of
// every mode, the options grouped by what they are for, the documents, the
// environment, examples and the exit status, in lines of at most 80.
#ifndef VEXIL_DUMP_HELP_H
#define VEXIL_DUMP_HELP_H

#include <string>

#include <CLI/CLI.hpp>

namespace vexildump::help {

// The option groups, in the order --help shows them (kGroups).
inline constexpr const char* kOneDocument = "One document";
inline constexpr const char* kAllDocuments = "All documents";
inline constexpr const char* kBatches = "Batches (--all with several inputs, --from or --shard)";
inline constexpr const char* kRecordsAndChecks = "Records and checks";
inline constexpr const char* kOutput = "Output";
inline constexpr const char* kGeneral = "General";
inline constexpr const char* kGroups[] = {kOneDocument, kAllDocuments, kBatches, kRecordsAndChecks, kOutput, kGeneral};

// --help's layout: the usage of every mode, and each option with its value's
// name alone (CLI11's notes of what an option needs or excludes left out:
// the usage and the groups say it).
class Formatter : public CLI::Formatter {
public:
   Formatter();
   std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
   std::string make_usage(const CLI::App* app, std::string name) const override;
   std::string make_option_opts(const CLI::Option* option) const override;
};

// After the options: the documents, remote inputs and the environment, what
// is written, examples, the exit status.
std::string Footer();

// What a command line that names no mode is told.
std::string ChooseAMode();

} // namespace vexildump::help

#endif
