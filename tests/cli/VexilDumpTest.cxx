// vexil-dump run as a user runs it: its modes, its files and its errors.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/inotify.h>
#include <unistd.h>

#include "ChainWriter.h"
#include "CliTest.h"
#include "SmallEvent.h"
#include "TFile.h"
#include "TTree.h"
#include "VexilReader.h"

namespace fs = std::filesystem;

namespace {

using namespace clitest;

// Runs the command on a complete chain file, on small ROOT files built here and on the bundled
// example, then checks the exit status, both output streams and the files left in the test's
// folder. Documents are compared byte for byte with the references, or with what VexilReader
// writes when called directly. The fixture builds two inputs with known gaps, one that lacks most
// trees and one whose dump stops with an error. Suites derived from it repeat one test body for
// each document name and for each wrong command line. Status 0 means done, 1 a failure with the
// files, 2 a refused command line.
class VexilDump : public CliTest {
protected:
   // A chain file of Trun and T_vtx only, with the vertex tree's branch kinds.
   fs::path VertexOnlyFile()
   {
      const fs::path path = Path("vertices.root");
      // Opening the file makes it ROOT's current directory, and trees made afterwards attach to
      // it. It must therefore come before both trees.
      TFile file(path.c_str(), "RECREATE");
      chainwriter::WriteRunTree({7, 2, 31, 0});
      // The file owns this tree and deletes it on closing, so there is no delete here.
      TTree* vtx = new TTree("T_vtx", "T_vtx");
      double x = 0, y = 0, z = 0;
      int type = 0, flagMain = 0, clusterId = 0;
      std::vector<int> subClusters;
      // ROOT takes a vector branch by the address of a pointer to the vector. Both the pointer and
      // the vector must outlive the last Fill.
      std::vector<int>* subClustersAddress = &subClusters;
      vtx->Branch("x", &x, "x/D");
      vtx->Branch("y", &y, "y/D");
      vtx->Branch("z", &z, "z/D");
      vtx->Branch("type", &type, "type/I");
      vtx->Branch("flag_main", &flagMain, "flag_main/I");
      vtx->Branch("cluster_id", &clusterId, "cluster_id/I");
      vtx->Branch("sub_cluster_ids", &subClustersAddress);
      // Fill stores the values the variables hold at that moment, so all are set first. For i = 2
      // the entry is x 21, y -1.25, z 402, type 2 and cluster 6.
      for (int i = 0; i < 3; ++i) {
         x = 10.5 * i;
         y = -3.25 + i;
         z = 400.0 + i;
         type = i;
         // Only the first vertex is flagged as the main one.
         flagMain = i == 0;
         clusterId = 4 + i;
         // The first argument is the length, the second the repeated value: entry 0 gets an empty
         // list, entry 1 gets [10] and entry 2 gets [11,11].
         // AllSkipsDocumentsWhoseTreesAreMissingAndSaysSo looks for exactly these lists.
         subClusters.assign(static_cast<size_t>(i), 9 + i);
         vtx->Fill();
      }
      // Write must come before Close, since the tree is gone once the file is closed.
      file.Write();
      file.Close();
      return path;
   }

