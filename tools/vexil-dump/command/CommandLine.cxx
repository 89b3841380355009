#include "command/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include <CLI/CLI.hpp>

#include <unistd.h>

#include "Documents.h"
#include "console/Console.h"
#include "gallery/Gallery.h"
#include "record/InputIds.h"
#include "record/OutputFolder.h"

namespace vexildump {

namespace {

std::string Examples()
{
   return "Documents:\n"
          "  space points: truth, true, rec_simple, simple, rec_charge_blob, charge,\n"
          "                rec_charge_cell, deblob, cluster\n"
          "  vtx (vertices), op (optical flashes and matching), deadarea (dead-area\n"
          "  polygons), mc (MC truth tree)\n"
          "\n"
          "Examples:\n"
          "  vexil-dump --list event.root\n"
          "  vexil-dump --all event.root -o event-documents\n"
          "  vexil-dump -d rec_charge_blob event.root -o rec_charge_blob.json\n"
          "  vexil-dump -d mc event.root | python3 -m json.tool\n"
          "  vexil-dump --all run/*.root -o documents -j 8        # into documents/NAME/\n"
          "  find run -name '*.root' | vexil-dump --all --from - -o documents\n"
          "  vexil-dump --all --from list -o documents --shard 3/16  # one task of a job array\n"
          "  vexil-dump --merge-index documents\n"
          "  vexil-dump --gallery documents                       # documents/index.html again\n"
          "  vexil-dump --all event.root -o documents --compress gzip  # NAME.json.gz\n"
          "  vexil-dump --all run/*.root -o documents --only charge,vtx  # those two alone\n"
          "  vexil-dump --validate documents                      # every document in it\n"
          "\n"
          "--all writes one file per document, named after it (truth.json, rec_simple.json,\n"
          "rec_charge_blob.json, rec_charge_cell.json, cluster.json, vtx.json, op.json,\n"
          "deadarea.json, mc.json), skips a document whose trees the file lacks, and\n"
          "removes documents of that set which it does not write. --only NAME[,NAME...]\n"
          "writes those of the set alone (an alias, such as charge, the file --all writes\n"
          "from its tree: rec_charge_blob.json) and leaves the set's other documents in\n"
          "the folder as they are: not asked for, not stale; in a folder of another\n"
          "input, or of this one changed since, they go. A batch records the choice\n"
          "per event (\"only\"): such an event is complete for that choice or less, and\n"
          "converted again when more is asked. --all holds its folder's lock while it\n"
          "runs, and never writes through a symlink or hard link found in the folder.\n"
          "With --compress each is NAME.json.gz or NAME.json.zst, compressed as it is\n"
          "written; gzip's is one member, which a browser decodes itself when the server\n"
          "sends it with Content-Encoding: gzip.\n"
          "A file is written under a temporary name and renamed when complete, keeping\n"
          "its mode; a symlink is followed; a device, FIFO or standard output is\n"
          "written directly. A document whose reading lost data is not written; what\n"
          "a device, FIFO or standard output had been sent before the loss (the dumps\n"
          "write each array as they read it) stays sent, and the command says how much.\n"
          "\n"
          "With several inputs, --from or --shard, each input goes into OUTPUT/NAME/\n"
          "(NAME: its file name without .root), converted by a process of its own, and\n"
          "OUTPUT/index.json (index.K.json for shard K) records every event. The same\n"
          "command again skips the events whose documents are complete, in the encoding\n"
          "asked for. OUTPUT/index.html, written with index.json (and by --merge-index\n"
          "and --gallery), shows every event of it as a card to sort and filter in a\n"
          "browser: one file, from file:// or any web server.\n"
          "\n"
          "--validate checks each document against the schema of its kind (installed in\n"
          "share/vexil/schema) and what a schema cannot say: arrays of one length, ids\n"
          "written as integers, the matching's clusters among cluster.json's, a complete\n"
          "file, and what index.json recorded of it; one line per fault on standard output.\n"
          "\n"
          "An input may be a URL: root:// or xroot:// (XRootD), http:// or https://,\n"
          "the scheme of either case. Once read, a URL's secrets on the command line are\n"
          "overwritten (ps shows it without them); --from keeps them off it entirely.\n"
          "\n"
          "Environment:\n"
          "  VEXIL_NET_TIMEOUT  seconds a server may stay silent before a URL's read fails\n"
          "                     (default 60)\n"
          "  VEXIL_NET_WHOLE_FILE_BYTES  a URL's file of at most this many bytes is fetched\n"
          "                     whole in one request (default 1048576; 0: none)\n"
          "  XDG_STATE_HOME     the key of the record's input_hmac is the user's own, kept\n"
          "                     in $XDG_STATE_HOME/vexil-dump/input-key (default\n"
          "                     ~/.local/state), never in an output folder\n"
          "\n"
          "Exit status: 0 when every asked document was written (every input converted,\n"
          "every document valid); 1 when the input, an output or a document failed, or\n"
          "--all found none of the trees the documents are made from (some inputs failed,\n"
          "a document has faults); 2 for a wrong command\n"
          "line, two inputs of the same name among many included; 130, 143, 129 or 141\n"
          "when SIGINT, SIGTERM, SIGHUP or SIGPIPE ended the run.";
}

std::vector<std::string> DocumentNames()
{
   std::vector<std::string> names;
   for (const vexil::Document& document : vexil::kDocuments) names.push_back(document.name);
   return names;
}

std::string JoinedNames()
{
   std::string joined;
   for (const std::string& name : DocumentNames()) joined += (joined.empty() ? "" : ", ") + name;
   return joined;
}

// "a,b,,c" as a, b and c.
std::vector<std::string> SplitNames(const std::string& list)
{
   std::vector<std::string> names;
   std::size_t start = 0;
   while (start <= list.size()) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      if (comma > start) names.push_back(list.substr(start, comma - start));
      start = comma + 1;
   }
   return names;
}

// What a batch's worker reads its input from: all of fd, then closed.
bool ReadInputFrom(int fd, std::string& input, std::string& error)
{
   char buffer[4096];
   ssize_t got;
   while ((got = read(fd, buffer, sizeof buffer)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
         error = "cannot read the input from descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
         close(fd);
         return false;
      }
      input.append(buffer, static_cast<std::size_t>(got));
   }
   close(fd);
   return true;
}

// What the options hold once parsed.
struct Values {
   std::vector<std::string> inputs;
   std::string documentName;
   std::string output;
   bool all = false;
   bool list = false;
   bool validate = false;
   std::string compress = "identity";
   int compressLevel = 0;
   unsigned threads = 0; // 0: the cores it may run on
   std::string onlyList;
   BatchOptions batch; // jobs, timeoutSeconds, force and quiet
   std::string fromList;
   std::string shard;
   std::string mergeFolder;
   std::string galleryFolder;
   std::string displayUrl;
   int reportFd = -1;
   int inputFd = -1;
   pid_t batchPid = 0;
   bool folderOfAnother = false;
};

// The options whose presence decides the mode.
struct Given {
   CLI::Option* document = nullptr;
   CLI::Option* all = nullptr;
   CLI::Option* list = nullptr;
   CLI::Option* output = nullptr;
   CLI::Option* compress = nullptr;
   CLI::Option* compressLevel = nullptr;
   CLI::Option* thumbnails = nullptr;
   CLI::Option* from = nullptr;
   CLI::Option* timeout = nullptr;
   CLI::Option* shard = nullptr;
   CLI::Option* merge = nullptr;
   CLI::Option* gallery = nullptr;
};

// The input, the modes of one input and how their documents are written.
void AddConversionOptions(CLI::App& app, Values& values, Given& given)
{
   app.add_option("input", values.inputs, "the ROOT files to read (--document and --list take one)");
   given.document = app.add_option("-d,--document", values.documentName, "write this one document")
                       ->check(CLI::IsMember(DocumentNames()));
   given.all = app.add_flag("-a,--all", values.all, "write every document the file has trees for into --output");
   given.list = app.add_flag("-l,--list", values.list, "show which known trees the file holds and what they feed");
   given.output = app.add_option("-o,--output", values.output,
                                 "with --document: the file to write, - for standard output (the default); "
                                 "with --all: the folder, created if needed");
   given.compress =
      app.add_option("--compress", values.compress,
                     "compress each document as it is written: gzip (NAME.json.gz, one member, which browsers "
                     "decode when served with Content-Encoding: gzip) or zstd (NAME.json.zst)")
         ->check(CLI::IsMember({"gzip", "zstd"}));
   given.compressLevel = app.add_option("--compress-level", values.compressLevel,
                                        "the compression level: gzip 1-9 (default 1), zstd 1-22 (default 3)")
                            ->needs(given.compress);
   app.add_option("--threads", values.threads,
                  "threads that decompress the input ahead of the conversion (default: the cores it may run on; "
                  "in a batch, each conversion's share)")
      ->check(CLI::Range(1u, 1024u));
   given.thumbnails =
      app.add_flag("--thumbnails", "with --all: draw thumbnail.png of each event with space points")->needs(given.all);
   app.add_option("--only", values.onlyList,
                  "with --all: write only these documents (NAME[,NAME...], aliases as the file --all writes from "
                  "their tree); the others already in the folder stay")
      ->type_name("NAMES")
      ->check([](const std::string& text) {
         if (SplitNames(text).empty()) return "names no document; the documents: " + JoinedNames();
         for (const std::string& name : SplitNames(text))
            if (!vexil::FindDocument(name)) return "no document " + name + "; the documents: " + JoinedNames();
         return std::string();
      })
      ->needs(given.all);
   given.document->excludes(given.all)->excludes(given.list);
   given.compress->excludes(given.list);
   given.all->excludes(given.list);
   given.list->excludes(given.output);
}

// A longer wait is no limit but a mistake, and would overflow the clock.
std::string CheckTimeout(const std::string& text)
{
   constexpr double kLongestSeconds = 365 * 24 * 3600.0;
   char* end = nullptr;
   const double seconds = std::strtod(text.c_str(), &end);
   if (end == text.c_str() || *end != '\0' || !(seconds > 0 && seconds <= kLongestSeconds))
      return "takes seconds, more than 0 and at most 31536000 (a year), not " + text;
   return std::string();
}

// Many inputs, the folder modes, and the worker's own options.
void AddBatchOptions(CLI::App& app, Values& values, Given& given)
{
   const char* kBatch = "Many inputs (--all with several inputs, --from or --shard: each into OUTPUT/NAME/)";
   given.from =
      app.add_option("--from", values.fromList,
                     "read the inputs from this file, one a line, trimmed, # for a comment; - for standard input")
         ->group(kBatch);
   auto* jobs = app.add_option("-j,--jobs", values.batch.jobs,
                               "conversions at once, each in a process of its own (default: the cores)")
                   ->check(CLI::Range(1u, 4096u))
                   ->group(kBatch);
   given.timeout = app.add_option("--timeout", values.batch.timeoutSeconds,
                                  "stop a conversion after this many seconds (default: none)")
                      ->check(CheckTimeout)
                      ->group(kBatch);
   auto* force = app.add_flag("--force", values.batch.force, "convert inputs whose documents are already complete too")
                    ->group(kBatch);
   auto* quiet = app.add_flag("-q,--quiet", values.batch.quiet,
                              "say only warnings and failures: no progress, no line per document")
                    ->group(kBatch);
   given.shard =
      app.add_option("--shard", values.shard, "convert only the inputs at position K modulo N of the sorted list (K/N)")
         ->check([](const std::string& text) {
            Shard parsed;
            return ParseShard(text, parsed);
         })
         ->group(kBatch);
   given.merge = app.add_option("--merge-index", values.mergeFolder,
                                "join the shards' index.K.json of this folder into index.json")
                    ->group(kBatch);
   given.gallery = app.add_option("--gallery", values.galleryFolder,
                                  "write this folder's index.html, the page of the events of its index.json, again")
                      ->group(kBatch);
   app.add_option("--display-url", values.displayUrl,
                  "link each event of the folder's pages to the web display: TEMPLATE with {folder} (the event "
                  "folder's URL), {event}, {run}, {subrun} and {evt} filled, percent-encoded")
      ->type_name("TEMPLATE")
      ->check([](const std::string& text) {
         const std::string problem = DisplayUrlProblem(text);
         return problem.empty() ? problem : "the template " + problem;
      })
      ->group(kBatch);
   // A batch's worker sends its report (WorkerReport.h) on this descriptor,
   // reads its input on this one, which the command line would show to
   // every user, and dies with its batch, whatever ends it.
   auto* report = app.add_option("--report-fd", values.reportFd)->group("");
   auto* inputFd = app.add_option("--input-fd", values.inputFd)->group("");
   auto* batchPid = app.add_option("--batch-pid", values.batchPid)->group("");
   // A worker is told that its folder holds another input's documents: --only then removes them.
   auto* folderOfAnother = app.add_flag("--folder-of-another", values.folderOfAnother)->group("");
   for (CLI::Option* batchOnly :
        {given.from, jobs, given.timeout, force, quiet, given.shard, report, inputFd, batchPid, folderOfAnother})
      batchOnly->needs(given.all);
   for (CLI::Option* folderMode : {given.merge, given.gallery})
      folderMode->excludes(given.all)
         ->excludes(given.list)
         ->excludes(given.document)
         ->excludes(given.output)
         ->excludes(given.compress);
   given.gallery->excludes(given.merge);
}

void AddValidateOption(CLI::App& app, Values& values, const Given& given)
{
   auto* validate = app.add_flag("--validate", values.validate,
                                 "check documents (files or output folders, plain or compressed) against "
                                 "their schemas; the inputs are the paths to check");
   validate->excludes(given.all)
      ->excludes(given.list)
      ->excludes(given.document)
      ->excludes(given.output)
      ->excludes(given.merge)
      ->excludes(given.gallery)
      ->excludes(given.compress);
}

// What CLI11's own rules leave unchecked: a mode chosen, and its inputs.
void CheckInputs(const Values& values, const Given& given)
{
   if (values.validate) {
      if (values.inputs.empty()) throw CLI::RequiredError("--validate needs the documents or folders to check");
   } else if (given.merge->count() == 0 && given.gallery->count() == 0) {
      if (!values.all && !values.list && given.document->count() == 0)
         throw CLI::ValidationError("choose --document NAME, --all or --list (see --help)");
      if (values.inputs.empty() && given.from->count() == 0) throw CLI::RequiredError("input");
      // Checked here, after the options that exclude --all: "--merge-index DIR --all" is told that.
      if (values.all && given.output->count() == 0)
         throw CLI::RequiresError(given.all->get_name(), given.output->get_name());
      if (!values.all && values.inputs.size() > 1)
         throw CLI::ValidationError("input", "--document and --list read one input; --all takes several");
   } else if (!values.inputs.empty()) {
      throw CLI::ValidationError(given.merge->count() ? "--merge-index" : "--gallery", "takes a folder and no input");
   }
}

// The encoding --compress and --compress-level ask for; false, after saying why, for a level out of range.
bool ReadEncoding(const Values& values, const Given& given, EncodingChoice& encoding)
{
   const std::map<std::string, Encoding> encodings = {{"gzip", Encoding::kGzip},
                                                      {"zstd", Encoding::kZstd},
                                                      {"identity", Encoding::kIdentity}};
   encoding.encoding = encodings.at(values.compress);
   const int level = values.compressLevel;
   if (given.compressLevel->count() && (level < MinLevel(encoding.encoding) || level > MaxLevel(encoding.encoding))) {
      console::Error("--compress-level: " + values.compress + " takes " + std::to_string(MinLevel(encoding.encoding)) +
                     " to " + std::to_string(MaxLevel(encoding.encoding)));
      return false;
   }
   encoding.level = level;
   return true;
}

// The batch of the inputs and --from's list; Finished when the list cannot be read.
Mode BatchOf(Values& values, const Given& given, const AllOptions& all)
{
   BatchMode mode{values.batch};
   BatchOptions& batch = mode.batch;
   batch.inputs = values.inputs;
   if (given.from->count()) {
      std::string error;
      if (!ReadInputList(values.fromList, batch.inputs, error)) {
         console::Error(error);
         return Finished{kExitUsage};
      }
   }
   if (given.shard->count()) ParseShard(values.shard, batch.shard.emplace());
   batch.outputFolder = all.folder;
   batch.choice = all.choice;
   batch.workerArguments = WorkerArguments(all.choice);
   return mode;
}

// The mode the checked values ask for.
Mode ModeOf(Values& values, const Given& given)
{
   if (values.validate) return ValidateMode{values.inputs};
   if (given.merge->count()) return MergeMode{values.mergeFolder};
   if (given.gallery->count()) return GalleryMode{values.galleryFolder};
   if (values.list) return ListMode{values.inputs.front()};
   EncodingChoice encoding;
   if (!ReadEncoding(values, given, encoding)) return Finished{kExitUsage};
   if (!values.all)
      return DocumentMode{values.inputs.front(), values.documentName, values.output.empty() ? "-" : values.output,
                          encoding};
   // Asked for: a small event's conversion takes a quarter longer with its thumbnail.
   const AllChoice choice{encoding, given.thumbnails->count() > 0, AllSetDocuments(SplitNames(values.onlyList))};
   const AllOptions all{values.inputs.empty() ? "" : values.inputs.front(), values.output, choice, values.batch.quiet};
   const bool oneInput = values.inputs.size() == 1 && given.from->count() == 0 && given.shard->count() == 0;
   if (!oneInput) return BatchOf(values, given, all);
   if (values.reportFd >= 0) {
      AllOptions worker = all;
      worker.folderOfAnother = values.folderOfAnother;
      return WorkerMode{worker, values.reportFd};
   }
   return AllMode{all, given.timeout->count() ? values.batch.timeoutSeconds : 0};
}

// Once parsed, the secrets of a URL on the command line are overwritten in
// place, as curl does with -u: every user sees the command line (ps), which
// shows them for moments at most and then the URL as the command shows it.
void HideSecretsOfCommandLine(int argc, char** argv)
{
   for (int i = 1; i < argc; ++i) {
      const std::size_t length = std::strlen(argv[i]);
      const std::string shown = ShownInput(argv[i]);
      if (shown.size() == length) continue;
      std::memcpy(argv[i], shown.data(), shown.size());
      std::memset(argv[i] + shown.size(), '\0', length - shown.size());
   }
}

} // namespace

