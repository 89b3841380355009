// vexil-dump's batch over many inputs with -j 1, -j 2 and -j of every core
// (and the small inputs' rate with thumbnails against without):
// files and megabytes a second, the speed-up over one worker, the largest
// worker's peak memory against that of the same file converted alone, and
// the batch process's own CPU time per file (starting workers, reading
// their reports, the manifest), the part that does not run in parallel,
// and what a restart that finds every event complete costs an event.
// Small events are copies of the bundled example, large ones copies
// of the benchmark's large event; all are written once and kept.
//
//   vexil_batch_bench [--small N] [--large N] [--large-scale S]
//
// Exit status: 0 when every target is met but the known misses
// (docs/benchmarks.md), 3 when another is missed, 1 when a run failed.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "EventData.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Process {
   int status = -1;
   double seconds = 0;
   double ownCpuSeconds = 0; // the process's own, its children's left out
};

// User and system time of an ended, not yet reaped process, without its children's.
double OwnCpuSeconds(pid_t pid)
{
   std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
   std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   std::istringstream fields(stat.substr(stat.rfind(')') + 2));
   std::string field;
   unsigned long long user = 0, system = 0;
   for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stoull(field);
      if (i == 15) system = std::stoull(field);
   }
   return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs the command with standard error into errorFile (and descriptor 3
// into reportFile, when given) and waits for it.
Process RunCommand(std::vector<std::string> words, const fs::path& errorFile, const fs::path& reportFile = {})
{
   std::vector<char*> argv;
   for (std::string& word : words) argv.push_back(word.data());
   argv.push_back(nullptr);
   posix_spawn_file_actions_t files;
   posix_spawn_file_actions_init(&files);
   posix_spawn_file_actions_addopen(&files, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   if (!reportFile.empty())
      posix_spawn_file_actions_addopen(&files, 3, reportFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   Process run;
   const auto started = std::chrono::steady_clock::now();
   pid_t pid = -1;
   if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) return run;
   posix_spawn_file_actions_destroy(&files);
   siginfo_t ended{};
   waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);
   run.ownCpuSeconds = OwnCpuSeconds(pid);
   int status = 0;
   waitpid(pid, &status, 0);
   run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
   run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   return run;
}

// Copies of source, count of them, named NAME-NNNN.root in folder; the list
// of their paths is folder/list.txt.
fs::path Copies(const fs::path& source, const fs::path& folder, const std::string& name, int count)
{
   fs::create_directories(folder);
   std::ofstream list(folder / "list.txt");
   for (int i = 0; i < count; ++i) {
      char file[64];
      std::snprintf(file, sizeof file, "%s-%04d.root", name.c_str(), i);
      const fs::path path = folder / file;
      if (!fs::exists(path)) fs::copy_file(source, path);
      list << path.string() << "\n";
   }
   return folder / "list.txt";
}

// The peak memory a worker reports.
double PeakMemoryMiB(const fs::path& reportFile)
{
   std::ifstream in(reportFile);
   std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   const std::string mark = "\"peakMemoryKiB\":";
   const auto at = text.rfind(mark);
   return at == std::string::npos ? -1 : std::atof(text.c_str() + at + mark.size()) / 1024;
}

// The figure "largest worker X MiB" of a batch's closing line.
double LargestWorkerMiB(const fs::path& errorFile)
{
   std::ifstream in(errorFile);
   std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   const std::string mark = "largest worker ";
   const auto at = text.rfind(mark);
   return at == std::string::npos ? -1 : std::atof(text.c_str() + at + mark.size());
}

// What a measurement found; a run that failed outweighs a missed target.
enum class Found { kMet, kMissed, kFailed };

Found Worse(Found a, Found b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

unsigned Cores()
{
   cpu_set_t cpus;
   return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : 1;
}

// One set of inputs through -j 1, 2 and every core.
Found Measure(const std::string& label, const fs::path& list, const fs::path& oneInput, int count, bool checkScaling)
{
   const fs::path work = list.parent_path();
   const fs::path log = work / "stderr.txt";
   const double inputMB = count * static_cast<double>(fs::file_size(oneInput)) / 1e6;

   // The file alone, with the report a batch's worker sends: its own peak
   // memory, measured as the batch measures its workers'.
   const fs::path alone = work / "alone";
   const fs::path report = work / "report.txt";
   fs::remove_all(alone);
   const Process single =
      RunCommand({VEXIL_DUMP, "--all", "-o", alone.string(), "--report-fd", "3", "--", oneInput.string()}, log, report);
   const double singlePeakMiB = PeakMemoryMiB(report);
   if (single.status != 0 || singlePeakMiB <= 0) {
      std::cerr << label << ": the file alone failed, see " << log << "\n";
      return Found::kFailed;
   }
   fs::remove_all(alone);

   const unsigned cores = Cores();
   std::vector<unsigned> jobs{1, 2};
   if (cores > 2) jobs.push_back(cores);
   double oneWorkerRate = 0;
   Found found = Found::kMet;
   std::printf("%-6s %5d files, %8.1f MB in, one file alone: peak %.1f MiB\n", label.c_str(), count, inputMB,
               singlePeakMiB);
   std::printf("  %4s %9s %9s %9s %9s %11s %15s\n", "-j", "seconds", "files/s", "MB/s", "speed-up", "worker MiB",
               "batch CPU/file");
   for (unsigned j : jobs) {
      const fs::path out = work / "out";
      fs::remove_all(out);
      const Process batch =
         RunCommand({VEXIL_DUMP, "--all", "--from", list.string(), "-o", out.string(), "-j", std::to_string(j)}, log);
      if (batch.status != 0) {
         std::cerr << label << " -j " << j << ": the batch failed, see " << log << "\n";
         return Found::kFailed;
      }
      const double rate = count / batch.seconds;
      if (j == 1) oneWorkerRate = rate;
      const double worker = LargestWorkerMiB(log);
      std::printf("  %4u %9.2f %9.1f %9.1f %9.2f %11.1f %12.0f us\n", j, batch.seconds, rate, inputMB / batch.seconds,
                  rate / oneWorkerRate, worker, 1e6 * batch.ownCpuSeconds / count);
      // The same file in the same program: a worker holds no more than it
      // does alone, give or take the few pages that address-space layout
      // randomisation moves from run to run.
      if (worker > singlePeakMiB * 1.02 + 0.5) {
         std::printf("  a worker's peak, %.1f MiB, is above the file's alone, %.1f MiB\n", worker, singlePeakMiB);
         found = Worse(found, Found::kMissed);
      }
      if (checkScaling && j == cores && j > 2) {
         const double wanted = 0.8 * cores * oneWorkerRate;
         std::printf("  -j %u: %.1f files/s, %s 0.8 x %u cores x the one-worker rate (%.1f files/s)\n", j, rate,
                     rate >= wanted ? "at least" : "BELOW", cores, wanted);
         if (rate < wanted) found = Worse(found, Found::kMissed);
      }
      if (j != jobs.back()) fs::remove_all(out);
   }
   // The same command again on the complete output of the last run: every
   // event is skipped after its input is looked at and each of its
   // documents is read and hashed against the record.
   const fs::path out = work / "out";
   const Process restart =
      RunCommand({VEXIL_DUMP, "--all", "--from", list.string(), "-o", out.string(), "-j", std::to_string(jobs.back())},
                 log);
   if (restart.status != 0) {
      std::cerr << label << ": the restart failed, see " << log << "\n";
      return Found::kFailed;
   }
   std::printf("  restart with every event complete: %.2f s, %.0f us an event\n", restart.seconds,
               1e6 * restart.seconds / count);
   fs::remove_all(out);
   return found;
}

// The rate of the inputs at -j 1 with --thumbnails against the rate
// without, best of a few runs taken in turns: at least 85% of it. Down to
// 70% is the known miss (docs/benchmarks.md); below that it is a new one.
Found CompareThumbnails(const std::string& label, const fs::path& list, int count)
{
   constexpr double kTarget = 0.85;
   constexpr double kKnownMiss = 0.70;
   constexpr int kTurns = 3;
   const fs::path work = list.parent_path();
   const fs::path log = work / "stderr.txt";
   const fs::path out = work / "out";
   double best[2] = {1e300, 1e300}; // with, without
   for (int turn = 0; turn < kTurns; ++turn)
      for (int without = 0; without < 2; ++without) {
         fs::remove_all(out);
         std::vector<std::string> words = {VEXIL_DUMP, "--all", "--from", list.string(), "-o", out.string(), "-j", "1"};
         if (!without) words.push_back("--thumbnails");
         const Process batch = RunCommand(words, log);
         if (batch.status != 0) {
            std::cerr << label << " thumbnails: the batch failed, see " << log << "\n";
            return Found::kFailed;
         }
         best[without] = std::min(best[without], batch.seconds);
      }
   fs::remove_all(out);
   const double ratio = best[1] / best[0]; // the rate with over the rate without
   std::printf("%-6s -j 1 with thumbnails %.1f files/s, without %.1f files/s: %.2f of it, %s %.2f\n", label.c_str(),
               count / best[0], count / best[1], ratio,
               ratio >= kTarget      ? "at least"
               : ratio >= kKnownMiss ? "BELOW (the known miss)"
                                     : "BELOW",
               kTarget);
   return ratio >= kKnownMiss ? Found::kMet : Found::kMissed;
}

} // namespace

int main(int argc, char** argv)
{
   int small = 2000;
   int large = 20;
   double largeScale = 1.0;
   for (int i = 1; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      if (option == "--small")
         small = std::atoi(argv[i + 1]);
      else if (option == "--large")
         large = std::atoi(argv[i + 1]);
      else if (option == "--large-scale")
         largeScale = std::atof(argv[i + 1]);
      else {
         std::cerr << "usage: vexil_batch_bench [--small N] [--large N] [--large-scale S]\n";
         return 2;
      }
   }
   const fs::path data = fs::path(VEXIL_BENCH_DATA_DIR) / "batch";
   const fs::path largeEvent = data / ("large-event-" + std::to_string(largeScale) + ".root");
   if (!fs::exists(largeEvent)) {
      fs::create_directories(data);
      vexilbench::WriteEvent(vexilbench::MakeEvent(largeScale), largeEvent.string(), 101);
   }
   std::printf("vexil-dump batches on %u cores\n", Cores());
   const fs::path smallList = Copies(VEXIL_EXAMPLE_FILE, data / "small", "small", small);
   const fs::path largeList = Copies(largeEvent, data / ("large-" + std::to_string(largeScale)), "large", large);
   Found found = Measure("small", smallList, data / "small" / "small-0000.root", small, true);
   found = Worse(found, CompareThumbnails("small", smallList, small));
   found = Worse(found, Measure("large", largeList, largeList.parent_path() / "large-0000.root", large, false));
   switch (found) {
   case Found::kMet: std::printf("every target met but the known misses\n"); return 0;
   case Found::kMissed: std::printf("A TARGET WAS MISSED that is not a known miss (docs/benchmarks.md)\n"); return 3;
   case Found::kFailed: return 1;
   }
   return 1;
}