   // A TMC whose daughter lists are one short of its tracks: the library's
   // MC dump throws instead of writing.
   fs::path BrokenTruthFile()
   {
      const fs::path path = Path("broken-mc.root");
      TFile file(path.c_str(), "RECREATE");
      TTree* tree = new TTree("TMC", "TMC");
      int ntrack = 2;
      // Two tracks, the second a daughter of the first: its mother entry is 1, the id of track 1.
      int id[2] = {1, 2}, pdg[2] = {13, 11}, process[2] = {0, 1}, mother[2] = {0, 1};
      float xyzt[2][4] = {}, momentum[2][4] = {{0, 0, 0.3f, 0.32f}, {0, 0, 0.02f, 0.021f}};
      // One inner list, which gives track 1 the daughter 2. Track 2, at index 1, has no list at
      // all, not even an empty one, and that is what stops the dump.
      std::vector<std::vector<int> > daughters{{2}};
      std::vector<std::vector<int> >* daughtersAddress = &daughters;
      // The arrays below take their length from this branch, so it has to be made before them.
      // With the value 2 each stores two tracks.
      tree->Branch("mc_Ntrack", &ntrack, "mc_Ntrack/I");
      tree->Branch("mc_id", id, "mc_id[mc_Ntrack]/I");
      tree->Branch("mc_pdg", pdg, "mc_pdg[mc_Ntrack]/I");
      tree->Branch("mc_process", process, "mc_process[mc_Ntrack]/I");
      tree->Branch("mc_mother", mother, "mc_mother[mc_Ntrack]/I");
      tree->Branch("mc_daughters", &daughtersAddress);
      tree->Branch("mc_startXYZT", xyzt, "mc_startXYZT[mc_Ntrack][4]/F");
      // Start and end points share one array of zeros; the dump fails on the daughters, so the
      // positions don't matter here.
      tree->Branch("mc_endXYZT", xyzt, "mc_endXYZT[mc_Ntrack][4]/F");
      tree->Branch("mc_startMomentum", momentum, "mc_startMomentum[mc_Ntrack][4]/F");
      tree->Branch("mc_endMomentum", momentum, "mc_endMomentum[mc_Ntrack][4]/F");
      tree->Fill();
      file.Write();
      file.Close();
      return path;
   }
};

TEST_F(VexilDump, AllWritesTheLibrarysDocumentsOfTheChainFile)
{
   const fs::path folder = Path("documents");
   Outcome run = Dump({"--all", kChainFile, "-o", folder.string()});
   ASSERT_EQ(run.status, 0) << run.err;
   std::set<std::string> expected;
   for (const auto& [name, reference] : kReferenceOf) {
      expected.insert(name);
      const std::string wanted = ReadFile(kChainDocuments + reference);
      // ReadFile gives an empty text for a file it can't open. Without this check a missing
      // reference and a missing output would compare as equal.
      ASSERT_FALSE(wanted.empty()) << reference;
      EXPECT_EQ(ReadFile(folder / name), wanted) << name;
   }
   // Nothing else but the event's summary (no thumbnail unless asked), no temporary file either.
   expected.insert("summary.json");
   // Comparing the whole set finds a file too many as well as one too few.
   EXPECT_EQ(FilesIn(folder), expected);
   EXPECT_EQ(run.out, "");
}

// Every open of a file, as the kernel tells them (inotify), while it lives.
// Closes are watched too: the kernel merges an event into an identical one
// still unread, so only opens and closes taking turns count each open.
class OpenCounter {
public:
   // Non-blocking, so that Opens returns once the queue is empty instead of waiting for the next
   // event. Close-on-exec keeps the descriptor from programs started while the counter lives.
   explicit OpenCounter(const fs::path& file) : fFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
   {
      // If the watch can't be set, the descriptor is given up and -1 marks the counter as not
      // working.
      if (fFd >= 0 && inotify_add_watch(fFd, file.c_str(), IN_OPEN | IN_CLOSE) < 0) {
         close(fFd);
         fFd = -1;
      }
   }
   ~OpenCounter()
   {
      if (fFd >= 0) close(fFd);
   }
   // The object owns its descriptor; a copy would close the same one a second time.
   OpenCounter(const OpenCounter&) = delete;
   OpenCounter& operator=(const OpenCounter&) = delete;
   // Has to be checked before Opens is relied on: with no watch the read fails at once and the
   // count is 0.
   bool Watching() const { return fFd >= 0; }

