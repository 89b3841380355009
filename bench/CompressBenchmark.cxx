// vexil-dump --compress on the 2,000,000-point space-point event: the time
// of the plain conversion and of each encoding, best of a few runs, the
// sizes, and the ratio to the plain time against its target (gzip at its
// default level within 1.3x of plain). The event is written once and kept
// beside the other benchmark inputs.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "EventData.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPoints = 2000000;
constexpr int kRepeats = 5;

struct Row {
   const char* label;
   std::vector<std::string> options;
   const char* suffix;
   double target; // 0: none
};

// Wall time of one vexil-dump run; negative when it failed.
double Run(const std::string& input, const std::string& output, const std::vector<std::string>& options)
{
   std::string command = std::string("'") + VEXIL_DUMP + "' -d rec_charge_blob '" + input + "' -o '" + output + "'";
   for (const std::string& option : options) command += " " + option;
   const auto start = std::chrono::steady_clock::now();
   const int status = std::system((command + " 2>/dev/null").c_str());
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

} // namespace

int main()
{
   const fs::path folder = VEXIL_BENCH_DATA_DIR;
   fs::create_directories(folder);
   const fs::path input = folder / "compress-v1-2M.root";
   vexilbench::WriteOnce(input, [](const std::string& path) {
      vexilbench::WriteSpacePointEvent(vexilbench::MakeSpacePoints(kPoints), path, 101);
   });
   const std::vector<Row> rows = {{"plain", {}, ".json", 0},
                                  {"gzip", {"--compress", "gzip"}, ".json.gz", 1.3},
                                  {"gzip -6", {"--compress", "gzip", "--compress-level", "6"}, ".json.gz", 0},
                                  {"zstd", {"--compress", "zstd"}, ".json.zst", 0}};
   std::printf("\n%-10s %9s %10s %7s %7s %4s\n", "--compress", "wall_ms", "MB", "ratio", "target", "ok");
   double plainSeconds = 0;
   bool allMet = true;
   for (const Row& row : rows) {
      const fs::path output = folder / (std::string("compress-out") + row.suffix);
      double best = 1e300;
      for (int run = 0; run < kRepeats; ++run) {
         const double seconds = Run(input.string(), output.string(), row.options);
         if (seconds < 0) {
            std::fprintf(stderr, "vexil-dump failed for %s\n", row.label);
            return 1;
         }
         best = std::min(best, seconds);
      }
      if (row.options.empty()) plainSeconds = best;
      const double ratio = best / plainSeconds;
      const bool met = row.target == 0 || ratio <= row.target;
      allMet = allMet && met;
      std::printf("%-10s %9.1f %10.1f %7.2f %7s %4s\n", row.label, best * 1e3, fs::file_size(output) / 1e6, ratio,
                  row.target ? std::to_string(row.target).substr(0, 3).c_str() : "-", met ? "yes" : "NO");
      fs::remove(output);
   }
   std::printf("%zu points, document rec_charge_blob, best of %d runs; ratio: over the plain conversion\n%s\n", kPoints,
               kRepeats, allMet ? "every target met" : "SOME TARGETS NOT MET");
   return allMet ? 0 : 1;
}
