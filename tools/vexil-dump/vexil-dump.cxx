// vexil-dump: the VexilReader dumps from the command line. Every document is
// written by the library's own dump method, so its bytes are the library's.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "Batch.h"
#include "Documents.h"
#include "PendingFile.h"
#include "TFile.h"
#include "TTree.h"
#include "VexilReader.h"

namespace fs = std::filesystem;
using vexildump::Document;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Entries of every known tree the file holds; a tree the file lacks is absent.
using TreeEntries = std::map<std::string, long long>;

void Complain(const std::string& message)
{
   std::cerr << "vexil-dump: " << message << "\n";
}

// Opens the input to see that it is a readable ROOT file and which of the
// known trees it holds. The dumps open the file again through the library.
bool ReadTreeEntries(const std::string& input, TreeEntries& entries)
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
   std::unique_ptr<TFile> file(TFile::Open(input.c_str()));
   if (!file || file->IsZombie()) {
      // For a URL, TFile::Open has said why, naming it without credentials.
      if (local) Complain("cannot open " + input + ": not a readable ROOT file");
      return false;
   }
   for (const std::string& name : vexildump::KnownTrees())
      if (auto* tree = dynamic_cast<TTree*>(file->Get(name.c_str()))) entries[name] = tree->GetEntries();
   file->Close();
   return true;
}

bool HasTreesOf(const Document& document, const TreeEntries& entries)
{
   for (const std::string& tree : document.trees)
      if (entries.count(tree)) return true;
   return false;
}

std::string TreeList(const Document& document)
{
   std::string list;
   for (const std::string& tree : document.trees) list += (list.empty() ? "" : " or ") + tree;
   return list;
}

// Writes one document into file (which exists and is empty); an empty result
// means success, anything else says what failed.
std::string DumpInto(const std::string& input, const Document& document, const fs::path& file)
{
   try {
      VexilReader reader(input.c_str(), file.c_str());
      if (!reader.jsonFile.is_open()) return "cannot open it for writing";
      vexildump::Dump(document, reader);
      reader.jsonFile.close(); // flushes, so a full disk shows here
      if (reader.jsonFile.fail()) return "writing failed";
   } catch (const std::exception& e) {
      return std::string("the dump stopped: ") + e.what();
   }
   return "";
}

bool WriteToFile(const std::string& input, const Document& document, const fs::path& target)
{
   vexildump::PendingFile pending(target);
   if (!pending.Ok()) {
      Complain("cannot write " + target.string() + ": " + pending.Error());
      return false;
   }
   std::string failure = DumpInto(input, document, pending.TemporaryPath());
   if (!failure.empty()) {
      Complain(document.name + " -> " + target.string() + ": " + failure + "; nothing written");
      return false;
   }
   if (!pending.Commit()) {
      Complain("cannot write " + target.string() + ": " + pending.Error());
      return false;
   }
   return true;
}

// The document goes to a private temporary file first, so standard output
// gets either the whole document or nothing.
bool WriteToStandardOutput(const std::string& input, const Document& document)
{
   std::error_code ec;
   fs::path folder = fs::temp_directory_path(ec);
   if (ec) folder = "/tmp";
   vexildump::PendingFile pending(folder / "vexil-dump.json");
   if (!pending.Ok()) {
      Complain("cannot create a temporary file in " + folder.string() + ": " + pending.Error());
      return false;
   }
   std::string failure = DumpInto(input, document, pending.TemporaryPath());
   if (!failure.empty()) {
      Complain(document.name + ": " + failure + "; nothing written");
      return false;
   }
   std::ifstream written(pending.TemporaryPath(), std::ios::binary);
   if (!written) {
      Complain(document.name + ": cannot read back " + pending.TemporaryPath().string());
      return false;
   }
   if (written.peek() != std::ifstream::traits_type::eof()) std::cout << written.rdbuf();
   std::cout.flush();
   if (!std::cout) {
      Complain(document.name + ": writing to standard output failed");
      return false;
   }
   return true;
}

