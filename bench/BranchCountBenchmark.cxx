// Trees of many branches: writing one (Branch, Fill, Write and Close) and
// binding every branch of one by name (GetBranch and SetBranchAddress) must
// take time in proportion to the branch count.
#include "BranchCountBenchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "TFile.h"
#include "TTree.h"

namespace vexilbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// PrintBranchCountTable takes the first count as the small one and the second as the large one,
// and its headings spell both out, so order and values must change together with it.
const int kBranchCounts[] = {10000, 100000};
constexpr int kEntries = 10;
constexpr int kRepeats = 5;
// Time at the larger count over time at the smaller one: 10 when linear, 100
// when quadratic. Beyond the linear work, 100,000 branches' objects no longer
// fit the caches that 10,000 fit, so each costs more to reach; a scaling
// below the midpoint (on a log scale) is taken as linear.
constexpr double kLinearScaling = 10.0;
constexpr double kQuadraticScaling = 100.0;
// The geometric mean of the two, sqrt(10 * 100) = 31.6: a time that grows 15-fold over the 10-fold
// count passes, one that grows 40-fold does not.
const double kScalingLimit = std::sqrt(kLinearScaling * kQuadraticScaling);

// Shared by the writer and the binding loop, which finds a branch only if both build the same
// name.
std::string BranchName(int i) { return "branch_" + std::to_string(i); }

fs::path TreePath(const char* kind, int branches)
{
   // The kind is part of the name, so the write rows, which delete their file after each run,
   // leave the bind rows' input alone.
   return fs::path(VEXIL_BENCH_DATA_DIR) / ("branches-" + std::string(kind) + "-" + std::to_string(branches) + ".root");
}

// A tree of that many double branches and kEntries entries; returns the seconds it took.
double WriteTree(const fs::path& path, int branches)
{
   // The tree keeps the address of each element, so the vector has its full size before the first
   // Branch call and must not grow afterwards. It stands outside the timed block and outlives the
   // file and tree in it.
   std::vector<double> values(static_cast<size_t>(branches));
   const Clock::time_point start = Clock::now();
   {
      // The inner block ends the file's life, and with it the tree's, before the clock is read, so
      // tearing down the branch objects counts as part of writing.
      TFile file(path.c_str(), "RECREATE");
      if (file.IsZombie()) throw std::runtime_error("cannot create " + path.string());
      auto* tree = new TTree("wide", "many branches"); // the file owns it
      for (int i = 0; i < branches; ++i) {
         const std::string name = BranchName(i);
         if (!tree->Branch(name.c_str(), &values[static_cast<size_t>(i)], (name + "/D").c_str()))
            throw std::runtime_error("branch " + name + " was refused");
      }
      for (int entry = 0; entry < kEntries; ++entry) {
         // Values differ by branch and entry: entry 3 of branch 5 holds 3 + 2.5 = 5.5.
         for (int i = 0; i < branches; ++i) values[static_cast<size_t>(i)] = entry + 0.5 * i;
         // Fill returns the bytes it stored, or a negative number on an error.
         if (tree->Fill() < 0) throw std::runtime_error("an entry was refused");
      }
      if (tree->Write() <= 0) throw std::runtime_error("the tree was not written");
      file.Close();
   }
   return std::chrono::duration<double>(Clock::now() - start).count();
}

// Filled while the benchmarks run and read by PrintBranchCountTable afterwards; a key that is
// absent means that benchmark did not run.
std::map<std::string, double> gBest; // seconds, by "write/N" and "bind/N"

std::string Key(const char* kind, int branches) { return std::string(kind) + "/" + std::to_string(branches); }