CommandLine ParseCommandLine(int argc, char** argv)
{
   CLI::App app{"Writes the event display's JSON documents of a reconstruction-chain ROOT file.", "vexil-dump"};
   app.footer(Examples());
   app.set_version_flag("-V,--version", "vexil-dump " VEXIL_VERSION);
   Values values;
   Given given;
   AddConversionOptions(app, values, given);
   AddBatchOptions(app, values, given);
   AddValidateOption(app, values, given);
   try {
      app.parse(argc, argv);
      HideSecretsOfCommandLine(argc, argv);
      if (values.inputFd >= 0) {
         if (!values.inputs.empty()) throw CLI::ValidationError("--input-fd", "takes the one input, none beside it");
         std::string error;
         if (!ReadInputFrom(values.inputFd, values.inputs.emplace_back(), error)) {
            console::Error(error);
            return {Finished{kExitUsage}};
         }
      }
      CheckInputs(values, given);
   } catch (const CLI::ParseError& e) {
      const int status = app.exit(e);
      return {Finished{status == 0 ? kExitSuccess : kExitUsage}};
   }
   if (values.all && values.output == "-") {
      console::Error("--all writes files into a folder; standard output takes one --document");
      return {Finished{kExitUsage}};
   }
   return {ModeOf(values, given), values.batchPid, values.displayUrl, values.threads};
}

std::vector<std::string> WorkerArguments(const AllChoice& choice)
{
   std::vector<std::string> options;
   if (choice.thumbnails) options.push_back("--thumbnails");
   if (!choice.only.empty()) {
      std::string names;
      for (const std::string& name : choice.only) names += (names.empty() ? "" : ",") + name;
      options.insert(options.end(), {"--only", names});
   }
   const EncodingChoice& encoding = choice.encoding;
   if (encoding.encoding == Encoding::kIdentity) return options;
   options.insert(options.end(), {"--compress", EncodingName(encoding.encoding)});
   if (encoding.level) options.insert(options.end(), {"--compress-level", std::to_string(encoding.level)});
   return options;
}

} // namespace vexildump
