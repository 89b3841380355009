/*
 * Turns argv into one CommandLine. CLI11 parses the declared options into a shared Values, while
 * Given keeps the option objects, so later steps can ask whether an option was given at all. The
 * order is fixed: declare, parse, overwrite secrets in argv, read a worker's input from its
 * descriptor, check the inputs, choose the mode. Rules between options stand with their
 * declarations and rules on modes and inputs in CheckInputs; ModeOf relies on both. A wrong
 * command line becomes Finished with the usage status. WorkerArguments goes the other way, from a
 * choice back to options.
 */
#include "command/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include <CLI/CLI.hpp>

#include <unistd.h>

#include "Documents.h"
#include "command/Help.h"
#include "console/Console.h"
#include "gallery/Gallery.h"
#include "record/InputIds.h"
#include "record/OutputFolder.h"

namespace vexildump {

namespace {

std::vector<std::string> DocumentNames()
{
   // Aliases are entries of the same table, so -d accepts them beside the first names.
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
   // "a,,c" goes: start 0, comma 1, "a" kept; start 2, comma 2, nothing between, skipped; start 3,
   // no comma found so the end, 4, stands in, "c" kept; start 5 is past the end and stops the
   // loop. An empty list gives no names.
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
   // A result of 0 is the end of the input, reached once every writer has closed its end. The
   // bytes are appended as they come, so a trailing newline would become part of the input's name.
   while ((got = read(fd, buffer, sizeof buffer)) != 0) {
      // A signal that interrupts the read is no failure: the same read is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
         // The message is made before close, which may itself set errno.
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
   // CLI11 holds references to these members from the moment an option is declared, so the one
   // Values must stay in place until parsing is over.
   std::vector<std::string> inputs;
   std::string documentName;
   std::string output;
   bool all = false;
   bool list = false;
   bool validate = false;
   // --compress accepts gzip and zstd alone; "identity" is therefore what stands here when the
   // option was not given.
   std::string compress = "identity";
   // 0 stands for no level given; WorkerArguments then leaves the option out.
   int compressLevel = 0;
   unsigned threads = 0; // 0: the cores it may run on
   std::string onlyList;
   // CLI11 writes straight into this member; BatchOf copies it and fills in the rest.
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
   // The app owns these objects. Each is null until the function that declares its option has run,
   // which is why the three Add functions have an order.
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
   // The usage names INPUT and PATH.
   app.add_option("input", values.inputs)->group("");
   given.document = app.add_option("-d,--document", values.documentName, "write this document (names below)")
                       ->check(CLI::IsMember(DocumentNames()))
                       ->option_text("NAME")
                       ->group(help::kOneDocument);
   given.all =
      app.add_flag("-a,--all", values.all, "write every document the input has\ntrees for into the folder -o names")
         ->group(help::kAllDocuments);
   given.list = app.add_flag("-l,--list", values.list, "show the trees an input holds and\nthe documents they make")
                   ->group(help::kRecordsAndChecks);
   given.output =
      app.add_option("-o,--output", values.output, "the file of -d (- or none: standard\noutput); the folder of --all")
         ->option_text("PATH")
         ->group(help::kOutput);
   given.compress = app.add_option("--compress", values.compress,
                                   "compress each document as it is written:\n"
                                   "NAME.json.gz (one gzip member, which a\n"
                                   "browser decodes when served with\n"
                                   "Content-Encoding: gzip) or NAME.json.zst")
                       ->check(CLI::IsMember({"gzip", "zstd"}))
                       ->option_text("gzip|zstd")
                       ->group(help::kOutput);
   given.compressLevel =
      app.add_option("--compress-level", values.compressLevel, "gzip 1-9 (default 1), zstd 1-22 (default 3)")
         ->needs(given.compress)
         ->option_text("N")
         ->group(help::kOutput);
   // The range starts at 1, so a 0 in Values can mean nothing but an option that was not given.
   app.add_option("--threads", values.threads,
                  "threads that decompress the input ahead\n"
                  "of the conversion (default: the cores it\n"
                  "may run on; in a batch, each one's share)")
      ->check(CLI::Range(1u, 1024u))
      ->option_text("N")
      ->group(help::kGeneral);
   given.thumbnails = app.add_flag("--thumbnails", "draw each event's thumbnail.png of its\nspace points")
                         ->needs(given.all)
                         ->group(help::kAllDocuments);
   app.add_option("--only", values.onlyList,
                  "write only these documents (an alias:\nthe file of its tree); the others stay")
      ->option_text("NAME,...")
      ->group(help::kAllDocuments)
      ->check([](const std::string& text) {
         // A check answers with the text of the problem, or an empty string to accept. A list such
         // as "," has no name in it and is refused here, since an empty selection would otherwise
         // look like no --only at all.
         if (SplitNames(text).empty()) return "names no document; the documents: " + JoinedNames();
         for (const std::string& name : SplitNames(text))
            if (!vexil::FindDocument(name)) return "no document " + name + "; the documents: " + JoinedNames();
         return std::string();
      })
      ->needs(given.all);
   // An exclusion in CLI11 works in both directions, so each pair is stated once. After these, at
   // most one of --document, --all and --list can have been given.
   given.document->excludes(given.all)->excludes(given.list);
   given.compress->excludes(given.list);
   given.all->excludes(given.list);
   given.list->excludes(given.output);
}

// A longer wait is no limit but a mistake, and would overflow the clock.
std::string CheckTimeout(const std::string& text)
{
   // 365 * 24 is 8760 hours, times 3600.0 is 31536000 seconds, the figure the message below spells
   // out.
   constexpr double kLongestSeconds = 365 * 24 * 3600.0;
   char* end = nullptr;
   const double seconds = std::strtod(text.c_str(), &end);
   // end shows how far strtod got: at the start for "abc", at the "s" for "10s", and both are
   // refused. The range is tested as a negated "within" so that "nan", for which each comparison
   // is false, fails too; "inf" fails the upper bound.
   if (end == text.c_str() || *end != '\0' || !(seconds > 0 && seconds <= kLongestSeconds))
      return "takes seconds, more than 0 and at most 31536000 (a year), not " + text;
   return std::string();
}

// Many inputs, the folder modes, and the worker's own options.
void AddBatchOptions(CLI::App& app, Values& values, Given& given)
{
   const char* kBatch = help::kBatches;
   given.from = app.add_option("--from", values.fromList,
                               "read the inputs from FILE, one a line\n(# a comment); - for standard input")
                   ->option_text("FILE")
                   ->group(kBatch);
   auto* jobs = app.add_option("-j,--jobs", values.batch.jobs,
                               "conversions at once, each in a process\nof its own (default: the cores)")
                   ->check(CLI::Range(1u, 4096u))
                   ->option_text("N")
                   ->group(kBatch);
   given.timeout =
      app.add_option("--timeout", values.batch.timeoutSeconds, "stop a conversion after this long\n(default: none)")
         ->check(CheckTimeout)
         ->option_text("SECONDS")
         ->group(kBatch);
   auto* force = app.add_flag("--force", values.batch.force, "convert complete events again too")->group(kBatch);
   auto* quiet = app.add_flag("-q,--quiet", values.batch.quiet, "say only warnings and failures")->group(kBatch);
   // The check parses into a throwaway Shard just for its verdict; BatchOf parses the same text
   // again for the value.
   given.shard = app.add_option("--shard", values.shard,
                                "convert only the inputs at positions K,\nK+N, K+2N, ... of the sorted list")
                    ->check([](const std::string& text) {
                       Shard parsed;
                       return ParseShard(text, parsed);
                    })
                    ->option_text("K/N")
                    ->group(kBatch);
   given.merge = app.add_option("--merge-index", values.mergeFolder,
                                "join the shards' index.K.json files of\nFOLDER into its index.json")
                    ->option_text("FOLDER")
                    ->group(help::kRecordsAndChecks);
   given.gallery = app.add_option("--gallery", values.galleryFolder,
                                  "write FOLDER/index.html, the page of\nits events, again from index.json")
                      ->option_text("FOLDER")
                      ->group(help::kRecordsAndChecks);
   app.add_option("--display-url", values.displayUrl,
                  "link each event of the folder's pages to\n"
                  "the web display: TEMPLATE with {folder}\n"
                  "(the event folder's URL), {event}, {run},\n"
                  "{subrun} and {evt} filled, percent-encoded")
      ->option_text("TEMPLATE")
      ->check([](const std::string& text) {
         const std::string problem = DisplayUrlProblem(text);
         return problem.empty() ? problem : "the template " + problem;
      })
      ->group(help::kOutput);
   // A batch's worker sends its report (WorkerReport.h) on this descriptor,
   // reads its input on this one, which the command line would show to
   // every user, and dies with its batch, whatever ends it.
   auto* report = app.add_option("--report-fd", values.reportFd)->group("");
   // The empty group keeps an option out of --help, which prints the named groups alone. They
   // still parse like the others.
   auto* inputFd = app.add_option("--input-fd", values.inputFd)->group("");
   auto* batchPid = app.add_option("--batch-pid", values.batchPid)->group("");
   // A worker is told that its folder holds another input's documents: --only then removes them.
   auto* folderOfAnother = app.add_flag("--folder-of-another", values.folderOfAnother)->group("");
   // Needing --all also keeps these options out of the folder modes and --validate: those exclude
   // --all, so "--merge-index DIR --from FILE" is refused without a rule of its own.
   for (CLI::Option* batchOnly :
        {given.from, jobs, given.timeout, force, quiet, given.shard, report, inputFd, batchPid, folderOfAnother})
      batchOnly->needs(given.all);
   for (CLI::Option* folderMode : {given.merge, given.gallery})
      folderMode->excludes(given.all)
         ->excludes(given.list)
         ->excludes(given.document)
         ->excludes(given.output)
         ->excludes(given.compress);
   // With this the two folder modes exclude each other, and ModeOf may test them in either order.
   given.gallery->excludes(given.merge);
}

// Runs after the other two Add functions: it dereferences options they stored in given,
// --merge-index and --gallery among them.
void AddValidateOption(CLI::App& app, Values& values, const Given& given)
{
   auto* validate = app.add_flag("--validate", values.validate,
                                 "check the documents and folders given\n(plain or compressed) against their\nschemas")
                       ->group(help::kRecordsAndChecks);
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
   // The branches follow the modes: --validate wants at least one path, conversion and --list want
   // an input, and the folder modes, last, want none.
   if (values.validate) {
      if (values.inputs.empty()) throw CLI::RequiredError("--validate needs the documents or folders to check");
   } else if (given.merge->count() == 0 && given.gallery->count() == 0) {
      if (!values.all && !values.list && given.document->count() == 0) throw CLI::ValidationError(help::ChooseAMode());
      // --from counts as an input here even if its list later turns out empty. A worker's input
      // from --input-fd is already in values.inputs by now, so it passes like one typed.
      if (values.inputs.empty() && given.from->count() == 0) throw CLI::RequiredError("input");
      // Checked here, after the options that exclude --all: "--merge-index DIR --all" is told that.
      if (values.all && given.output->count() == 0)
         throw CLI::RequiresError(given.all->get_name(), given.output->get_name());
      // Without --all there is no --from either, so past this line --document and --list have
      // exactly one input, which ModeOf takes with front().
      if (!values.all && values.inputs.size() > 1)
         throw CLI::ValidationError("input", "--document and --list read one input; --all takes several");
   } else if (!values.inputs.empty()) {
      throw CLI::ValidationError(given.merge->count() ? "--merge-index" : "--gallery", "takes a folder and no input");
   }
}

// The encoding --compress and --compress-level ask for; false, after saying why, for a level out of range.
bool ReadEncoding(const Values& values, const Given& given, EncodingChoice& encoding)
{
   // "identity" is listed for the default of Values::compress; without it, at() would throw
   // whenever --compress is absent.
   const std::map<std::string, Encoding> encodings = {{"gzip", Encoding::kGzip},
                                                      {"zstd", Encoding::kZstd},
                                                      {"identity", Encoding::kIdentity}};
   encoding.encoding = encodings.at(values.compress);
   const int level = values.compressLevel;
   // The level is tested only if it was given, as the 0 of an absent option may lie outside the
   // range. The range depends on the encoding: by the help text, 12 suits zstd but not gzip, which
   // is why a fixed CLI11 range on the option would not do.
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
   // Copies what the parser wrote directly: jobs, timeout, force and quiet. The members set below
   // come from elsewhere.
   BatchMode mode{values.batch};
   BatchOptions& batch = mode.batch;
   // Assigned before the list is read into the same vector; the other way round, this would wipe
   // what --from gave.
   batch.inputs = values.inputs;
   if (given.from->count()) {
      std::string error;
      if (!ReadInputList(values.fromList, batch.inputs, error)) {
         console::Error(error);
         return Finished{kExitUsage};
      }
   }
   // The result is not looked at because the option's check has accepted this very text. Without
   // --shard the optional stays empty.
   if (given.shard->count()) ParseShard(values.shard, batch.shard.emplace());
   batch.outputFolder = all.folder;
   batch.choice = all.choice;
   // Made from the same choice the batch keeps, so its workers write the documents it expects to
   // find.
   batch.workerArguments = WorkerArguments(all.choice);
   return mode;
}

// The mode the checked values ask for.
Mode ModeOf(Values& values, const Given& given)
{
   // The exclusions and CheckInputs have left one mode standing, so the tests just look for it.
   // Past --list, what remains is --document or --all, the two that need an encoding.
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
   // With --from alone no input is known yet and the empty string goes in; BatchOf takes the
   // folder and the choice from here, not the input.
   const AllOptions all{values.inputs.empty() ? "" : values.inputs.front(), values.output, choice, values.batch.quiet};
   // A single input is still a batch when it came through --from or when --shard was given, even
   // as 1/1: the count of inputs alone does not decide.
   const bool oneInput = values.inputs.size() == 1 && given.from->count() == 0 && given.shard->count() == 0;
   if (!oneInput) return BatchOf(values, given, all);
   // The default is -1, so any descriptor from 0 up marks a worker. It must be tested before
   // AllMode, which the same --all with one input would otherwise become.
   if (values.reportFd >= 0) {
      AllOptions worker = all;
      worker.folderOfAnother = values.folderOfAnother;
      return WorkerMode{worker, values.reportFd};
   }
   // The 0 is put in explicitly when --timeout is absent: it tells AllMode to convert in this
   // process, not in a worker that can be stopped.
   return AllMode{all, given.timeout->count() ? values.batch.timeoutSeconds : 0};
}

// Once parsed, the secrets of a URL on the command line are overwritten in
// place, as curl does with -u: every user sees the command line (ps), which
// shows them for moments at most and then the URL as the command shows it.
void HideSecretsOfCommandLine(int argc, char** argv)
{
   // Starts at 1, past the program's name.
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
   CLI::App app{"vexil-dump writes the JSON documents of a web 3D event display from a\n"
                "reconstruction chain's ROOT file.",
                "vexil-dump"};
   // Set before parsing, since --help is answered through it from within the catch below.
   app.formatter(std::make_shared<help::Formatter>());
   app.footer(help::Footer());
   Values values;
   Given given;
   // The order matters: AddBatchOptions ties its options to --all, --list and --output, which
   // AddConversionOptions stores in given.
   AddConversionOptions(app, values, given);
   AddBatchOptions(app, values, given);
   AddValidateOption(app, values, given);
   // CLI11 has a help flag of its own; it is declared again to put it in a group that
   // help::Formatter prints.
   app.set_help_flag("-h,--help", "show this help and exit")->group(help::kGeneral);
   app.set_version_flag("-V,--version", "vexil-dump " VEXIL_VERSION, "show the version and exit")
      ->group(help::kGeneral);
   try {
      app.parse(argc, argv);
      // Must follow the parse, which has copied the arguments into Values by then; done earlier,
      // the conversion would get the shortened URL.
      HideSecretsOfCommandLine(argc, argv);
      if (values.inputFd >= 0) {
         // Thrown inside the try, so it is reported and turned into a status like CLI11's own
         // errors.
         if (!values.inputs.empty()) throw CLI::ValidationError("--input-fd", "takes the one input, none beside it");
         std::string error;
         // The descriptor is read right into a new last element of inputs, the one input of this
         // worker. It has to happen before CheckInputs, which would otherwise complain that the
         // input is missing.
         if (!ReadInputFrom(values.inputFd, values.inputs.emplace_back(), error)) {
            console::Error(error);
            return {Finished{kExitUsage}};
         }
      }
      CheckInputs(values, given);
   } catch (const CLI::ParseError& e) {
      // --help and --version arrive as exceptions too: exit prints their text and returns 0.
      // CLI11's various nonzero codes are all folded into the one usage status.
      const int status = app.exit(e);
      return {Finished{status == 0 ? kExitSuccess : kExitUsage}};
   }
   // "-" means standard output for --document, but --all would take it as a folder's name.
   if (values.all && values.output == "-") {
      console::Error("--all writes files into a folder; standard output takes one --document");
      return {Finished{kExitUsage}};
   }
   // ModeOf may itself answer Finished, for a level out of range or an unreadable list; the other
   // three values are then passed along all the same.
   return {ModeOf(values, given), values.batchPid, values.displayUrl, values.threads};
}

std::vector<std::string> WorkerArguments(const AllChoice& choice)
{
   std::vector<std::string> options;
   if (choice.thumbnails) options.push_back("--thumbnails");
   // Joined without spaces, the form SplitNames takes apart again: charge and vtx become the two
   // arguments "--only" and "charge,vtx". An empty selection sends nothing, as an empty list would
   // be refused.
   if (!choice.only.empty()) {
      std::string names;
      for (const std::string& name : choice.only) names += (names.empty() ? "" : ",") + name;
      options.insert(options.end(), {"--only", names});
   }
   const EncodingChoice& encoding = choice.encoding;
   // --compress has no word for identity, so leaving it out is how a worker is told. Whatever does
   // not depend on compression has to be added above this return.
   if (encoding.encoding == Encoding::kIdentity) return options;
   options.insert(options.end(), {"--compress", EncodingName(encoding.encoding)});
   // Sent only after --compress, which --compress-level needs. Zstd at level 5 gives --compress
   // zstd --compress-level 5; level 0 is left out, so the worker also sees none given.
   if (encoding.level) options.insert(options.end(), {"--compress-level", std::to_string(encoding.level)});
   return options;
}

} // namespace vexildump