   // The opens since the last call.
   int Opens()
   {
      int opens = 0;
      // The bytes are read as inotify_event structures, so the buffer needs their alignment.
      alignas(inotify_event) char buffer[4096];
      // Reads until the queue is empty, when read returns -1. One read can deliver several events,
      // and each is a header followed by len bytes of name, so the step to the next is the sum of
      // both. Closes add 0 to the count.
      for (ssize_t got; (got = read(fFd, buffer, sizeof buffer)) > 0;)
         for (char* at = buffer; at < buffer + got;
              at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
      return opens;
   }

private:
   int fFd;
};

// A conversion reads its input through one open, whatever it writes: the
// file's header, keys and class layouts are read once, not once a document.
TEST_F(VexilDump, EachConversionOpensItsInputOnce)
{
   // A copy of its own, so that nobody else's use of the shared chain file is counted. It is made
   // before the watch starts, which leaves the copying itself out.
   const fs::path input = Path("event.root");
   fs::copy_file(kChainFile, input);
   OpenCounter counter(input);
   ASSERT_TRUE(counter.Watching());
   // Each way of reading an input: one-file --all, --all with batch options, one document to a
   // file, one to standard output, and the listing.
   const std::vector<std::vector<std::string> > conversions = {
      {"--all", input.string(), "-o", Path("all").string()},
      {"--all", input.string(), "-o", Path("batch").string(), "--timeout", "60", "-q"},
      {"-d", "rec_charge_cell", input.string(), "-o", Path("cell.json").string()},
      {"-d", "op", input.string()},
      {"--list", input.string()},
   };
   for (const std::vector<std::string>& args : conversions) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      const Outcome run = Dump(args);
      ASSERT_EQ(run.status, 0) << run.err;
      // Opens empties the queue, so each count covers only the command just run.
      EXPECT_EQ(counter.Opens(), 1);
   }
   // Shows that the single open served a full conversion and not one that wrote less.
   EXPECT_EQ(DocumentsIn(Path("all")).size(), kReferenceOf.size());
}

// Every document name, aliases included, to standard output and to a file.
class OneDocument : public VexilDump, public testing::WithParamInterface<std::pair<const char*, const char*> > {};

// Runs once for each pair of document name and reference file, first to standard output, then onto
// a file that already exists.
TEST_P(OneDocument, IsTheLibrarysBytesOnStandardOutputAndInAFile)
{
   const auto [name, reference] = GetParam();
   const std::string wanted = ReadFile(kChainDocuments + reference);
   ASSERT_FALSE(wanted.empty()) << reference;

   Outcome toStdout = Dump({"-d", name, kChainFile});
   EXPECT_EQ(toStdout.status, 0) << toStdout.err;
   EXPECT_EQ(toStdout.out, wanted);

   // Writing over an existing file replaces it whole.
   const fs::path target = Path("document.json");
   // The temporary stream closes at the end of the statement, so the old text is on disk before
   // the command runs.
   std::ofstream(target) << "an older and much longer document that must disappear entirely\n";
   // The long forms of the options are used here and the short -d above, so both spellings are
   // tried.
   Outcome toFile = Dump({"--document", name, kChainFile, "--output", target.string()});
   EXPECT_EQ(toFile.status, 0) << toFile.err;
   EXPECT_EQ(toFile.out, "");
   EXPECT_EQ(ReadFile(target), wanted);
   // The target must be the only name left, so a temporary file that stayed behind would show.
   EXPECT_EQ(FilesIn(fDir), std::set<std::string>{"document.json"});
}

// Each pair holds the name given to the command and the file it must reproduce. An alias such as
// charge has a reference of its own instead of sharing that of rec_charge_blob.
INSTANTIATE_TEST_SUITE_P(ChainFile, OneDocument,
                         testing::Values(std::make_pair("truth", "spacepoints-truth.json"),
                                         std::make_pair("true", "spacepoints-true.json"),
                                         std::make_pair("rec_simple", "spacepoints-rec_simple.json"),
                                         std::make_pair("simple", "spacepoints-simple.json"),
                                         std::make_pair("rec_charge_blob", "spacepoints-rec_charge_blob.json"),
                                         std::make_pair("charge", "spacepoints-charge.json"),
                                         std::make_pair("rec_charge_cell", "spacepoints-rec_charge_cell.json"),
                                         std::make_pair("deblob", "spacepoints-deblob.json"),
                                         std::make_pair("cluster", "spacepoints-cluster.json"),
                                         std::make_pair("vtx", "DumpVtx.json"), std::make_pair("op", "DumpOp.json"),
                                         std::make_pair("deadarea", "DumpDeadArea.json"),
                                         std::make_pair("mc", "DumpMC.json")),
                         [](const testing::TestParamInfo<std::pair<const char*, const char*> >& info) {
                            // The document name ends the test's name, so no name may appear twice
                            // in the list above.
                            return std::string(info.param.first);
                         });

// The table's line for a tree: its name, then its entry count or "missing".
std::string ListedCount(const std::string& listing, const std::string& tree)
{
   // Splitting on white space makes the result independent of the column widths. The first word
   // must equal the tree's name in full, so T_rec doesn't stop at the line of T_rec_charge.
   std::istringstream lines(listing);
   std::string line;
   while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string first, second;
      words >> first >> second;
      if (first == tree) return second;
   }
   // Differs from "missing", which is the table's own word for a tree that the file lacks.
   return "not listed";
}