int RunOne(const std::string& input, const Document& document, const std::string& output)
{
   TreeEntries entries;
   if (!ReadTreeEntries(input, entries)) return kExitFailure;
   if (!HasTreesOf(document, entries)) {
      Complain(input + " has no " + TreeList(document) + ", so there is no " + document.name +
               " document; nothing written");
      return kExitFailure;
   }
   std::error_code ec;
   if (output != "-" && fs::is_directory(output, ec)) {
      Complain("cannot write " + output + ": it is a directory (--all writes into a folder)");
      return kExitFailure;
   }
   bool written = output == "-" ? WriteToStandardOutput(input, document) : WriteToFile(input, document, output);
   return written ? 0 : kExitFailure;
}

int RunAll(const std::string& input, const fs::path& folder)
{
   TreeEntries entries;
   if (!ReadTreeEntries(input, entries)) return kExitFailure;
   std::error_code ec;
   fs::create_directories(folder, ec);
   std::error_code statError;
   if (ec || !fs::is_directory(folder, statError)) {
      Complain("cannot use " + folder.string() + " as the output folder: " +
               (ec ? ec.message() : std::string("not a directory")));
      return kExitFailure;
   }
   int asked = 0;
   int written = 0;
   for (const Document& document : vexildump::AllDocuments()) {
      if (!document.inAll) continue;
      if (!HasTreesOf(document, entries)) {
         std::cerr << "vexil-dump: skipping " << document.name << ": " << input << " has no "
                   << TreeList(document) << "\n";
         continue;
      }
      ++asked;
      fs::path target = folder / (document.name + ".json");
      if (WriteToFile(input, document, target)) {
         ++written;
         std::cerr << "wrote " << target.string() << "\n";
      }
   }
   if (asked == 0) {
      Complain(input + " holds none of the trees the documents are made from; nothing written");
      return kExitFailure;
   }
   if (written < asked) {
      Complain(std::to_string(asked - written) + " of " + std::to_string(asked) + " documents failed");
      return kExitFailure;
   }
   std::cerr << written << " documents in " << folder.string() << "\n";
   return 0;
}

std::string FedDocuments(const std::string& tree)
{
   const bool runInfo = tree == vexildump::kRunInfoTree;
   std::string names;
   for (const Document& document : vexildump::AllDocuments()) {
      bool feeds = runInfo && document.readsRunInfo;
      for (const std::string& fed : document.trees) feeds = feeds || fed == tree;
      if (feeds) names += (names.empty() ? "" : ", ") + document.name;
   }
   return runInfo ? "run numbers of " + names : names;
}

int RunList(const std::string& input)
{
   TreeEntries entries;
   if (!ReadTreeEntries(input, entries)) return kExitFailure;
   std::cout << input << "\n";
   std::cout << std::left << std::setw(20) << "tree" << std::right << std::setw(10) << "entries"
             << "  documents\n";
   for (const std::string& tree : vexildump::KnownTrees()) {
      auto found = entries.find(tree);
      std::cout << std::left << std::setw(20) << tree << std::right << std::setw(10)
                << (found == entries.end() ? std::string("missing") : std::to_string(found->second)) << "  "
                << FedDocuments(tree) << "\n";
   }
   std::string all;
   std::string skipped;
   for (const Document& document : vexildump::AllDocuments()) {
      if (!document.inAll) continue;
      std::string& list = HasTreesOf(document, entries) ? all : skipped;
      list += (list.empty() ? "" : " ") + document.name + ".json";
   }
   std::cout << "--all writes: " << (all.empty() ? "nothing" : all) << "\n";
   if (!skipped.empty()) std::cout << "--all skips:  " << skipped << "\n";
   return 0;
}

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
          "\n"
          "--all writes one file per document, named after it (truth.json, rec_simple.json,\n"
          "rec_charge_blob.json, rec_charge_cell.json, cluster.json, vtx.json, op.json,\n"
          "deadarea.json, mc.json), and skips a document whose trees the file lacks.\n"
          "A file is written under a temporary name and renamed when complete.\n"
          "\n"
          "Exit status: 0 when every asked document was written, 1 when the input, an\n"
          "output or a dump failed, 2 for a wrong command line.";
}

} // namespace

