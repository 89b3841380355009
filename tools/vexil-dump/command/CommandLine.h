// vexil-dump's command line, read once into the one mode it asks for, and
// the words that ask a batch's worker for the same documents: the parser
// and its inverse side by side, so they never disagree.
#ifndef VEXIL_DUMP_COMMANDLINE_H
#define VEXIL_DUMP_COMMANDLINE_H

#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "batch/Batch.h"
#include "conversion/Conversion.h"
#include "output/DocumentEncoding.h"

namespace vexildump {

// --validate PATH...
struct ValidateMode {
   std::vector<std::string> paths;
};
// --list INPUT
struct ListMode {
   std::string input;
};
// -d NAME INPUT [-o OUTPUT]
struct DocumentMode {
   std::string input;
   std::string document;
   std::string output; // a file name, or - for standard output
   EncodingChoice encoding;
};
// --all INPUT -o FOLDER, in this process or (timeoutSeconds > 0) in a worker
// that is stopped after that long.
struct AllMode {
   AllOptions all;
   double timeoutSeconds = 0;
};
// --all INPUT -o FOLDER --report-fd N: a batch's worker.
struct WorkerMode {
   AllOptions all;
   int reportFd = -1;
};
// --all with several inputs, --from or --shard.
struct BatchMode {
   BatchOptions batch;
};
// --merge-index FOLDER
struct MergeMode {
   std::string folder;
};
// --gallery FOLDER
struct GalleryMode {
   std::string folder;
};
// Nothing to run: --help or --version was answered, or the command line was
// wrong and said so; the exit status.
struct Finished {
   int status = 0;
};

using Mode =
   std::variant<Finished, ValidateMode, ListMode, DocumentMode, AllMode, WorkerMode, BatchMode, MergeMode, GalleryMode>;

struct CommandLine {
   Mode mode;
   // A batch's worker dies with the batch of this process id (0: none).
   pid_t batchPid = 0;
   // --display-url: the template that links the folder's pages to the web display; empty: none.
   std::string displayUrl;
   // --threads: the threads that decompress ahead of a conversion; 0: not given.
   unsigned threads = 0;
};

// Reads argv; --help's text and every message of a wrong command line are
// said here. A worker's input is read from its --input-fd.
CommandLine ParseCommandLine(int argc, char** argv);

// The options that make a worker write the documents as choice says, given
// to it besides --all and -o.
std::vector<std::string> WorkerArguments(const AllChoice& choice);

} // namespace vexildump

#endif
