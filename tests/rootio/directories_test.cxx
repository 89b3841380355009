// Files with folders, nested and with several cycles of a tree, across
// readers: one written by the real ROOT 5.34 (directories.C, through
// root.exe) lists the same in rootio as in ROOT, key by key and value by
// value; one rootio writes the same way lists the same in ROOT and reads in
// JSROOT. The parts that need ROOT 5.34 or node are skipped without them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "MessageCollector.h"
#include "TDirectory.h"
#include "TFile.h"
#include "TKey.h"
#include "TList.h"
#include "TTree.h"

namespace {

using nlohmann::json;

// The process id in the name keeps test processes that run at once from using each other's files.
// Nothing is created here, and whoever writes the file also removes it.
std::string scratch(const std::string& name)
{
   return testing::TempDir() + "rootio-directories-" + std::to_string(::getpid()) + "-" + name;
}

// True for a folder as well as a file, which the check for the installed jsroot module relies on.
bool exists(const std::string& path)
{
   struct stat st {};
   return ::stat(path.c_str(), &st) == 0;
}

// Standard output of a command; the test fails when it does not exit 0.
std::string run(const std::string& command)
{
   std::string out;
   // The command goes through the shell, so callers quote their paths. Only standard output is
   // caught; a caller who also wants the errors adds 2>&1.
   FILE* pipe = ::popen(command.c_str(), "r");
   if (!pipe) {
      ADD_FAILURE() << "cannot run " << command;
      return out;
   }
   std::array<char, 4096> buffer{};
   size_t n;
   while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
   // The pipe has been read to its end by now, so the command is not cut off while still writing.
   // A failure is only recorded, and the caller still gets the output.
   EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
   return out;
}

// The same file as directories.C's "write", through rootio.
void fillEntries(TTree* tree, int seed, int entries)
{
   // Static because the branches are given these addresses and the caller writes the tree after
   // this function has returned. All trees filled here share them, which works as they are filled
   // one after another.
   static int n;
   static float c[3];
   static double d;
   tree->Branch("n", &n, "n/I");
   tree->Branch("c", c, "c[n]/F");
   tree->Branch("d", &d, "d/D");
   for (int i = 0; i < entries; ++i) {
      // n runs 0, 1, 2, 0, ..., so it stays within c's three elements and some entries have an
      // empty array. With seed 2, entry 2 has n = 2, c = {4, 4.25} and d = 0.2 + 2/3. Quarters are
      // exact in a float; thirds need all of a double's digits.
      n = i % 3;
      for (int k = 0; k < n; ++k) c[k] = static_cast<float>(seed + i + k / 4.0);
      d = seed / 10.0 + i / 3.0;
      tree->Fill();
   }
}

// Returns nothing because ASSERT_NE needs a void function; a failure there leaves this function
// only, not the calling test.
void writeFile(const std::string& path)
{
   TFile file(path.c_str(), "RECREATE");
   auto* top = new TTree("t", "top");
   fillEntries(top, 1, 4);
   top->Write();
   TDirectory* ana = file.mkdir("ana", "analysis");
   ASSERT_NE(ana, nullptr);
   // A new tree joins the folder that is current when it is made, so each cd comes before its new.
   // The folder also owns the tree, hence no delete.
   ana->cd();
   auto* cycles = new TTree("t", "cycles");
   int n = 0;
   cycles->Branch("n", &n, "n/I");
   // The tree is not reset between writes, so each cycle holds the entries of those before it: 1,
   // then 1 + 2 = 3, then 3 + 3 = 6, with n = 10, 20, 21, 30, 31, 32 in the last.
   for (int cycle = 1; cycle <= 3; ++cycle) {
      for (int i = 0; i < cycle; ++i) {
         n = 10 * cycle + i;
         cycles->Fill();
      }
      cycles->SetTitle(("cycle " + std::to_string(cycle)).c_str());
      cycles->Write();
   }
   ana->mkdir("deep")->cd();
   auto* deep = new TTree("d", "two levels down");
   fillEntries(deep, 2, 5);
   deep->Write();
   // Makes both levels in one call. The outer folder x gets the whole path 'x/y' as its title,
   // which expectTheWrittenContent looks for.
   file.mkdir("x/y");
   file.cd("x/y");
   auto* none = new TTree("e", "no entries");
   fillEntries(none, 3, 0);
   none->Write();
   file.cd();
   file.mkdir("empty");
   file.Close();
}

// directories.C's "list", through rootio.
void listTree(TTree& tree, std::string& out)
{
   int n = 0;
   float c[3];
   double d = 0;
   // The tree of several cycles has only the branch n, so the other two are bound and printed only
   // where they exist.
   const bool hasValues = tree.GetBranch("c") != nullptr;
   tree.SetBranchAddress("n", &n);
   if (hasValues) {
      tree.SetBranchAddress("c", c);
      tree.SetBranchAddress("d", &d);
   }
   char line[256];
   // The leading "@ " is what runRoot picks listing lines by. The layout has to match the macro's
   // output to the character, since the two listings are compared as plain strings.
   std::snprintf(line, sizeof line, "@   %lld entries\n", static_cast<long long>(tree.GetEntries()));
   out += line;
   for (Long64_t i = 0; i < tree.GetEntries(); ++i) {
      tree.GetEntry(i);
      std::snprintf(line, sizeof line, "@   n=%d", n);
      out += line;
      if (hasValues) {
         for (int k = 0; k < n; ++k) {
            // Nine digits for a float and seventeen for a double tell any two values apart, so
            // equal text means equal values.
            std::snprintf(line, sizeof line, " %.9g", c[k]);
            out += line;
         }
         std::snprintf(line, sizeof line, " d=%.17g", d);
         out += line;
      }
      out += "\n";
   }
   // The tree stays in its directory after this call, so it must not keep the addresses of these
   // local variables.
   tree.ResetBranchAddresses();
}

// Goes down depth first. The prefix is empty at the top and otherwise ends in a slash, so the tree
// d is listed as ana/deep/d;1.
void listDirectory(TDirectory& dir, const std::string& where, std::string& out)
{
   TIter next(dir.GetListOfKeys());
   while (auto* key = static_cast<TKey*>(next())) {
      // Asking by name and cycle reads the very object the key stands for; the name alone would
      // give the newest cycle for each key of ana/t.
      const std::string namecycle = std::string(key->GetName()) + ";" + std::to_string(key->GetCycle());
      out += "@ " + where + namecycle + " " + key->GetClassName() + " '" + key->GetTitle() + "'\n";
      if (std::string(key->GetClassName()) == "TDirectoryFile") {
         TDirectory* sub = dir.GetDirectory(namecycle.c_str());
         ASSERT_NE(sub, nullptr) << where << namecycle;
         listDirectory(*sub, where + key->GetName() + "/", out);
      } else {
         auto* tree = dynamic_cast<TTree*>(dir.Get(namecycle.c_str()));
         ASSERT_NE(tree, nullptr) << where << namecycle;
         listTree(*tree, out);
      }
   }
}

std::string listWithRootio(const std::string& path)
{
   TFile file(path.c_str());
   EXPECT_FALSE(file.IsZombie());
   std::string out;
   listDirectory(file, "", out);
   return out;
}

const std::string kRootSys = VEXIL_SHARED_DIR "/root-5.34";

// directories.C run by ROOT 5.34's interpreter; its listing lines only.
std::string runRoot(const std::string& mode, const std::string& path)
{
   // The single quotes hand root.exe the macro with its arguments, as in
   // directories.C("list","/tmp/f.root"), as one word. Errors join the output so that run can show
   // them on a failure.
   const std::string command = "ROOTSYS='" + kRootSys + "' LD_LIBRARY_PATH='" + kRootSys + "/lib' '" + kRootSys +
                               "/bin/root.exe' -b -q -l '" VEXIL_DIRECTORIES_MACRO "(\"" + mode + "\",\"" + path +
                               "\")' 2>&1";
   std::string listing;
   const std::string all = run(command);
   for (size_t at = 0; at < all.size();) {
      // A last line without a newline ends with the text, and the step past it then ends the loop.
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      if (all.compare(at, 2, "@ ") == 0) listing += all.substr(at, end - at) + "\n";
      at = end + 1;
   }
   return listing;
}

// What both files hold, checked apart from the comparison between readers.
void expectTheWrittenContent(const std::string& listing)
{
   // Two empty listings would compare equal, so known lines are looked for as well. A string of
   // two lines ties a key to what follows it, such as cycle 3 to its six entries.
   for (const char* line :
        {"@ t;1 TTree 'top'\n@   4 entries\n", "@ ana;1 TDirectoryFile 'analysis'\n",
         "@ ana/t;3 TTree 'cycle 3'\n@   6 entries\n", "@ ana/t;1 TTree 'cycle 1'\n@   1 entries\n",
         "@ ana/deep/d;1 TTree 'two levels down'\n@   5 entries\n", "@   n=2 4 4.25 d=0.8666666666666667\n",
         "@ x;1 TDirectoryFile 'x/y'\n@ x/y;1 TDirectoryFile 'y'\n", "@ x/y/e;1 TTree 'no entries'\n@   0 entries\n",
         "@ empty;1 TDirectoryFile 'empty'\n"})
      EXPECT_NE(listing.find(line), std::string::npos) << line << "in\n" << listing;
}

class AcrossReaders : public testing::Test {
public:
   void SetUp() override
   {
      if (!exists(kRootSys + "/bin/root.exe")) GTEST_SKIP() << "no ROOT 5.34 in " << kRootSys;
   }
   // Done here so that the files also go when an ASSERT leaves a test early. Tests therefore enter
   // their paths in made before writing.
   void TearDown() override
   {
      for (const std::string& p : made) std::remove(p.c_str());
   }
   std::vector<std::string> made;
};

TEST_F(AcrossReaders, AFileROOTWroteListsTheSameInRootio)
{
   const std::string path = scratch("by-root.root");
   made.push_back(path);
   runRoot("write", path);
   ASSERT_TRUE(exists(path));
   const std::string byRoot = runRoot("list", path);
   expectTheWrittenContent(byRoot);
   EXPECT_EQ(listWithRootio(path), byRoot);
}

TEST_F(AcrossReaders, AFileRootioWroteListsTheSameInROOT)
{
   const std::string byRootio = scratch("by-rootio.root");
   const std::string byRoot = scratch("by-root.root");
   made = {byRootio, byRoot};
   writeFile(byRootio);
   const std::string listing = listWithRootio(byRootio);
   expectTheWrittenContent(listing);
   EXPECT_EQ(runRoot("list", byRootio), listing);
   // And the same as the file ROOT writes holds.
   runRoot("write", byRoot);
   EXPECT_EQ(runRoot("list", byRoot), listing);
}

// JSROOT reads each tree of the file rootio wrote by its path.
TEST(DirectoriesInJsroot, TreesInSubdirectoriesReadByTheirPaths)
{
   const std::string node = VEXIL_NODE_EXECUTABLE;
   if (node.empty()) GTEST_SKIP() << "node is not installed: JSROOT's reading is not checked";
   if (!exists(VEXIL_JSROOT_DIR "/node_modules/jsroot")) GTEST_SKIP() << "JSROOT is not installed";
   const std::string path = scratch("for-jsroot.root");
   writeFile(path);
   // The shell receives t\;1, where the backslash keeps the semicolon from ending the command.
   const std::string out =
      run("'" + node + "' '" VEXIL_JSROOT_DIR "/dump-values.mjs' '" + path + "' t ana/t ana/t\\;1 ana/deep/d x/y/e");
   std::remove(path.c_str());
   // Parsing without exceptions gives a discarded value for bad JSON, so the next check can show
   // the output.
   const json dump = json::parse(out, nullptr, false);
   ASSERT_FALSE(dump.is_discarded()) << out;
   const json& trees = dump.at("trees");
   EXPECT_EQ(trees.at("t").at("entries").get<int>(), 4);
   EXPECT_EQ(trees.at("ana/t").at("entries").get<int>(), 6);
   EXPECT_EQ(trees.at("ana/t;1").at("entries").get<int>(), 1);
   EXPECT_EQ(trees.at("x/y/e").at("entries").get<int>(), 0);
   EXPECT_EQ(trees.at("ana/t").at("branches").at("n").at("values"), json({10, 20, 21, 30, 31, 32}));
   const json& deep = trees.at("ana/deep/d").at("branches");
   ASSERT_EQ(deep.at("d").at("values").size(), 5u);
   for (int i = 0; i < 5; ++i) {
      // Compared exactly, with the expression fillEntries uses for seed 2, so a single lost digit
      // shows.
      EXPECT_EQ(deep.at("d").at("values")[i].get<double>(), 2 / 10.0 + i / 3.0) << "entry " << i;
      std::vector<double> c;
      for (int k = 0; k < i % 3; ++k) c.push_back(static_cast<float>(2 + i + k / 4.0));
      EXPECT_EQ(deep.at("c").at("values")[i].get<std::vector<double>>(), c) << "entry " << i;
   }
}

// Where ROOT would leave a pointer to a deleted directory or a tree whose
// baskets lie in another file, rootio keeps to what stays sound.
TEST(DirectoriesKeptSound, ClosingAFileLeavesNoneOfItsFoldersCurrent)
{
   const std::string path = scratch("closed.root");
   {
      TFile file(path.c_str(), "RECREATE");
      ASSERT_NE(file.mkdir("a"), nullptr);
      ASSERT_TRUE(file.cd("a"));
      file.Close();
      EXPECT_EQ(gDirectory, nullptr) << "ROOT's would be gROOT";
   }
   // Made with no current folder, the tree belongs to no file and this scope alone owns it.
   TTree tree("t", "made after the close");
   EXPECT_EQ(tree.GetDirectory(), nullptr);
   std::remove(path.c_str());
}

TEST(DirectoriesKeptSound, ATreeWrittenWhileAnotherFilesFolderIsCurrentGoesIntoItsOwn)
{
   const std::string first = scratch("first.root");
   const std::string second = scratch("second.root");
   {
      TFile one(first.c_str(), "RECREATE");
      one.mkdir("a")->cd();
      int x = 5;
      auto* tree = new TTree("t", "in first");
      tree->Branch("x", &x, "x/I");
      tree->Fill();
      TFile two(second.c_str(), "RECREATE");
      two.mkdir("b")->cd();
      // The second file's folder b is current here, but the tree was made in the first file's
      // folder a and must be written there.
      EXPECT_GT(tree->Write(), 0);
      two.Close();
      one.Close();
   }
   TFile one(first.c_str());
   EXPECT_NE(one.Get("a/t"), nullptr);
   TFile two(second.c_str());
   EXPECT_EQ(two.GetDirectory("b")->GetListOfKeys()->GetSize(), 0);
   std::remove(first.c_str());
   std::remove(second.c_str());
}

TEST(DirectoriesKeptSound, NoFolderIsMadeInAFileOpenForReading)
{
   const std::string path = scratch("read-only.root");
   writeFile(path);
   TFile file(path.c_str());
   // Has to exist before the two mkdir calls to catch what they report.
   vexil::MessageCollector messages;
   EXPECT_EQ(file.mkdir("new"), nullptr) << "ROOT's would be a folder in memory only";
   EXPECT_EQ(file.GetDirectory("ana")->mkdir("new"), nullptr);
   ASSERT_EQ(messages.Messages().size(), 2u) << messages.Text();
   EXPECT_EQ(messages.Messages()[0].location, "TFile::mkdir");
   EXPECT_EQ(messages.Messages()[0].text, path + ":/ is not open for writing");
   EXPECT_EQ(messages.Messages()[1].location, "TDirectoryFile::mkdir");
   // Still only t, ana, x and empty.
   EXPECT_EQ(file.GetListOfKeys()->GetSize(), 4);
   std::remove(path.c_str());
}

} // namespace
