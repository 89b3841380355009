// vexil-dump: the VexilReader dumps from the command line. Every document is
// written by the library's own dump method, so its bytes are the library's.
// main reads the command line into one mode and hands it to its piece.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <unistd.h>

#include "Documents.h"
#include "TROOT.h"
#include "batch/Batch.h"
#include "console/Console.h"
#include "conversion/Conversion.h"
#include "gallery/Gallery.h"
#include "output/DocumentEncoding.h"
#include "output/Signals.h"
#include "record/WorkerReport.h"
#include "validation/Validate.h"

using namespace vexildump;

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
          "the folder as they are: not asked for, not stale. A batch records the choice\n"
          "per event (\"only\"): such an event is complete for that choice or less, and\n"
          "converted again when more is asked.\n"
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
          "An input may be a URL: root:// or xroot:// (XRootD), http:// or https://.\n"
          "\n"
          "Environment:\n"
          "  VEXIL_NET_TIMEOUT  seconds a server may stay silent before a URL's read fails\n"
          "                     (default 60)\n"
          "  VEXIL_NET_WHOLE_FILE_BYTES  a URL's file of at most this many bytes is fetched\n"
          "                     whole in one request (default 1048576; 0: none)\n"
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

enum class Mode { kValidate, kList, kOneDocument, kAll, kAllWithTimeout, kBatch, kWorker, kMerge, kGallery };