TEST_F(VexilDump, ListShowsTreesEntriesAndTheDocumentsTheyFeed)
{
   Outcome chain = Dump({"--list", kChainFile});
   ASSERT_EQ(chain.status, 0) << chain.err;
   // The number of entries of each tree in the chain file, as text, because the listing is
   // compared as text.
   const std::map<std::string, std::string> entries =
      {{"Trun", "1"},       {"T_true", "50"}, {"T_rec", "50"},  {"T_rec_charge", "50"}, {"T_rec_charge_blob", "50"},
       {"T_cluster", "50"}, {"T_vtx", "6"},   {"T_flash", "5"}, {"T_match", "9"},       {"T_bad", "6"},
       {"TMC", "1"}};
   for (const auto& [tree, count] : entries) EXPECT_EQ(ListedCount(chain.out, tree), count) << tree;
   EXPECT_NE(chain.out.find("Trun                         1  run numbers of truth, true, rec_simple, simple, "
                            "rec_charge_blob, charge, rec_charge_cell, deblob, cluster, vtx, op\n"),
             std::string::npos)
      << chain.out;
   // The crossed pairing of options and trees shows in what each tree feeds.
   EXPECT_NE(chain.out.find("T_rec_charge                50  rec_charge_blob, charge"), std::string::npos) << chain.out;
   // T_rec_charge_blob feeds rec_charge_cell, while rec_charge_blob comes from T_rec_charge. Don't
   // put these two lines right by their names.
   EXPECT_NE(chain.out.find("T_rec_charge_blob           50  rec_charge_cell, deblob"), std::string::npos) << chain.out;
   EXPECT_EQ(chain.out.find("--all skips"), std::string::npos) << chain.out;

   // The same listing through the short option, for a file that holds only Trun and T_vtx.
   Outcome partial = Dump({"-l", VertexOnlyFile().string()});
   ASSERT_EQ(partial.status, 0) << partial.err;
   EXPECT_EQ(ListedCount(partial.out, "T_vtx"), "3");
   EXPECT_EQ(ListedCount(partial.out, "Trun"), "1");
   EXPECT_EQ(ListedCount(partial.out, "TMC"), "missing");
   EXPECT_EQ(ListedCount(partial.out, "T_flash"), "missing");
   EXPECT_NE(partial.out.find("--all writes: vtx.json\n"), std::string::npos) << partial.out;
   EXPECT_NE(partial.out.find("--all skips:  truth.json rec_simple.json rec_charge_blob.json rec_charge_cell.json "
                              "cluster.json op.json deadarea.json mc.json\n"),
             std::string::npos)
      << partial.out;
}

