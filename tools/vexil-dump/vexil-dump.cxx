// vexil-dump: the VexilReader dumps from the command line. Every document is
// written by the library's own dump method, so its bytes are the library's.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Batch.h"
#include "Documents.h"
#include "DocumentOutput.h"
#include "ReadingMessages.h"
#include "TemporaryFiles.h"
#include "TFile.h"
#include "TTree.h"
#include "VexilReader.h"

namespace fs = std::filesystem;
using vexildump::Document;

namespace {

// Status 1 is for an input, an output or a document that failed, 2 for a wrong command line.
// Examples() states both to the user, so the text and the values must change together.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The known trees of the input: those that read, and those that are there
// but cannot be read as a tree.
struct FileTrees {
   // Entry counts by tree name. A tree without entries is still listed, with 0, and counts as
   // present; a name in neither map is missing from the file.
   std::map<std::string, long long> entries;
   std::map<std::string, std::string> problems; // why, as "is a TH1F, not a tree"
};

void Complain(const std::string& message)
{
   std::cerr << "vexil-dump: " << message << "\n";
}

void PassOnWarnings(const vexildump::ReadingMessages& messages, const std::string& source)
{
   for (const vexildump::ReadingMessage& message : messages.Messages())
      if (!message.LosesData()) Complain("warning: " + source + ": " + message.Describe());
}

// Opens the input to see that it is a readable ROOT file and which of the
// known trees it holds. The dumps open the file again through the library.
bool ReadTrees(const std::string& input, FileTrees& trees)
{
   // A URL (root://, http://, ...) is for TFile::Open alone to judge.
   const bool local = input.find("://") == std::string::npos;
   std::error_code ec;
   if (local && !fs::exists(input, ec)) {
      Complain("cannot open " + input + ": no such file");
      return false;
   }
   if (local && fs::is_directory(input, ec)) {
      Complain("cannot open " + input + ": it is a directory");
      return false;
   }
   // The system's reason (Permission denied, ...), which a ROOT file open does not give.
   const int fd = local ? open(input.c_str(), O_RDONLY | O_CLOEXEC) : -1;
   // The descriptor serves to get errno and is closed at once; ROOT opens the file by itself
   // below. For a URL it stays -1, which is no error.
   if (local && fd < 0) {
      Complain("cannot open " + input + ": " + std::strerror(errno));
      return false;
   }
   if (fd >= 0) close(fd);
   vexildump::ReadingMessages opening;
   std::unique_ptr<TFile> file(TFile::Open(input.c_str()));
   if (!file || file->IsZombie()) {
      if (local)
         Complain("cannot open " + input + ": not a readable ROOT file" +
                  (opening.Messages().empty() ? "" : " (" + opening.Joined() + ")"));
      else // the messages of TFile::Open name a URL without its credentials
         for (const vexildump::ReadingMessage& message : opening.Messages()) Complain(message.Describe());
      return false;
   }
   for (const std::string& name : vexildump::KnownTrees()) {
      vexildump::ReadingMessages getting;
      TObject* object = file->Get(name.c_str());
      // Three outcomes are recorded: a tree with its entries, an object of another class, and a
      // name whose reading gave messages but no object. Nothing found and nothing said leaves the
      // name out of both maps, which AvailabilityOf takes as missing. Counts and texts are kept
      // rather than pointers, because the trees belong to the file and go when it closes.
      if (auto* tree = dynamic_cast<TTree*>(object))
         trees.entries[name] = tree->GetEntries();
      else if (object)
         trees.problems[name] = std::string("is a ") + object->ClassName() + ", not a tree";
      else if (!getting.Messages().empty())
         trees.problems[name] = "cannot be read: " + getting.Joined();
   }
   file->Close();
   PassOnWarnings(opening, input);
   return true;
}

// RunAll skips a missing document, counts an unreadable one as failed and writes a present one.
// RunOne fails for the first two, as that one document was asked for.
enum class Availability { kMissing, kUnreadable, kPresent };

// Whether the input has what a document is made from; for a tree that is
// there but does not read, `why` says so.
Availability AvailabilityOf(const Document& document, const FileTrees& trees, std::string& why)
{
   // One present tree is enough, but one unreadable tree rules the document out even if another
   // reads. For a document made from T_flash and T_match, T_flash alone gives kPresent, while
   // T_flash beside a histogram named T_match gives kUnreadable.
   bool present = false;
   for (const std::string& tree : document.trees) {
      if (auto problem = trees.problems.find(tree); problem != trees.problems.end()) {
         why = tree + " " + problem->second;
         return Availability::kUnreadable;
      }
      present = present || trees.entries.count(tree);
   }
   return present ? Availability::kPresent : Availability::kMissing;
}

std::string TreeList(const Document& document)
{
   std::string list;
   for (const std::string& tree : document.trees) list += (list.empty() ? "" : " or ") + tree;
   return list;
}

// "event.root, tree T_rec" or "event.root, trees T_flash and T_match"
std::string SourceOf(const std::string& input, const Document& document)
{
   std::string trees;
   for (const std::string& tree : document.trees) trees += (trees.empty() ? "" : " and ") + tree;
   return input + (document.trees.size() == 1 ? ", tree " : ", trees ") + trees;
}

// Writes one document to `output` (a file name, or - for standard output)
// through the library's own dump. A document whose reading lost data, or
// whose dump stopped, is not delivered; false after saying why.
bool WriteDocument(const std::string& input, const Document& document, const std::string& output)
{
   const std::string shownOutput = output == "-" ? "standard output" : output;
   std::string error;
   // Must outlive the message collector and the reader, whose callback and stream point to it;
   // being declared first, it is destroyed last.
   std::unique_ptr<vexildump::DocumentOutput> target = vexildump::DocumentOutput::Open(output, error);
   if (!target) {
      Complain("cannot write " + shownOutput + ": " + error);
      return false;
   }
   vexildump::ReadingMessages reading;
   // Once data is lost the document is not delivered: bytes not yet sent are withheld.
   reading.OnLostData([&target] { target->Buffer().Withhold(); });
   std::string stopped;
   try {
      // The reader lives inside the try block, so it is destroyed, and whatever that reports or
      // writes has happened, before the result is judged below.
      VexilReader reader(input.c_str(), nullptr);
      // Taken as a std::ostream because the rdbuf that sets a buffer belongs to that class; the
      // file stream classes hide it with one that takes no argument.
      std::ostream& json = reader.jsonFile;
      json.rdbuf(&target->Buffer()); // the reader's stream, with its classic locale, into the target
      vexildump::Dump(document, reader);
      json.flush();
   } catch (const std::exception& e) {
      stopped = e.what();
      // The document breaks off at this point, so bytes the buffer still holds must not follow the
      // ones already sent.
      target->Buffer().Withhold();
   }

   const std::string source = SourceOf(input, document);
   for (const vexildump::ReadingMessage& message : reading.Messages()) {
      const std::string branch = message.AbsentBranch();
      if (!branch.empty())
         Complain("warning: " + source + ": no branch " + branch + "; " + document.name +
                  " gives its values the default");
      else
         Complain(std::string(message.LosesData() ? "" : "warning: ") + source + ": " + message.Describe());
   }
   if (!stopped.empty()) Complain(source + ": the dump stopped: " + stopped);
   if (reading.LostData() || !stopped.empty()) {
      // Read before Abandon, and used to choose between three reports: a named file keeps its
      // earlier content, a direct target that received nothing is just not written, and one that
      // received bytes is incomplete after that many.
      const std::size_t sent = target->Buffer().BytesSent();
      target->Abandon();
      if (!target->Direct())
         Complain(document.name + " not written: data was lost; " + output + " is left as it was");
      else if (sent == 0)
         Complain(document.name + " not written to " + shownOutput + ": data was lost");
      else
         Complain(document.name + " to " + shownOutput + " is incomplete: data was lost after " +
                  std::to_string(sent) + " bytes had gone out");
      return false;
   }
   // Delivers the document. A pipe closed by its reader gives no complaint, but the false still
   // makes the exit status 1.
   if (!target->Commit(error)) {
      // A reader that has gone away (head -c) is no failure to report.
      if (target->Direct() && target->Buffer().WriteError() == EPIPE) return false;
      Complain("cannot write " + shownOutput + ": " + error);
      return false;
   }
   return true;
}

int RunOne(const std::string& input, const Document& document, const std::string& output)
{
   // The trees are looked at before the output is opened, so an input without the document's trees
   // leaves an existing output file untouched.
   FileTrees trees;
   if (!ReadTrees(input, trees)) return kExitFailure;
   std::string why;
   switch (AvailabilityOf(document, trees, why)) {
   case Availability::kMissing:
      Complain(input + " has no " + TreeList(document) + ", so there is no " + document.name +
               " document; nothing written");
      return kExitFailure;
   case Availability::kUnreadable:
      Complain(input + ": " + why + ", so there is no " + document.name + " document; nothing written");
      return kExitFailure;
   case Availability::kPresent: break;
   }
   std::error_code ec;
   if (output != "-" && fs::is_directory(output, ec)) {
      Complain("cannot write " + output + ": it is a directory (--all writes into a folder)");
      return kExitFailure;
   }
   return WriteDocument(input, document, output) ? 0 : kExitFailure;
}

// Removes the documents of --all's set that this run did not write, so the
// folder never holds one event's documents beside another's. Only regular
// files of those names go; anything else of such a name is left and named.
std::vector<std::string> RemoveOtherDocuments(const fs::path& folder, const std::set<std::string>& written)
{
   std::vector<std::string> removed;
   for (const Document& document : vexildump::AllDocuments()) {
      // Passes over documents outside the set of --all, which a separate --document run may have
      // put here, and those just written. What remains covers both the skipped and the failed
      // documents of this run.
      if (!document.inAll || written.count(document.name)) continue;
      const fs::path path = folder / (document.name + ".json");
      struct stat status {};
      // lstat does not follow a symlink, so a link of that name shows as not regular and is left,
      // whatever it points to. A failing lstat is taken as no file there.
      if (lstat(path.c_str(), &status) != 0) continue;
      if (!S_ISREG(status.st_mode)) {
         Complain("left " + path.string() + " of an earlier run: not a regular file, so not removed");
         continue;
      }
      if (unlink(path.c_str()) == 0)
         removed.push_back(path.filename().string());
      else
         Complain("cannot remove " + path.string() + " of an earlier run: " + std::strerror(errno));
   }
   return removed;
}

// Opens the input, prepares the folder, writes each document the input has trees for, then clears
// out the rest and reports. One document's failure does not stop the others; it is counted and
// gives status 1 at the end.
int RunAll(const std::string& input, const fs::path& folder)
{
   FileTrees trees;
   if (!ReadTrees(input, trees)) return kExitFailure; // an input that does not open leaves the folder alone
   std::error_code ec;
   fs::create_directories(folder, ec);
   std::error_code statError;
   if (ec || !fs::is_directory(folder, statError)) {
      Complain("cannot use " + folder.string() + " as the output folder: " +
               (ec ? ec.message() : std::string("not a directory")));
      return kExitFailure;
   }
   // Counts the documents whose trees are there, readable or not. The gap to written gives the
   // failures: 5 asked and 3 written is reported as 2 of 5 failed. A skipped document is in
   // neither.
   int asked = 0;
   std::set<std::string> written;
   for (const Document& document : vexildump::AllDocuments()) {
      if (!document.inAll) continue;
      std::string why;
      const Availability availability = AvailabilityOf(document, trees, why);
      if (availability == Availability::kMissing) {
         std::cerr << "vexil-dump: skipping " << document.name << ": " << input << " has no "
                   << TreeList(document) << "\n";
         continue;
      }
      ++asked;
      if (availability == Availability::kUnreadable) {
         Complain(document.name + " not written: " + input + ": " + why);
         continue;
      }
      const fs::path target = folder / (document.name + ".json");
      if (WriteDocument(input, document, target.string())) {
         written.insert(document.name);
         std::cerr << "wrote " << target.string() << "\n";
      }
   }
   // Comes before the test of asked, so an input with none of the known trees still clears the
   // folder of an earlier event's documents.
   const std::vector<std::string> removed = RemoveOtherDocuments(folder, written);
   if (!removed.empty()) {
      std::string names;
      for (const std::string& name : removed) names += " " + name;
      std::cerr << "vexil-dump: removed " << removed.size() << " document" << (removed.size() == 1 ? "" : "s")
                << " of an earlier run that this run did not write:" << names << "\n";
   }
   if (asked == 0) {
      Complain(input + " holds none of the trees the documents are made from; nothing written");
      return kExitFailure;
   }
   const int count = static_cast<int>(written.size());
   if (count < asked) {
      Complain(std::to_string(asked - count) + " of " + std::to_string(asked) + " documents failed");
      return kExitFailure;
   }
   std::cerr << count << " documents in " << folder.string() << "\n";
   return 0;
}

std::string FedDocuments(const std::string& tree)
{
   const bool runInfo = tree == vexildump::kRunInfoTree;
   std::string names;
   for (const Document& document : vexildump::AllDocuments()) {
      // A tree can feed a document in two ways: as one it is made from or, for the run information
      // tree, through readsRunInfo. One flag covers both, so a document is named once.
      bool feeds = runInfo && document.readsRunInfo;
      for (const std::string& fed : document.trees) feeds = feeds || fed == tree;
      if (feeds) names += (names.empty() ? "" : ", ") + document.name;
   }
   return runInfo ? "run numbers of " + names : names;
}

// Prints a row per known tree and then what --all would do, decided by the same AvailabilityOf
// that RunAll uses so that the two agree. An unreadable tree is shown and still gives status 0;
// only an input that does not open fails the listing.
int RunList(const std::string& input)
{
   FileTrees trees;
   if (!ReadTrees(input, trees)) return kExitFailure;
   std::cout << input << "\n";
   std::cout << std::left << std::setw(20) << "tree" << std::right << std::setw(10) << "entries"
             << "  documents\n";
   for (const std::string& tree : vexildump::KnownTrees()) {
      auto found = trees.entries.find(tree);
      const std::string count = found != trees.entries.end() ? std::to_string(found->second)
                                : trees.problems.count(tree) ? "unreadable"
                                                             : "missing";
      std::cout << std::left << std::setw(20) << tree << std::right << std::setw(10) << count << "  "
                << FedDocuments(tree) << "\n";
   }
   for (const auto& [tree, problem] : trees.problems) std::cout << tree << " " << problem << "\n";
   std::string all;
   std::string skipped;
   std::string failing;
   for (const Document& document : vexildump::AllDocuments()) {
      if (!document.inAll) continue;
      std::string why;
      const Availability availability = AvailabilityOf(document, trees, why);
      std::string& list = availability == Availability::kPresent ? all
                          : availability == Availability::kMissing ? skipped
                                                                   : failing;
      list += (list.empty() ? "" : " ") + document.name + ".json";
   }
   std::cout << "--all writes: " << (all.empty() ? "nothing" : all) << "\n";
   if (!skipped.empty()) std::cout << "--all skips:  " << skipped << "\n";
   if (!failing.empty()) std::cout << "--all fails:  " << failing << "\n";
   return 0;
}

// A worker is ended when its batch ends, even by SIGKILL: by SIGTERM, which
// removes its temporary files, unless it was started with SIGTERM ignored.
void DieWithTheBatch(pid_t batchPid)
{
   struct sigaction terminate {};
   sigaction(SIGTERM, nullptr, &terminate);
   // An ignored signal stays ignored across exec, so a worker started that way would outlive its
   // batch if sent SIGTERM. SIGKILL cannot be ignored, but it also leaves no chance to remove
   // temporary files.
   const int signal = terminate.sa_handler == SIG_IGN ? SIGKILL : SIGTERM;
   // The kernel sends the signal when the parent ends, but not for a parent that ended earlier;
   // getppid then gives another process's id, and the worker raises the signal itself.
   prctl(PR_SET_PDEATHSIG, signal);
   // The batch may have ended before the line above.
   if (getppid() != batchPid) raise(signal);
}

std::string Examples()
{
   // Shown below the options by --help. The document names are written out by hand here, while
   // --document checks against DocumentNames(), so a new document has to be added to this text
   // too.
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
          "\n"
          "--all writes one file per document, named after it (truth.json, rec_simple.json,\n"
          "rec_charge_blob.json, rec_charge_cell.json, cluster.json, vtx.json, op.json,\n"
          "deadarea.json, mc.json), skips a document whose trees the file lacks, and\n"
          "removes documents of that set which it does not write.\n"
          "A file is written under a temporary name and renamed when complete, keeping\n"
          "its mode; a symlink is followed; a device, FIFO or standard output is\n"
          "written directly. A document whose reading lost data is not written; what\n"
          "a device, FIFO or standard output had been sent before the loss (the dumps\n"
          "write each array as they read it) stays sent, and the command says how much.\n"
          "\n"
          "With several inputs, --from or --shard, each input goes into OUTPUT/NAME/\n"
          "(NAME: its file name without .root), converted by a process of its own, and\n"
          "OUTPUT/index.json (index.K.json for shard K) records every event. The same\n"
          "command again skips the events whose documents are complete.\n"
          "\n"
          "Exit status: 0 when every asked document was written (every input converted),\n"
          "1 when the input, an output or a document failed (some inputs failed), 2 for\n"
          "a wrong command line.";
}

} // namespace