int Main(int argc, char** argv)
{
   CLI::App app{"Writes the event display's JSON documents of a reconstruction-chain ROOT file.", "vexil-dump"};
   app.footer(Examples());
   app.set_version_flag("-V,--version", "vexil-dump " VEXIL_VERSION);

   std::vector<std::string> inputs;
   std::string documentName;
   std::string output;
   bool all = false;
   bool list = false;
   app.add_option("input", inputs, "the ROOT files to read (--document and --list take one)");
   auto* documentOption = app.add_option("-d,--document", documentName, "write this one document")
                             ->check(CLI::IsMember(DocumentNames()));
   auto* allFlag = app.add_flag("-a,--all", all, "write every document the file has trees for into --output");
   auto* listFlag = app.add_flag("-l,--list", list, "show which known trees the file holds and what they feed");
   auto* outputOption =
      app.add_option("-o,--output", output,
                     "with --document: the file to write, - for standard output (the default); "
                     "with --all: the folder, created if needed");
   std::string compress = "identity";
   int compressLevel = 0;
   const std::map<std::string, Encoding> encodings = {
      {"gzip", Encoding::kGzip}, {"zstd", Encoding::kZstd}, {"identity", Encoding::kIdentity}};
   auto* compressOption =
      app.add_option("--compress", compress,
                     "compress each document as it is written: gzip (NAME.json.gz, one member, which browsers "
                     "decode when served with Content-Encoding: gzip) or zstd (NAME.json.zst)")
         ->check(CLI::IsMember({"gzip", "zstd"}));
   app.add_option("--compress-level", compressLevel, "the compression level: gzip 1-9 (default 1), zstd 1-22 (default 3)")
      ->needs(compressOption);
   unsigned threads = 0;
   auto* threadsOption =
      app.add_option("--threads", threads,
                     "threads that decompress the input ahead of the conversion (default: the cores it may run on; "
                     "in a batch, each conversion's share)")
         ->check(CLI::Range(1u, 1024u));
   auto* thumbnailsFlag =
      app.add_flag("--thumbnails", "with --all: draw thumbnail.png of each event with space points")->needs(allFlag);
   std::string onlyList;
   app.add_option("--only", onlyList,
                  "with --all: write only these documents (NAME[,NAME...], aliases as the file --all writes from "
                  "their tree); the others already in the folder stay")
      ->type_name("NAMES")
      ->check([](const std::string& text) {
         if (SplitNames(text).empty()) return "names no document; the documents: " + JoinedNames();
         for (const std::string& name : SplitNames(text))
            if (!vexil::FindDocument(name)) return "no document " + name + "; the documents: " + JoinedNames();
         return std::string();
      })
      ->needs(allFlag);
   documentOption->excludes(allFlag)->excludes(listFlag);
   compressOption->excludes(listFlag);
   allFlag->excludes(listFlag);
   listFlag->excludes(outputOption);

   BatchOptions batch;
   std::string fromList;
   std::string shard;
   std::string mergeFolder;
   std::string galleryFolder;
   int reportFd = -1;
   const char* kBatch = "Many inputs (--all with several inputs, --from or --shard: each into OUTPUT/NAME/)";
   auto* fromOption =
      app.add_option("--from", fromList,
                     "read the inputs from this file, one a line, trimmed, # for a comment; - for standard input")
         ->group(kBatch);
   auto* jobsOption =
      app.add_option("-j,--jobs", batch.jobs, "conversions at once, each in a process of its own (default: the cores)")
         ->check(CLI::Range(1u, 4096u))
         ->group(kBatch);
   auto* timeoutOption =
      app.add_option("--timeout", batch.timeoutSeconds, "stop a conversion after this many seconds (default: none)")
         ->check([](const std::string& text) {
            // A longer wait is no limit but a mistake, and would overflow the clock.
            constexpr double kLongestSeconds = 365 * 24 * 3600.0;
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || !(seconds > 0 && seconds <= kLongestSeconds))
               return "takes seconds, more than 0 and at most 31536000 (a year), not " + text;
            return std::string();
         })
         ->group(kBatch);
   auto* forceFlag =
      app.add_flag("--force", batch.force, "convert inputs whose documents are already complete too")->group(kBatch);
   auto* quietFlag =
      app.add_flag("-q,--quiet", batch.quiet, "say only warnings and failures: no progress, no line per document")
         ->group(kBatch);
   auto* shardOption =
      app.add_option("--shard", shard, "convert only the inputs at position K modulo N of the sorted list (K/N)")
         ->check([](const std::string& text) {
            Shard parsed;
            return ParseShard(text, parsed);
         })
         ->group(kBatch);
   auto* mergeOption =
      app.add_option("--merge-index", mergeFolder, "join the shards' index.K.json of this folder into index.json")
         ->group(kBatch);
   auto* galleryOption =
      app.add_option("--gallery", galleryFolder,
                     "write this folder's index.html, the page of the events of its index.json, again")
         ->group(kBatch);
   std::string displayUrl;
   app.add_option("--display-url", displayUrl,
                  "link each event of the folder's pages to the web display: TEMPLATE with {folder} (the event "
                  "folder's URL), {event}, {run}, {subrun} and {evt} filled, percent-encoded")
      ->type_name("TEMPLATE")
      ->check([](const std::string& text) {
         const std::string problem = DisplayUrlProblem(text);
         return problem.empty() ? problem : "the template " + problem;
      })
      ->group(kBatch);
   // A batch's worker sends its report (WorkerReport.h) on this descriptor.
   auto* reportOption = app.add_option("--report-fd", reportFd)->group("");
   // ... reads its input on this one, which the command line would show to every user ...
   int inputFd = -1;
   auto* inputFdOption = app.add_option("--input-fd", inputFd)->group("");
   // ... and dies with it, whatever ends it.
   pid_t batchPid = 0;
   auto* batchPidOption = app.add_option("--batch-pid", batchPid)->group("");
   for (CLI::Option* batchOnly :
        {fromOption, jobsOption, timeoutOption, forceFlag, quietFlag, shardOption, reportOption, inputFdOption,
         batchPidOption})
      batchOnly->needs(allFlag);
   for (CLI::Option* folderMode : {mergeOption, galleryOption})
      folderMode->excludes(allFlag)->excludes(listFlag)->excludes(documentOption)->excludes(outputOption)->excludes(
         compressOption);
   galleryOption->excludes(mergeOption);
   bool validate = false;
   auto* validateFlag = app.add_flag("--validate", validate,
                                     "check documents (files or output folders, plain or compressed) against "
                                     "their schemas; the inputs are the paths to check");
   validateFlag->excludes(allFlag)->excludes(listFlag)->excludes(documentOption)->excludes(outputOption)->excludes(
      mergeOption)->excludes(galleryOption)->excludes(compressOption);

   try {
      app.parse(argc, argv);
      if (inputFd >= 0) {
         if (!inputs.empty()) throw CLI::ValidationError("--input-fd", "takes the one input, none beside it");
         std::string error;
         if (!ReadInputFrom(inputFd, inputs.emplace_back(), error)) {
            console::Error(error);
            return kExitUsage;
         }
      }
      if (validate) {
         if (inputs.empty()) throw CLI::RequiredError("--validate needs the documents or folders to check");
      } else if (mergeOption->count() == 0 && galleryOption->count() == 0) {
         if (!all && !list && documentOption->count() == 0)
            throw CLI::ValidationError("choose --document NAME, --all or --list (see --help)");
         if (inputs.empty() && fromOption->count() == 0) throw CLI::RequiredError("input");
         // Checked here, after the options that exclude --all: "--merge-index DIR --all" is told that.
         if (all && outputOption->count() == 0) throw CLI::RequiresError(allFlag->get_name(), outputOption->get_name());
         if (!all && inputs.size() > 1)
            throw CLI::ValidationError("input", "--document and --list read one input; --all takes several");
      } else if (!inputs.empty()) {
         throw CLI::ValidationError(mergeOption->count() ? "--merge-index" : "--gallery", "takes a folder and no input");
      }
   } catch (const CLI::ParseError& e) {
      int status = app.exit(e);
      return status == 0 ? kExitSuccess : kExitUsage;
   }
   if (all && output == "-") {
      console::Error("--all writes files into a folder; standard output takes one --document");
      return kExitUsage;
   }

   EncodingChoice encoding;
   encoding.encoding = encodings.at(compress);
   if (compressLevel && (compressLevel < MinLevel(encoding.encoding) || compressLevel > MaxLevel(encoding.encoding))) {
      console::Error("--compress-level: " + compress + " takes " + std::to_string(MinLevel(encoding.encoding)) + " to " +
                     std::to_string(MaxLevel(encoding.encoding)));
      return kExitUsage;
   }
   encoding.level = compressLevel;

   SetDisplayUrlTemplate(displayUrl);
   if (batchPid > 0) DieWithTheBatch(batchPid);
   // Asked for: a small event's conversion takes a quarter longer with its thumbnail.
   const bool thumbnails = thumbnailsFlag->count() > 0;
   const std::vector<std::string> only = AllSetDocuments(SplitNames(onlyList));
   const bool oneInput = inputs.size() == 1 && fromOption->count() == 0 && shardOption->count() == 0;
   const Mode mode = validate                  ? Mode::kValidate
                     : mergeOption->count()    ? Mode::kMerge
                     : galleryOption->count()  ? Mode::kGallery
                     : list                    ? Mode::kList
                     : !all                    ? Mode::kOneDocument
                     : !oneInput               ? Mode::kBatch
                     : reportFd >= 0           ? Mode::kWorker
                     : timeoutOption->count()  ? Mode::kAllWithTimeout
                                               : Mode::kAll;
   // A batch's workers, and the one of --timeout, take their share through
   // ROOT_MAX_THREADS, which EnableImplicitMT(0) reads.
   if (threadsOption->count()) setenv("ROOT_MAX_THREADS", std::to_string(threads).c_str(), 1);
   // One thread is the conversion's own: no pool beside it.
   if (mode == Mode::kOneDocument || mode == Mode::kAll || mode == Mode::kWorker) {
      ROOT::EnableImplicitMT(threads);
      if (ROOT::GetThreadPoolSize() < 2) ROOT::DisableImplicitMT();
   }
   switch (mode) {
   case Mode::kValidate: return RunValidate(inputs);
   case Mode::kMerge: return MergeIndex(mergeFolder);
   case Mode::kGallery: return RunGallery(galleryFolder);
   case Mode::kList: return ListInput(inputs.front());
   case Mode::kOneDocument: return ConvertOne(inputs.front(), documentName, output.empty() ? "-" : output, encoding);
   case Mode::kAll: return ConvertAll(inputs.front(), output, encoding, batch.quiet, thumbnails, only, nullptr);
   case Mode::kAllWithTimeout:
      return RunOneWithTimeout(inputs.front(), output, batch.timeoutSeconds, batch.quiet, encoding, thumbnails, only);
   case Mode::kWorker: {
      WorkerReportWriter report(reportFd);
      console::ReportTo(&report);
      const int status = ConvertAll(inputs.front(), output, encoding, batch.quiet, thumbnails, only, &report);
      report.PeakMemory();
      console::ReportTo(nullptr);
      return status;
   }
   case Mode::kBatch: {
      batch.inputs = inputs;
      if (fromOption->count()) {
         std::string error;
         if (!ReadInputList(fromList, batch.inputs, error)) {
            console::Error(error);
            return kExitUsage;
         }
      }
      if (shardOption->count()) ParseShard(shard, batch.shard.emplace());
      batch.outputFolder = output;
      batch.encoding = encoding;
      batch.thumbnails = thumbnails;
      batch.only = only;
      return RunBatch(batch);
   }
   }
   return kExitFailure;
}

} // namespace

int main(int argc, char** argv)
{
   RemoveTemporaryFilesOnSignals();
   // Whatever fails, the command says so and ends with its status: never
   // by an uncaught exception, which would leave no message and no record.
   try {
      return Main(argc, argv);
   } catch (const std::exception& e) {
      console::Error(std::string("stopped by an unexpected error: ") + e.what());
   } catch (...) {
      console::Error("stopped by an unexpected error");
   }
   return kExitFailure;
}