TEST_F(VexilDump, AllSkipsDocumentsWhoseTreesAreMissingAndSaysSo)
{
   const fs::path input = VertexOnlyFile();
   const fs::path folder = Path("documents");
   Outcome run = Dump({"-a", input.string(), "-o", folder.string()});
   ASSERT_EQ(run.status, 0) << run.err;
   // No space points: no thumbnail.
   EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"vtx.json", "summary.json"}));
   // Each document that can't be made is named on standard error, yet the status stays 0: under
   // --all a missing tree is no failure.
   for (const char* skipped :
        {"truth", "rec_simple", "rec_charge_blob", "rec_charge_cell", "cluster", "op", "deadarea", "mc"})
      EXPECT_NE(run.err.find(std::string("skipping ") + skipped + ":"), std::string::npos) << skipped << run.err;

   // What the library itself writes for the same file.
   const fs::path direct = Path("direct.json");
   {
      // The block ends the reader's life before its file is read below, so everything it writes up
      // to its destruction is in it.
      VexilReader reader(input.c_str(), direct.c_str());
      reader.DumpVtx();
   }
   EXPECT_EQ(ReadFile(folder / "vtx.json"), ReadFile(direct));
   // Checks the values themselves, so two files that are equally empty or equally wrong can't pass
   // as equal.
   EXPECT_NE(ReadFile(direct).find("\"sub_cluster_ids\":[[],[10],[11,11]],"), std::string::npos) << ReadFile(direct);
}

TEST_F(VexilDump, AskedDocumentWithoutItsTreesFailsAndWritesNothing)
{
   const fs::path input = VertexOnlyFile();
   // Asking for one document by name is stricter than --all: a missing tree gives status 1 instead
   // of a skip.
   Outcome toFile = Dump({"-d", "mc", input.string(), "-o", Path("mc.json").string()});
   EXPECT_EQ(toFile.status, 1);
   EXPECT_NE(toFile.err.find("has no TMC"), std::string::npos) << toFile.err;
   EXPECT_FALSE(fs::exists(Path("mc.json")));

   Outcome toStdout = Dump({"-d", "op", input.string()});
   EXPECT_EQ(toStdout.status, 1);
   EXPECT_EQ(toStdout.out, "");
   // The op document needs two trees, and the message names both.
   EXPECT_NE(toStdout.err.find("has no T_flash or T_match"), std::string::npos) << toStdout.err;
}

TEST_F(VexilDump, DumpThatFailsLeavesTheOldFileAndNoPartOfTheNewOne)
{
   const fs::path input = BrokenTruthFile();
   const fs::path target = Path("mc.json");
   // A short but recognisable old document; it must still be there after the failed run.
   std::ofstream(target) << "[]";
   Outcome run = Dump({"-d", "mc", input.string(), "-o", target.string()});
   EXPECT_EQ(run.status, 1);
   // The message gives the track both ways: its id is 2, its index in the arrays is 1.
   EXPECT_NE(run.err.find(input.string() + ", tree TMC: the dump stopped: branch mc_daughters of TMC holds 1 "
                                           "daughter lists for 2 tracks: track 2 (slot 1) has none"),
             std::string::npos)
      << run.err;
   EXPECT_EQ(ReadFile(target), "[]");
   EXPECT_EQ(FilesIn(fDir), (std::set<std::string>{"broken-mc.root", "mc.json"}));

   const fs::path folder = Path("documents");
   // TMC is the only tree in this file, so one document is tried and one fails. The folder didn't
   // exist before the run.
   Outcome all = Dump({"--all", input.string(), "-o", folder.string()});
   EXPECT_EQ(all.status, 1);
   EXPECT_NE(all.err.find("1 of 1 documents failed"), std::string::npos) << all.err;
   EXPECT_FALSE(fs::exists(folder)) << "the folder it made holds nothing, so it goes";

   Outcome toStdout = Dump({"-d", "mc", input.string()});
   EXPECT_EQ(toStdout.status, 1);
   // A dump that stops midway must not leave the beginning of a document on standard output, where
   // a reader could take it for a whole one.
   EXPECT_EQ(toStdout.out, "");
}

// One command line that must fail. The label ends the test's name, so it must be unique and made
// of letters, digits or underscores.
struct ErrorCase {
   const char* label;
   // MISSING and FOLDER are replaced as well: the first by a path where no file exists, the second
   // by the test's own folder.
   std::vector<std::string> args; // INPUT, NOTROOT and BLOCKED stand for the files the test makes
   int status;
   // A part of the expected text on standard error, not the whole of it.
   const char* message;
};
// Test listings name a case by its label rather than by its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class CommandErrors : public VexilDump, public testing::WithParamInterface<ErrorCase> {};