void RegisterOne(const char* kind, int branches)
{
   const std::string key = Key(kind, branches);
   const std::string name = "branches/" + key;
   const bool binding = std::string(kind) == "bind";
   // The body runs long after this function has returned, so it captures by value; kind is copied
   // as a pointer and must point to a string that lives on, as the literals passed here do.
   benchmark::RegisterBenchmark(name.c_str(),
                                [=](benchmark::State& state) {
                                   // emplace leaves an existing entry as it is, so a second call
                                   // of the body keeps the earlier best. 1e300 lets the first
                                   // measured time win the minimum.
                                   double& best = gBest.emplace(key, 1e300).first->second;
                                   const fs::path path = TreePath(kind, branches);
                                   fs::create_directories(path.parent_path());
                                   // The input for binding is made outside the measured loop. A
                                   // file already there is used as it is, so a change to WriteTree
                                   // reaches the bind rows only after that file is deleted.
                                   if (binding && !fs::exists(path)) WriteTree(path, branches);
                                   std::vector<double> values(static_cast<size_t>(branches));
                                   for (auto _ : state) {
                                      double seconds = 0;
                                      if (binding) {
                                         // Each iteration opens the file anew, so no lookup or
                                         // address from the previous one is left in the tree.
                                         // Opening it and reading the tree come before the clock
                                         // starts.
                                         TFile file(path.c_str());
                                         auto* tree = dynamic_cast<TTree*>(file.Get("wide"));
                                         if (!tree) throw std::runtime_error("no tree in " + path.string());
                                         const Clock::time_point start = Clock::now();
                                         for (int i = 0; i < branches; ++i) {
                                            const std::string branchName = BranchName(i);
                                            // Two lookups by name for each branch. A search
                                            // through the whole branch list in either would make
                                            // the loop quadratic. SetBranchAddress returns 0 when
                                            // the address and type match, and anything else ends
                                            // the run.
                                            if (!tree->GetBranch(branchName.c_str()) ||
                                                tree->SetBranchAddress(branchName.c_str(),
                                                                       &values[static_cast<size_t>(i)]) != 0)
                                               throw std::runtime_error("branch " + branchName + " cannot be bound");
                                         }
                                         seconds = std::chrono::duration<double>(Clock::now() - start).count();
                                      } else {
                                         seconds = WriteTree(path, branches);
                                         fs::remove(path);
                                      }
                                      // Hands over the seconds measured above; UseManualTime makes
                                      // the library report these and not the whole loop body, with
                                      // its file opening or removal.
                                      state.SetIterationTime(seconds);
                                      best = std::min(best, seconds);
                                   }
                                   // As a rate, the total of branches over all iterations is
                                   // divided by the measured time.
                                   state.counters["branches/s"] =
                                      benchmark::Counter(double(branches) * state.iterations(),
                                                         benchmark::Counter::kIsRate);
                                })
      ->UseManualTime()
      ->Iterations(kRepeats)
      ->Unit(benchmark::kMillisecond);
}

} // namespace

void RegisterBranchCountBenchmarks()
{
   for (const char* kind : {"write", "bind"})
      for (const int branches : kBranchCounts) RegisterOne(kind, branches);
}

bool PrintBranchCountTable()
{
   const int small = kBranchCounts[0];
   const int large = kBranchCounts[1];
   bool printed = false;
   bool allMet = true;
   for (const char* kind : {"write", "bind"}) {
      const auto atSmall = gBest.find(Key(kind, small));
      const auto atLarge = gBest.find(Key(kind, large));
      // A filter on the command line may have left out either size; without both there is no
      // scaling, and the kind is skipped without counting as a miss.
      if (atSmall == gBest.end() || atLarge == gBest.end()) continue;
      if (!printed)
         std::printf("\n%-12s %12s %12s %12s %12s %8s %4s\n", "branches", "ms at 10000", "ms at 100000", "us/branch",
                     "us/branch", "scaling", "ok");
      printed = true;
      // With best times of 20 ms and 300 ms the scaling is 15, below 31.6 and met, and the cost
      // per branch goes from 2 to 3 us.
      const double scaling = atLarge->second / atSmall->second;
      const bool met = scaling < kScalingLimit;
      allMet = allMet && met;
      std::printf("%-12s %12.1f %12.1f %12.2f %12.2f %8.2f %4s\n", kind, atSmall->second * 1e3, atLarge->second * 1e3,
                  atSmall->second / small * 1e6, atLarge->second / large * 1e6, scaling, met ? "yes" : "NO");
   }
   if (printed)
      std::printf("\nwrite: Branch, %d Fills, Write and Close of a tree of double branches; bind: GetBranch and\n"
                  "SetBranchAddress of every branch by name. Best of %d runs; scaling: time at %d branches over\n"
                  "time at %d (%.0f when linear, %.0f when quadratic; ok below %.0f, as the larger tree no longer\n"
                  "fits the caches).\n%s\n",
                  kEntries, kRepeats, large, small, kLinearScaling, kQuadraticScaling, kScalingLimit,
                  allMet ? "every branch-count target met" : "SOME BRANCH-COUNT TARGETS NOT MET");
   // Stays true when nothing ran, so a filtered run does not fail here.
   return allMet;
}

} // namespace vexilbench
