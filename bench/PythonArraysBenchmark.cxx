// vexil.Event.arrays("rec_charge_cell") on the 2,000,000-point event against
// the C++ column reads of the same branches into memory (the library's
// ColumnReader, each column into a vector), best of a few runs, the open
// not timed; and the peak memory the Python call adds against the arrays'
// own size. Targets: within 1.3x of the C++ reads; the peak about the
// arrays' size (no copies). The event is written once and kept beside the
// other benchmark inputs. Then vexil.concatenate against a loop over the
// files (python-concatenate.py).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DocumentColumns.h"
#include "Documents.h"
#include "EventData.h"
#include "TFile.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPoints = 2000000;
constexpr int kRepeats = 5;
constexpr const char* kFlavour = "rec_charge_cell";

// Seconds to read every column of the flavour into vectors.
double ReadColumns(const std::string& path, std::size_t& points)
{
   std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
   const vexil::Document& document = *vexil::FindDocument(kFlavour);
   const auto start = std::chrono::steady_clock::now();
   vexil::ColumnReader tree(file.get(), document.trees[0]);
   const vexil::SpacePointColumns columns(tree, &document);
   const std::size_t entries = static_cast<std::size_t>(tree.Entries());
   std::vector<std::vector<double> > numbers;
   for (vexil::Column* column : {&columns.x, &columns.y, &columns.z, &columns.q, &columns.nq}) {
      std::vector<double>& values = numbers.emplace_back(entries);
      tree.ReadColumn(*column, [&](int i) { values[i] = column->Number(); });
   }
   std::vector<std::vector<int> > integers;
   for (vexil::Column* column : {&columns.clusterId, &columns.realClusterId}) {
      std::vector<int>& values = integers.emplace_back(entries);
      tree.ReadColumn(*column, [&](int i) { values[i] = column->Integer(); });
   }
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   points = numbers[0].size();
   return seconds;
}

// vexil.concatenate over many small events and over the large one, against
// the module's own loop over the files: the script prints its rows.
bool Concatenate(const fs::path& large, const fs::path& folder)
{
   const std::string command = "PYTHONPATH='" VEXIL_PYTHON_PATH "' '" VEXIL_PYTHON "' '" VEXIL_PYTHON_CONCATENATE_BENCH
                               "' '" VEXIL_EXAMPLE_FILE "' '" +
                               large.string() + "' '" + (folder / "python-small").string() + "' " +
                               std::to_string(kRepeats);
   if (std::system(command.c_str()) == 0) return true;
   std::fprintf(stderr, "%s failed\n", command.c_str());
   return false;
}

} // namespace

// Python's arrays within 1.3 times the C++ column reads; a miss fails the run.
constexpr double kRatioTarget = 1.3;

int main()
{
   const fs::path folder = VEXIL_BENCH_DATA_DIR;
   fs::create_directories(folder);
   const fs::path input = folder / "python-arrays-v1-2M.root";
   vexilbench::WriteOnce(input, [](const std::string& path) {
      vexilbench::WriteSpacePointEvent(vexilbench::MakeSpacePoints(kPoints), path, 101,
                                       vexil::chain::points::kChargeBlobTree);
   });
   double cppBest = 1e300;
   std::size_t points = 0;
   for (int run = 0; run < kRepeats; ++run) cppBest = std::min(cppBest, ReadColumns(input.string(), points));
   if (points != kPoints) {
      std::fprintf(stderr, "the C++ reads gave %zu points, not %zu\n", points, kPoints);
      return 1;
   }

   const std::string command = "PYTHONPATH='" VEXIL_PYTHON_PATH "' '" VEXIL_PYTHON "' '" VEXIL_PYTHON_BENCH "' '" +
                               input.string() + "' " + kFlavour + " " + std::to_string(kRepeats);
   FILE* python = popen(command.c_str(), "r");
   double pythonBest = 0, growth = 0, arrayBytes = 0;
   const bool read = python && std::fscanf(python, "%lf %lf %lf", &pythonBest, &growth, &arrayBytes) == 3;
   if (!python || pclose(python) != 0 || !read) {
      std::fprintf(stderr, "%s failed\n", command.c_str());
      return 1;
   }
   const double ratio = pythonBest / cppBest;
   const double memoryRatio = growth / arrayBytes;
   std::printf("\n%-28s %9s %9s %7s %7s %4s\n", "arrays(\"rec_charge_cell\")", "C++_ms", "Python_ms", "ratio", "target",
               "ok");
   std::printf("%-28s %9.1f %9.1f %7.2f %7s %4s\n", "2,000,000 points, 7 columns", cppBest * 1e3, pythonBest * 1e3,
               ratio, "1.3", ratio <= kRatioTarget ? "yes" : "NO");
   std::printf("%-28s %9s %9s %7s\n", "", "arrays_MB", "peak_MB", "ratio");
   std::printf("%-28s %9.1f %9.1f %7.2f\n", "peak memory of the call", arrayBytes / 1e6, growth / 1e6, memoryRatio);
   std::fflush(stdout);
   const bool concatenated = Concatenate(input, folder);
   return ratio <= kRatioTarget && concatenated ? 0 : 1;
}
