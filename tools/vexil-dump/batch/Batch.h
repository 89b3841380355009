// Conversion of many inputs with --all: each input in a worker process of
// its own, into OUTDIR/<name>/, with a manifest of what was done.
#ifndef VEXIL_DUMP_BATCH_H
#define VEXIL_DUMP_BATCH_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "conversion/Conversion.h"
#include "record/OutputFolder.h"

namespace vexildump {

struct BatchOptions {
   std::vector<std::string> inputs; // in any order, the list of --from included
   std::string outputFolder;
   unsigned jobs = 0;         // 0: one per core this process may run on
   double timeoutSeconds = 0; // 0: none
   bool force = false;        // convert inputs whose documents are already complete
   bool quiet = false;        // no progress
   std::optional<Shard> shard;
   AllChoice choice;                         // what the workers write, and how
   std::vector<std::string> workerArguments; // that ask a worker for choice (WorkerArguments)
};

// Appends the inputs listed in listPath ("-" for standard input), one a
// line, without the spaces and tabs around it; blank lines and lines that
// start with # are left out. False (and error) when it cannot be read or a
// line holds a NUL.
bool ReadInputList(const std::string& listPath, std::vector<std::string>& inputs, std::string& error);

// Converts every input into options.outputFolder/<name>/ through workers
// running `vexil-dump --all -o FOLDER` (each reads its input on a
// descriptor); returns the exit status.
int RunBatch(const BatchOptions& options);

// Converts the one input into its folder, as `--all INPUT -o FOLDER` does
// (summary.json included), in a worker started with workerArguments and
// stopped after timeoutSeconds; returns the exit status.
int RunOneWithTimeout(const AllOptions& options, double timeoutSeconds,
                      const std::vector<std::string>& workerArguments);

// Joins the manifest parts index.K.json of folder into index.json; returns
// the exit status.
int MergeIndex(const std::string& folder);

} // namespace vexildump

#endif
