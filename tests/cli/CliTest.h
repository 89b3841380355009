// What the vexil-dump tests share: a folder of its own for each test, and
// vexil-dump run as a real process.
#ifndef VEXIL_CLI_TEST_H
#define VEXIL_CLI_TEST_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"

namespace clitest {

namespace fs = std::filesystem;

inline const std::string kChainFile = std::string(VEXIL_SHARED_DIR) + "/rootfiles/chain-event-root-5.34.root";
inline const std::string kChainDocuments =
   std::string(VEXIL_SHARED_DIR) + "/rootfiles/chain-event-root-5.34.documents/";

// The document of each --all file name in the shared chain file's references.
inline const std::map<std::string, std::string> kReferenceOf = {
   {"truth.json", "spacepoints-truth.json"},
   {"rec_simple.json", "spacepoints-rec_simple.json"},
   {"rec_charge_blob.json", "spacepoints-rec_charge_blob.json"},
   {"rec_charge_cell.json", "spacepoints-rec_charge_cell.json"},
   {"cluster.json", "spacepoints-cluster.json"},
   {"vtx.json", "DumpVtx.json"},
   {"op.json", "DumpOp.json"},
   {"deadarea.json", "DumpDeadArea.json"},
   {"mc.json", "DumpMC.json"},
};

struct Outcome {
   int status; // the exit status, -1 when a signal ended the process
   std::string out;
   std::string err;
};

// How to start vexil-dump.
struct Launch {
   std::vector<std::string> args;
   std::vector<std::string> asUser; // a command that runs the rest as another user, e.g. setpriv ...
   int standardOutput = -1;         // a descriptor for its standard output; -1: a file of the test
   bool ignoreSigpipe = false;      // started with SIGPIPE ignored, as some parents do
   std::vector<std::pair<std::string, std::string> > environment; // set for it
};

// Starts the process with standard error (and, unless given, standard output)
// going to the files named.
inline pid_t Start(const Launch& launch, const fs::path& out, const fs::path& err)
{
   std::vector<std::string> words = launch.asUser;
   words.push_back(VEXIL_DUMP);
   words.insert(words.end(), launch.args.begin(), launch.args.end());
   std::vector<char*> argv;
   for (std::string& word : words) argv.push_back(word.data());
   argv.push_back(nullptr);
   const pid_t pid = fork();
   if (pid == 0) {
      const int outFd =
         launch.standardOutput >= 0 ? launch.standardOutput : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (outFd < 0 || errFd < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) _exit(127);
      signal(SIGPIPE, launch.ignoreSigpipe ? SIG_IGN : SIG_DFL);
      for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
      execvp(argv[0], argv.data());
      _exit(127);
   }
   return pid;
}

inline int WaitFor(pid_t pid)
{
   int raw = 0;
   while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
   }
   return raw;
}

// A folder of its own for every test, kept when the test fails.
class CliTest : public testing::Test {
protected:
   void SetUp() override { fDir = FreshTestFolder("vexil-dump-test"); }
   void TearDown() override { RemoveTestFolder(fDir); }

   fs::path Path(const std::string& name) const { return fDir / name; }

   // Runs vexil-dump to its end and collects what it says.
   Outcome Run(const Launch& launch)
   {
      const fs::path out = Path("stdout.txt");
      const fs::path err = Path("stderr.txt");
      const int raw = WaitFor(Start(launch, out, err));
      Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
      fs::remove(out);
      fs::remove(err);
      return run;
   }
   Outcome Dump(const std::vector<std::string>& args)
   {
      Launch launch;
      launch.args = args;
      return Run(launch);
   }

   fs::path fDir;
};

} // namespace clitest

#endif