namespace {

// Declares the options, parses them and passes control to one mode: merging, listing, --all for
// one input, a batch, or a single document. Conflicting options are refused while parsing, so the
// code after it can rely on the combinations that are left.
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
   // IsMember refuses a name that is not among the documents, which is what lets the last line of
   // Main dereference the result of FindDocument without a test.
   auto* documentOption = app.add_option("-d,--document", documentName, "write this one document")
                             ->check(CLI::IsMember(vexildump::DocumentNames()));
   auto* allFlag = app.add_flag("-a,--all", all, "write every document the file has trees for into --output");
   auto* listFlag = app.add_flag("-l,--list", list, "show which known trees the file holds and what they feed");
   auto* outputOption =
      app.add_option("-o,--output", output,
                     "with --document: the file to write, - for standard output (the default); "
                     "with --all: the folder, created if needed");
   // --document, --all and --list shut each other out, and --list takes no --output because it
   // prints to standard output.
   documentOption->excludes(allFlag)->excludes(listFlag);
   allFlag->excludes(listFlag);
   listFlag->excludes(outputOption);

   vexildump::BatchOptions batch;
   std::string fromList;
   std::string shard;
   std::string mergeFolder;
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
            // strtod stops at the first character it cannot use: end at the start means no number,
            // and end before the terminator means something follows, as in 90s. The range is a
            // negated condition so that nan, which strtod accepts and which fails both
            // comparisons, is refused too.
            if (end == text.c_str() || *end != '\0' || !(seconds > 0 && seconds <= kLongestSeconds))
               return "takes seconds, more than 0 and at most 31536000 (a year), not " + text;
            return std::string();
         })
         ->group(kBatch);
   auto* forceFlag =
      app.add_flag("--force", batch.force, "convert inputs whose documents are already complete too")->group(kBatch);
   auto* quietFlag = app.add_flag("-q,--quiet", batch.quiet, "no progress")->group(kBatch);
   auto* shardOption =
      app.add_option("--shard", shard, "convert only the inputs at position K modulo N of the sorted list (K/N)")
         ->check([](const std::string& text) {
            // Parsed here just for the error text, which is empty for a good value. The result is
            // dropped, and Main parses the accepted text again when it fills the batch options.
            vexildump::Shard parsed;
            return vexildump::ParseShard(text, parsed);
         })
         ->group(kBatch);
   auto* mergeOption =
      app.add_option("--merge-index", mergeFolder, "join the shards' index.K.json of this folder into index.json")
         ->group(kBatch);
   // A batch's worker sends the run numbers of its input on this descriptor.
   auto* reportOption = app.add_option("--report-fd", reportFd)->group("");
   // ... and dies with it, whatever ends it.
   pid_t batchPid = 0;
   auto* batchPidOption = app.add_option("--batch-pid", batchPid)->group("");
   for (CLI::Option* batchOnly :
        {fromOption, jobsOption, timeoutOption, forceFlag, quietFlag, shardOption, reportOption, batchPidOption})
      batchOnly->needs(allFlag);
   mergeOption->excludes(allFlag)->excludes(listFlag)->excludes(documentOption)->excludes(outputOption);

   // The checks below throw CLI11's own error types, so they end in the same handler as its
   // parsing errors and give the same status.
   try {
      app.parse(argc, argv);
      if (mergeOption->count() == 0) {
         if (!all && !list && documentOption->count() == 0)
            throw CLI::ValidationError("choose --document NAME, --all or --list (see --help)");
         // Without --all this guarantees an input, because --from needs --all; the calls of
         // RunList and RunOne rely on that when they take inputs.front().
         if (inputs.empty() && fromOption->count() == 0) throw CLI::RequiredError("input");
         // Checked here, after the options that exclude --all: "--merge-index DIR --all" is told that.
         if (all && outputOption->count() == 0) throw CLI::RequiresError(allFlag->get_name(), outputOption->get_name());
         if (!all && inputs.size() > 1)
            throw CLI::ValidationError("input", "--document and --list read one input; --all takes several");
      } else if (!inputs.empty()) {
         throw CLI::ValidationError("--merge-index", "takes a folder and no input");
      }
   } catch (const CLI::ParseError& e) {
      // --help and --version arrive here too, as errors whose exit status is 0. CLI11's other
      // codes differ by error, so they are folded into kExitUsage.
      int status = app.exit(e);
      return status == 0 ? 0 : kExitUsage;
   }

   // Done before the input is opened or a file written, so that a worker whose batch is already
   // gone does not begin.
   if (batchPid > 0) DieWithTheBatch(batchPid);
   if (mergeOption->count()) return vexildump::MergeIndex(mergeFolder);
   if (list) return RunList(inputs.front());
   if (all) {
      if (output == "-") {
         Complain("--all writes files into a folder; standard output takes one --document");
         return kExitUsage;
      }
      // One plain input writes into the folder itself: event.root with -o docs gives
      // docs/truth.json. Several inputs, a list or a shard go to RunBatch, where the same file
      // becomes docs/event/truth.json, even if the list holds a single input.
      if (inputs.size() == 1 && fromOption->count() == 0 && shardOption->count() == 0) {
         if (reportFd >= 0) vexildump::ReportRunInfo(reportFd, inputs.front());
         if (timeoutOption->count())
            return vexildump::RunOneWithTimeout(inputs.front(), output, batch.timeoutSeconds, batch.quiet);
         // Held back until the peak memory is reported, since that figure covers the conversion
         // only once it has ended.
         const int status = RunAll(inputs.front(), output);
         if (reportFd >= 0) vexildump::ReportPeakMemory(reportFd);
         return status;
      }
      batch.inputs = inputs;
      if (fromOption->count()) {
         std::string error;
         if (!vexildump::ReadInputList(fromList, batch.inputs, error)) {
            Complain(error);
            return kExitUsage;
         }
      }
      // The option's check has accepted this text already, so the returned error is not looked at.
      // emplace runs only when the option was given, which leaves the shard as it was for a batch
      // that is not split.
      if (shardOption->count()) vexildump::ParseShard(shard, batch.shard.emplace());
      batch.outputFolder = output;
      return vexildump::RunBatch(batch);
   }
   return RunOne(inputs.front(), *vexildump::FindDocument(documentName), output.empty() ? "-" : output);
}

} // namespace

int main(int argc, char** argv)
{
   // Set up before Main can create a temporary file, so that a signal does not find one without
   // its handler.
   vexildump::RemoveTemporaryFilesOnSignals();
   // Whatever fails, the command says so and ends with its status: never
   // by an uncaught exception, which would leave no message and no record.
   try {
      return Main(argc, argv);
   } catch (const std::exception& e) {
      Complain(std::string("stopped by an unexpected error: ") + e.what());
   } catch (...) {
      Complain("stopped by an unexpected error");
   }
   return kExitFailure;
}