int main(int argc, char** argv)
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
                             ->check(CLI::IsMember(vexildump::DocumentNames()));
   auto* allFlag = app.add_flag("-a,--all", all, "write every document the file has trees for into --output");
   auto* listFlag = app.add_flag("-l,--list", list, "show which known trees the file holds and what they feed");
   auto* outputOption =
      app.add_option("-o,--output", output,
                     "with --document: the file to write, - for standard output (the default); "
                     "with --all: the folder, created if needed");
   documentOption->excludes(allFlag)->excludes(listFlag);
   allFlag->excludes(listFlag)->needs(outputOption);
   listFlag->excludes(outputOption);

   vexildump::BatchOptions batch;
   std::string fromList;
   std::string shard;
   std::string mergeFolder;
   int reportFd = -1;
   const char* kBatch = "Many inputs (--all with several inputs, --from or --shard: each into OUTPUT/NAME/)";
   auto* fromOption =
      app.add_option("--from", fromList, "read the inputs from this file, one a line; - for standard input")
         ->group(kBatch);
   auto* jobsOption =
      app.add_option("-j,--jobs", batch.jobs, "conversions at once, each in a process of its own (default: the cores)")
         ->check(CLI::Range(1u, 4096u))
         ->group(kBatch);
   auto* timeoutOption =
      app.add_option("--timeout", batch.timeoutSeconds, "stop a conversion after this many seconds (default: none)")
         ->check(CLI::PositiveNumber)
         ->group(kBatch);
   auto* forceFlag =
      app.add_flag("--force", batch.force, "convert inputs whose documents are already complete too")->group(kBatch);
   auto* quietFlag = app.add_flag("-q,--quiet", batch.quiet, "no progress")->group(kBatch);
   auto* shardOption =
      app.add_option("--shard", shard, "convert only the inputs at position K modulo N of the sorted list (K/N)")
         ->check([](const std::string& text) {
            vexildump::Shard parsed;
            return vexildump::ParseShard(text, parsed);
         })
         ->group(kBatch);
   auto* mergeOption =
      app.add_option("--merge-index", mergeFolder, "join the shards' index.K.json of this folder into index.json")
         ->group(kBatch);
   // A batch's worker sends the run numbers of its input on this descriptor.
   auto* reportOption = app.add_option("--report-fd", reportFd)->group("");
   for (CLI::Option* batchOnly : {fromOption, jobsOption, timeoutOption, forceFlag, quietFlag, shardOption}) {
      batchOnly->needs(allFlag);
      reportOption->excludes(batchOnly);
   }
   reportOption->needs(allFlag);
   mergeOption->excludes(allFlag)->excludes(listFlag)->excludes(documentOption)->excludes(outputOption);

   try {
      app.parse(argc, argv);
      if (mergeOption->count() == 0) {
         if (!all && !list && documentOption->count() == 0)
            throw CLI::ValidationError("choose --document NAME, --all or --list (see --help)");
         if (inputs.empty() && fromOption->count() == 0) throw CLI::RequiredError("input");
         if (!all && inputs.size() > 1)
            throw CLI::ValidationError("input", "--document and --list read one input; --all takes several");
      } else if (!inputs.empty()) {
         throw CLI::ValidationError("--merge-index", "takes a folder and no input");
      }
   } catch (const CLI::ParseError& e) {
      int status = app.exit(e);
      return status == 0 ? 0 : kExitUsage;
   }

   if (mergeOption->count()) return vexildump::MergeIndex(mergeFolder);
   if (list) return RunList(inputs.front());
   if (all) {
      if (output == "-") {
         Complain("--all writes files into a folder; standard output takes one --document");
         return kExitUsage;
      }
      if (inputs.size() == 1 && fromOption->count() == 0 && shardOption->count() == 0) {
         if (reportFd >= 0) vexildump::ReportRunInfo(reportFd, inputs.front());
         if (timeoutOption->count())
            return vexildump::RunOneWithTimeout(inputs.front(), output, batch.timeoutSeconds, batch.quiet);
         return RunAll(inputs.front(), output);
      }
      batch.inputs = inputs;
      if (fromOption->count()) {
         std::string error;
         if (!vexildump::ReadInputList(fromList, batch.inputs, error)) {
            Complain(error);
            return kExitUsage;
         }
      }
      if (shardOption->count()) vexildump::ParseShard(shard, batch.shard.emplace());
      batch.outputFolder = output;
      return vexildump::RunBatch(batch);
   }
   return RunOne(inputs.front(), *vexildump::FindDocument(documentName), output.empty() ? "-" : output);
}