TEST_P(CommandErrors, ExitNonZeroWithAMessageAndWriteNothing)
{
   std::ofstream(Path("not-root.root")) << "this is plain text, not a ROOT file\n";
   std::ofstream(Path("blocked")) << "a file where a folder is wanted\n";
   // Taken after the two helper files are made, so the comparison at the end shows only what the
   // command added or removed.
   const std::set<std::string> before = FilesIn(fDir);
   std::vector<std::string> args;
   for (const std::string& arg : GetParam().args) {
      std::string word = arg;
      // Replaces the first occurrence inside the word, so FOLDER/out becomes a path below the
      // test's folder. A word without a placeholder stays as it is.
      auto replace = [&](const std::string& from, const std::string& to) {
         auto at = word.find(from);
         if (at != std::string::npos) word.replace(at, from.size(), to);
      };
      replace("INPUT", kChainFile);
      replace("NOTROOT", Path("not-root.root").string());
      replace("BLOCKED", Path("blocked").string());
      replace("MISSING", Path("no-such-file.root").string());
      replace("FOLDER", fDir.string());
      args.push_back(word);
   }
   Outcome run = Dump(args);
   EXPECT_EQ(run.status, GetParam().status) << run.err;
   EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
   EXPECT_EQ(run.out, "");
   // These are the names at the top of the folder, so an output folder made and left behind, such
   // as FOLDER/out, would be noticed too.
   EXPECT_EQ(FilesIn(fDir), before);
}

// A command line that names no mode is told every mode there is, the batch too.
TEST_F(VexilDump, NoModeNamesEveryMode)
{
   // An empty command line and one with nothing but an input must get the same answer.
   for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{kChainFile}}) {
      const Outcome run = Dump(args);
      EXPECT_EQ(run.status, 2);
      for (const char* mode : {"--document NAME INPUT", "--all INPUT -o FOLDER", "--all INPUT... -o FOLDER", "a batch",
                               "--list INPUT", "--validate PATH", "--merge-index FOLDER", "--gallery FOLDER"})
         EXPECT_NE(run.err.find(mode), std::string::npos) << mode << " in\n" << run.err;
   }
}

// Rows with status 1 have a valid command line but meet a file or folder they can't use. Rows with
// status 2 are refused for the command line itself. FOLDER alone names a folder that exists, which
// makes it a wrong input and a wrong target for one document.
INSTANTIATE_TEST_SUITE_P(
   Cases, CommandErrors,
   testing::Values(
      ErrorCase{"MissingInput", {"-d", "vtx", "MISSING"}, 1, "no-such-file.root: no such file"},
      ErrorCase{"MissingInputList", {"--list", "MISSING"}, 1, "no such file"},
      ErrorCase{"NotRootInput", {"--all", "NOTROOT", "-o", "FOLDER/out"}, 1, "not a readable ROOT file"},
      ErrorCase{"FolderAsInput", {"-d", "mc", "FOLDER"}, 1, "it is a directory"},
      ErrorCase{"OutputUnderAFile", {"-d", "vtx", "INPUT", "-o", "BLOCKED/vtx.json"}, 1, "cannot write"},
      ErrorCase{"OutputIsAFolder", {"-d", "vtx", "INPUT", "-o", "FOLDER"}, 1, "it is a directory"},
      ErrorCase{"AllFolderUnderAFile", {"--all", "INPUT", "-o", "BLOCKED/documents"}, 1, "as the output folder"},
      ErrorCase{"AllFolderIsAFile", {"--all", "INPUT", "-o", "BLOCKED"}, 1, "as the output folder"},
      ErrorCase{"AllToStandardOutput", {"--all", "INPUT", "-o", "-"}, 2, "standard output takes one --document"},
      ErrorCase{"UnknownOption", {"--bogus", "INPUT"}, 2, "--bogus"},
      ErrorCase{"UnknownDocument", {"-d", "blob", "INPUT"}, 2, "blob not in"},
      ErrorCase{"NoMode", {"INPUT"}, 2, "choose what to do:\n  vexil-dump --document NAME INPUT"},
      ErrorCase{"NoInput", {"--list"}, 2, "input is required"},
      ErrorCase{"AllWithoutOutput", {"--all", "INPUT"}, 2, "--all requires --output"},
      ErrorCase{"TwoModes", {"-d", "vtx", "--list", "INPUT"}, 2, "excludes"},
      ErrorCase{"ListWithOutput", {"--list", "INPUT", "-o", "FOLDER/x"}, 2, "excludes"}),
   [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

TEST_F(VexilDump, HelpAndVersion)
{
   Outcome help = Dump({"--help"});
   EXPECT_EQ(help.status, 0);
   EXPECT_NE(help.out.find("Examples:"), std::string::npos) << help.out;
   EXPECT_NE(help.out.find("vexil-dump --all event.root -o event-documents"), std::string::npos) << help.out;
   // Lines a terminal shows whole, and none of the parser's notes on what needs or excludes what.
   std::istringstream lines(help.out);
   // The line break isn't part of the line, so 80 characters still fit.
   for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
   for (const char* note : {"Excludes:", "Needs:", "TEXT", "{truth"})
      EXPECT_EQ(help.out.find(note), std::string::npos) << note << " in\n" << help.out;
   // The groups, in this order.
   std::size_t at = 0;
   // Each search starts where the last group was found, so a group in the wrong place counts as
   // missing. After a miss the position stays, and the later groups are still checked. The line
   // break in front ties each heading to the start of a line.
   for (const char* group :
        {"\nOne document:\n", "\nAll documents:\n", "\nBatches (", "\nRecords and checks:\n", "\nOutput:\n",
         "\nDocuments (", "\nRemote inputs:\n", "\nExamples:\n", "\nExit status:\n"}) {
      const std::size_t found = help.out.find(group, at);
      EXPECT_NE(found, std::string::npos) << group << " after byte " << at << " of\n" << help.out;
      if (found != std::string::npos) at = found;
   }

   Outcome version = Dump({"--version"});
   EXPECT_EQ(version.status, 0);
   // VEXIL_VERSION has to be a string literal: the compiler joins it with its neighbours into one
   // text.
   EXPECT_EQ(version.out, "vexil-dump " VEXIL_VERSION "\n");
}

// The bundled example, as the build writes it: every document is there and
// is JSON, with the amounts of data the example promises.
TEST_F(VexilDump, ExampleDocumentsAreCompleteJson)
{
   // The example is made by a build target of its own; without it the test stops here and says
   // what to build.
   ASSERT_TRUE(fs::exists(VEXIL_EXAMPLE_FILE)) << "build the example-event target first";
   const fs::path folder = Path("example");
   Outcome run = Dump({"--all", VEXIL_EXAMPLE_FILE, "-o", folder.string()});
   ASSERT_EQ(run.status, 0) << run.err;
   std::map<std::string, nlohmann::json> documents;
   for (const auto& [name, reference] : kReferenceOf) {
      (void)reference;
      // A document that doesn't parse is reported and the loop goes on, so one run shows all the
      // bad ones.
      try {
         documents[name] = nlohmann::json::parse(ReadFile(folder / name));
      } catch (const nlohmann::json::exception& e) {
         ADD_FAILURE() << name << " is not JSON: " << e.what();
      }
   }
   // The right side of the assignment runs first, so a failed parse adds no entry and the number
   // falls short. Stopping here keeps the lookups below from working on null documents.
   ASSERT_EQ(documents.size(), kReferenceOf.size());

   for (const char* flavour :
        {"truth.json", "rec_simple.json", "rec_charge_blob.json", "rec_charge_cell.json", "cluster.json"}) {
      // The fields are parallel arrays with one value per point, so each must be as long as x.
      const nlohmann::json& points = documents[flavour];
      EXPECT_GE(points["x"].size(), 1000u) << flavour;
      for (const char* field : {"y", "z", "q", "nq", "cluster_id", "real_cluster_id"})
         EXPECT_EQ(points[field].size(), points["x"].size()) << flavour << " " << field;
      // The set drops repeats, which leaves the number of different clusters and not of points.
      std::set<double> clusters(points["cluster_id"].begin(), points["cluster_id"].end());
      EXPECT_GE(clusters.size(), 5u) << flavour;
   }

   const nlohmann::json& op = documents["op.json"];
   ASSERT_GE(op["op_pes"].size(), 2u);
   // Each flash has one value for each of 32 channels.
   for (const nlohmann::json& flash : op["op_pes"]) EXPECT_EQ(flash.size(), 32u);
   // Adds up the clusters matched to all flashes. A single flash may have an empty list, but not
   // all of them.
   size_t matched = 0;
   for (const nlohmann::json& clusters : op["op_cluster_ids"]) matched += clusters.size();
   EXPECT_GE(matched, 1u);

   const nlohmann::json& vtx = documents["vtx.json"];
   // The total over all vertices, so one without sub-clusters is fine if another has more: lists
   // of 0, 1 and 2 entries for three vertices add up to 3 and pass.
   size_t subClusters = 0;
   for (const nlohmann::json& list : vtx["sub_cluster_ids"]) subClusters += list.size();
   EXPECT_GE(vtx["x"].size(), 2u);
   EXPECT_GE(subClusters, vtx["x"].size());

   const nlohmann::json& dead = documents["deadarea.json"];
   EXPECT_GE(dead.size(), 3u);
   // Fewer than three corners wouldn't enclose an area.
   for (const nlohmann::json& polygon : dead) EXPECT_GE(polygon.size(), 3u);

   // The MC tree: a neutrino interaction's primaries with their daughters,
   // the deuteron it knocks out among the shown particles (named by the
   // particle table where it has the code, by the nucleus otherwise).
   size_t nodes = 0;
   bool nucleus = false;
   // A lambda can't call itself by name, so it is held in a std::function that it captures by
   // reference. The walk ends at the leaves, whose children list is empty.
   std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& node) {
      ++nodes;
      const std::string text = node["text"];
      // Tests the start of the text only. The space after the name keeps longer names with the
      // same beginning from matching.
      if (text.rfind("H-2 ", 0) == 0 || text.rfind("Deuteron ", 0) == 0) nucleus = true;
      for (const nlohmann::json& child : node["children"]) visit(child);
   };
   const nlohmann::json& mc = documents["mc.json"];
   ASSERT_TRUE(mc.is_array());
   for (const nlohmann::json& root : mc) visit(root);
   // More nodes than roots means that at least one root has daughters.
   EXPECT_GT(nodes, mc.size());
   EXPECT_GE(nodes, 30u);
   EXPECT_TRUE(nucleus);

   // Behind the shown particles: a few hundred tracks, nuclei among them.
   TFile file(VEXIL_EXAMPLE_FILE);
   // Null if the file has no TMC or if it is no tree. The file owns the tree, so nothing here
   // deletes it.
   auto* truth = dynamic_cast<TTree*>(file.Get("TMC"));
   ASSERT_NE(truth, nullptr);
   // GetEntry writes mc_Ntrack values straight into this array, so it has room for the largest
   // number of tracks. Being static keeps it off the stack.
   static int pdg[VexilReader::MAX_TRACKS];
   int ntrack = 0;
   truth->SetBranchAddress("mc_Ntrack", &ntrack);
   truth->SetBranchAddress("mc_pdg", pdg);
   // GetEntry returns the number of bytes read, so 0 means there was no entry and the variables
   // weren't filled.
   ASSERT_GT(truth->GetEntry(0), 0);
   EXPECT_GE(ntrack, 200);
   EXPECT_LE(ntrack, 1000);
   // In the PDG numbering nuclei have ten-digit codes, for example 1000010020 for the deuteron.
   // The set counts kinds of nuclei, not tracks.
   std::set<int> nuclei;
   // The second bound is needed because the checks on ntrack above report a failure without ending
   // the test, so a larger number could still reach this loop.
   for (int i = 0; i < ntrack && i < VexilReader::MAX_TRACKS; ++i)
      if (pdg[i] > 1000000000) nuclei.insert(pdg[i]);
   EXPECT_GE(nuclei.size(), 3u);
}

} // namespace
