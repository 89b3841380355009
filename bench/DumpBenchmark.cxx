// Every dump on a large event, side by side with its floor: reading and
// decompressing the same baskets alone, plus formatting the same numbers the
// same way with to_chars into memory. Each measurement runs in a fresh child
// process (this program, started again with --child), so its peak resident
// memory is its own.
//
//   vexil_bench                  runs every benchmark (progress on stderr), then
//                                prints the table
//   vexil_bench --child dump  DUMP INPUT OUTPUT
//   vexil_bench --child floor DUMP INPUT SCALE
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "EventData.h"
#include "TBranch.h"
#include "TFile.h"
#include "TLorentzVector.h"
#include "TTree.h"
#include "VexilReader.h"
#include "file/FileReader.h"
#include "tree/BranchImpl.h"

namespace vexilbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepeats = 5;

struct TreeBranches {
   const char* tree;
   std::vector<const char*> branches; // the ones the dump binds
};

// Numbers of one format, in document order.
struct NumberList {
   int digits;
   std::vector<double> values;
};

struct FloorNumbers {
   std::vector<NumberList> lists;
   std::vector<int> integers;
};

struct Dump {
   const char* name;
   std::function<void(VexilReader&)> run;
   std::function<std::size_t(const EventSize&)> entries;
   std::vector<TreeBranches> reads;
   std::function<FloorNumbers(const Event&)> numbers;
   double target; // largest ratio to the floor
};

const TreeBranches kRunInfo{"Trun", {"runNo", "subRunNo", "eventNo", "detector"}};

std::vector<double> AsDoubles(const std::vector<int>& values) { return {values.begin(), values.end()}; }

std::vector<double> Flatten(const std::vector<std::vector<double> >& lists)
{
   std::vector<double> all;
   for (const auto& l : lists) all.insert(all.end(), l.begin(), l.end());
   return all;
}

FloorNumbers SpacePointNumbers(const Event& e)
{
   const SpacePoints& p = e.points;
   std::vector<double> q = p.q;
   for (double& v : q)
      if (v < 0) v = 1;
   return {{{1, p.x}, {1, p.y}, {1, p.z}, {0, q}, {0, p.nq}, {0, AsDoubles(p.clusterId)},
            {0, AsDoubles(p.realClusterId)}},
           {}};
}

FloorNumbers TrackNumbers(const Event& e)
{
   // Every generated track is shown: its id, whole MeV and six coordinates.
   const Tracks& t = e.tracks;
   FloorNumbers n{{{1, {}}}, {}};
   for (std::size_t s = 0; s < t.id.size(); ++s) {
      const float* p = &t.startMomentum[4 * s];
      const TLorentzVector v(p[0], p[1], p[2], p[3]);
      n.integers.push_back(t.id[s]);
      n.integers.push_back(static_cast<int>((v.E() - v.M()) * 1000));
      for (int k = 0; k < 3; ++k) n.lists[0].values.push_back(t.startXYZT[4 * s + k]);
      for (int k = 0; k < 3; ++k) n.lists[0].values.push_back(t.endXYZT[4 * s + k]);
   }
   return n;
}

FloorNumbers FlashNumbers(const Event& e)
{
   const Flashes& f = e.flashes;
   std::vector<double> pePred(f.time.size() * kChannels, 0.0), matched, unmatched;
   for (std::size_t k = 0; k < f.matchFlash.size(); ++k) {
      if (f.matchFlash[k] < 0) {
         unmatched.push_back(f.matchCluster[k]);
         continue;
      }
      matched.push_back(f.matchCluster[k]);
      for (int c = 0; c < kChannels; ++c) pePred[f.matchFlash[k] * kChannels + c] += f.matchPePred[k * kChannels + c];
   }
   return {{{2, f.time}, {2, f.totalPe}, {2, f.pe}, {2, Flatten(f.l1Time)}, {2, Flatten(f.l1Pe)}, {2, pePred},
            {0, matched}, {0, unmatched}},
           {}};
}

FloorNumbers VertexNumbers(const Event& e)
{
   const Vertices& v = e.vertices;
   std::vector<double> subs;
   for (const auto& l : v.subClusterIds) subs.insert(subs.end(), l.begin(), l.end());
   return {{{1, v.x}, {1, v.y}, {1, v.z}, {0, AsDoubles(v.type)}, {0, AsDoubles(v.flagMain)},
            {0, AsDoubles(v.clusterId)}, {0, subs}},
           {}};
}

FloorNumbers DeadAreaNumbers(const Event& e)
{
   FloorNumbers n{{{1, {}}}, {}};
   for (std::size_t i = 0; i < e.deadAreas.y.size(); ++i)
      for (std::size_t k = 0; k < e.deadAreas.y[i].size(); ++k) {
         n.lists[0].values.push_back(e.deadAreas.y[i][k]);
         n.lists[0].values.push_back(e.deadAreas.z[i][k]);
      }
   return n;
}

const std::vector<Dump>& Dumps()
{
   static const std::vector<Dump> dumps = {
      {"spacepoints", [](VexilReader& r) { r.DumpSpacePoints("charge"); },
       [](const EventSize& s) { return s.points; },
       {{"T_rec_charge", {"x", "y", "z", "q", "nq", "cluster_id", "real_cluster_id"}}, kRunInfo}, SpacePointNumbers,
       1.5},
      {"mc", [](VexilReader& r) { r.DumpMC(); }, [](const EventSize& s) { return s.tracks; },
       {{"TMC",
         {"mc_Ntrack", "mc_id", "mc_pdg", "mc_process", "mc_mother", "mc_daughters", "mc_startXYZT", "mc_endXYZT",
          "mc_startMomentum", "mc_endMomentum"}}},
       TrackNumbers, 2.0},
      {"flashes", [](VexilReader& r) { r.DumpOp(); }, [](const EventSize& s) { return s.flashes + s.matches; },
       {{"T_flash", {"PE", "time", "total_PE", "l1_fired_time", "l1_fired_pe"}},
        {"T_match", {"tpc_cluster_id", "flash_id", "pe_pred"}},
        kRunInfo},
       FlashNumbers, 2.0},
      {"vertices", [](VexilReader& r) { r.DumpVtx(); }, [](const EventSize& s) { return s.vertices; },
       {{"T_vtx", {"x", "y", "z", "type", "flag_main", "cluster_id", "sub_cluster_ids"}}, kRunInfo}, VertexNumbers,
       2.0},
      {"deadarea", [](VexilReader& r) { r.DumpDeadArea(); }, [](const EventSize& s) { return s.polygons; },
       {{"T_bad", {"bad_npoints", "bad_y", "bad_z"}}}, DeadAreaNumbers, 2.0},
   };
   return dumps;
}

const Dump& FindDump(const std::string& name)
{
   for (const Dump& d : Dumps())
      if (name == d.name) return d;
   throw std::runtime_error("no dump named " + name);
}

struct Compression {
   const char* name;
   int setting;
};
const Compression kCompressions[] = {{"zlib", 101}, {"zstd", 505}};
const double kScales[] = {1.0, 0.5};

const char* ScaleName(double scale) { return scale == 1.0 ? "full" : "half"; }

// Bump the version when the generated event changes, so old caches are not used.
fs::path InputPath(const Compression& c, double scale)
{
   return fs::path(VEXIL_BENCH_DATA_DIR) / ("event-v1-" + std::string(c.name) + "-" + ScaleName(scale) + ".root");
}

void PrepareInputs()
{
   fs::create_directories(VEXIL_BENCH_DATA_DIR);
   for (const double scale : kScales) {
      bool missing = false;
      for (const Compression& c : kCompressions) missing = missing || !fs::exists(InputPath(c, scale));
      if (!missing) continue;
      const Event event = MakeEvent(scale);
      for (const Compression& c : kCompressions) {
         const fs::path path = InputPath(c, scale);
         if (fs::exists(path)) continue;
         std::fprintf(stderr, "writing %s\n", path.c_str());
         const fs::path partial = path.string() + ".partial";
         WriteEvent(event, partial.string(), c.setting);
         fs::rename(partial, path);
      }
   }
}

long CurrentRssBytes()
{
   long pages = 0, resident = 0;
   if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
   }
   return resident * sysconf(_SC_PAGESIZE);
}

long PeakRssBytes()
{
   rusage usage{};
   getrusage(RUSAGE_SELF, &usage);
   return usage.ru_maxrss * 1024L;
}

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

std::size_t CountLines(const std::string& path)
{
   std::ifstream in(path, std::ios::binary);
   std::size_t lines = 0;
   char chunk[1 << 16];
   while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      lines += static_cast<std::size_t>(std::count(chunk, chunk + in.gcount(), '\n'));
   return lines;
}

// Prints: seconds, peak memory beyond what the process held before, JSON
// bytes, lines.
int ChildDump(const Dump& dump, const std::string& input, const std::string& output)
{
   auto* reader = new VexilReader(input.c_str(), output.c_str());
   const long before = CurrentRssBytes();
   const Clock::time_point start = Clock::now();
   dump.run(*reader);
   reader->jsonFile.close(); // the document is complete in the file
   const Clock::time_point end = Clock::now();
   delete reader; // tearing the reader down is not the dump's work
   const long peak = PeakRssBytes() - before;
   const auto bytes = fs::file_size(output);
   const std::size_t lines = CountLines(output);
   fs::remove(output);
   std::printf("%.9f %ld %llu %zu\n", Seconds(start, end), peak, static_cast<unsigned long long>(bytes), lines);
   return 0;
}

// Prints: seconds, of which decompressing, and the formatted bytes.
int ChildFloor(const Dump& dump, const std::string& input, double scale)
{
   TFile file(input.c_str());
   std::vector<rootio::BranchImpl*> branches;
   for (const TreeBranches& t : dump.reads) {
      auto* tree = dynamic_cast<TTree*>(file.Get(t.tree));
      if (!tree) throw std::runtime_error(std::string("no tree ") + t.tree);
      for (const char* name : t.branches) {
         TBranch* branch = tree->GetBranch(name);
         if (!branch) throw std::runtime_error(std::string("no branch ") + name);
         branches.push_back(&branch->Impl());
      }
   }
   const FloorNumbers numbers = dump.numbers(MakeEvent(scale));

   std::vector<uint8_t> payload;
   std::size_t decompressed = 0;
   const Clock::time_point start = Clock::now();
   for (const rootio::BranchImpl* b : branches) {
      for (const rootio::BasketRef& basket : b->baskets) {
         if (basket.embedded) continue; // already in memory with the tree
         b->file->readRecord(basket.seek, static_cast<uint64_t>(basket.bytes), payload);
         decompressed += payload.size();
      }
   }
   const Clock::time_point unpacked = Clock::now();

   static char buffer[1 << 16];
   char* const end = buffer + sizeof buffer;
   char* at = buffer;
   std::size_t written = 0;
   const auto room = [&](std::size_t n) {
      if (static_cast<std::size_t>(end - at) < n) {
         written += static_cast<std::size_t>(at - buffer);
         at = buffer;
      }
   };
   for (const NumberList& list : numbers.lists) {
      for (const double v : list.values) {
         room(400);
         at = std::to_chars(at, end, v, std::chars_format::fixed, list.digits).ptr;
         *at++ = ',';
      }
   }
   for (const int v : numbers.integers) {
      room(16);
      at = std::to_chars(at, end, v).ptr;
      *at++ = ',';
   }
   written += static_cast<std::size_t>(at - buffer);
   benchmark::DoNotOptimize(buffer);
   const Clock::time_point finished = Clock::now();
   std::printf("%.9f %.9f %zu %zu\n", Seconds(start, finished), Seconds(start, unpacked), written, decompressed);
   return 0;
}

int RunChild(int argc, char** argv)
{
   if (argc != 6) {
      std::fprintf(stderr, "usage: %s --child dump DUMP INPUT OUTPUT | --child floor DUMP INPUT SCALE\n", argv[0]);
      return 2;
   }
   const std::string mode = argv[2];
   const Dump& dump = FindDump(argv[3]);
   if (mode == "dump") return ChildDump(dump, argv[4], argv[5]);
   if (mode == "floor") return ChildFloor(dump, argv[4], std::atof(argv[5]));
   std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
   return 2;
}

// Runs this program again with the arguments; returns the numbers it printed.
std::vector<double> RunSelf(const std::vector<std::string>& args)
{
   std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --child";
   for (const std::string& a : args) command += " '" + a + "'";
   FILE* pipe = popen(command.c_str(), "r");
   if (!pipe) throw std::runtime_error("cannot start " + command);
   std::vector<double> numbers;
   double v;
   while (std::fscanf(pipe, "%lf", &v) == 1) numbers.push_back(v);
   if (pclose(pipe) != 0 || numbers.empty()) throw std::runtime_error("child failed: " + command);
   return numbers;
}

struct Result {
   double seconds = 1e300; // the fastest run
   double peakBytes = 0;
   double jsonBytes = 0;
   double decompressSeconds = 0;
   double lines = 0;
   std::size_t entries = 0;
};
std::map<std::string, Result> gResults;

std::string Key(const char* kind, const Dump& d, const Compression& c, double scale)
{
   return std::string(kind) + "/" + d.name + "/" + c.name + "/" + ScaleName(scale);
}

void RegisterBenchmarks()
{
   for (const Dump& dump : Dumps()) {
      for (const Compression& c : kCompressions) {
         for (const double scale : kScales) {
            const std::size_t entries = dump.entries(EventSize::Of(scale));
            const std::string input = InputPath(c, scale).string();
            const std::string dumpKey = Key("dump", dump, c, scale);
            const std::string floorKey = Key("floor", dump, c, scale);
            benchmark::RegisterBenchmark(dumpKey.c_str(), [=, &dump](benchmark::State& state) {
               const std::string output = (fs::path(VEXIL_BENCH_DATA_DIR) / (std::string(dump.name) + ".json")).string();
               Result& r = gResults[dumpKey];
               for (auto _ : state) {
                  const std::vector<double> out = RunSelf({"dump", dump.name, input, output});
                  state.SetIterationTime(out.at(0));
                  r.seconds = std::min(r.seconds, out.at(0));
                  r.peakBytes = std::max(r.peakBytes, out.at(1));
                  r.jsonBytes = out.at(2);
                  r.lines = out.at(3);
               }
               r.entries = entries;
               state.counters["entries/s"] = benchmark::Counter(double(entries) * state.iterations(), benchmark::Counter::kIsRate);
               state.counters["peak_MB"] = r.peakBytes / 1e6;
               state.SetBytesProcessed(static_cast<int64_t>(r.jsonBytes) * state.iterations());
            })->UseManualTime()->Iterations(kRepeats)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(floorKey.c_str(), [=, &dump](benchmark::State& state) {
               Result& r = gResults[floorKey];
               for (auto _ : state) {
                  const std::vector<double> out =
                     RunSelf({"floor", dump.name, input, std::to_string(scale)});
                  state.SetIterationTime(out.at(0));
                  if (out.at(0) < r.seconds) {
                     r.seconds = out.at(0);
                     r.decompressSeconds = out.at(1);
                  }
                  r.jsonBytes = out.at(2);
               }
               r.entries = entries;
               state.SetBytesProcessed(static_cast<int64_t>(r.jsonBytes) * state.iterations());
            })->UseManualTime()->Iterations(kRepeats)->Unit(benchmark::kMillisecond);
         }
      }
   }
}

// What writing the document costs alone: its bytes, in as many lines as it
// has (one for a document without a newline), each written and flushed to a
// file beside the inputs. Best of kRepeats.
double WriteSeconds(double lines, double bytes)
{
   lines = std::max(lines, 1.0);
   const std::string line(static_cast<std::size_t>(std::max(bytes / lines, 1.0)) - 1, 'x');
   const fs::path path = fs::path(VEXIL_BENCH_DATA_DIR) / "write-alone.txt";
   double best = 1e300;
   for (int run = 0; run < kRepeats; ++run) {
      std::ofstream out(path);
      const Clock::time_point start = Clock::now();
      for (double k = 0; k < lines; ++k) out << line << std::endl;
      out.close();
      best = std::min(best, Seconds(start, Clock::now()));
   }
   fs::remove(path);
   return best;
}

// Bytes the space-point dump may hold: its seven value lists and one
// decompressed basket for each branch it binds.
double SpacePointMemoryModel(const Compression& c)
{
   TFile file(InputPath(c, 1.0).c_str());
   auto* tree = dynamic_cast<TTree*>(file.Get("T_rec_charge"));
   if (!tree) return 0;
   double baskets = 0;
   for (const char* name : FindDump("spacepoints").reads[0].branches)
      if (TBranch* b = tree->GetBranch(name)) baskets += b->Impl().basketSize;
   return 56.0 * static_cast<double>(tree->GetEntries()) + baskets;
}

void PrintTable()
{
   std::printf("\n%-12s %-5s %9s %9s %10s %9s %8s %9s %8s %6s %6s %8s %4s %8s %7s\n", "dump", "comp", "entries",
               "wall_ms", "entries/s", "JSON_MB/s", "peak_MB", "floor_ms", "(unzip)", "ratio", "target", "scaling", "ok",
               "write_ms", "ratio+w");
   bool allMet = true;
   for (const Dump& d : Dumps()) {
      for (const Compression& c : kCompressions) {
         const auto dumpFull = gResults.find(Key("dump", d, c, 1.0));
         const auto dumpHalf = gResults.find(Key("dump", d, c, 0.5));
         const auto floorFull = gResults.find(Key("floor", d, c, 1.0));
         if (dumpFull == gResults.end() || floorFull == gResults.end()) continue;
         const Result& r = dumpFull->second;
         const Result& f = floorFull->second;
         const double ratio = r.seconds / f.seconds;
         const double scaling = dumpHalf == gResults.end() ? 0 : r.seconds / dumpHalf->second.seconds;
         const bool scalingMet = dumpHalf == gResults.end() || std::fabs(scaling - 2) <= 0.2;
         const bool met = ratio <= d.target && scalingMet;
         allMet = allMet && met;
         const double write = WriteSeconds(r.lines, r.jsonBytes);
         std::printf("%-12s %-5s %9zu %9.1f %10.3g %9.1f %8.1f %9.1f %8.1f %6.2f %6.1f %8.2f %4s %8.1f %7.2f\n", d.name,
                     c.name, r.entries, r.seconds * 1e3, double(r.entries) / r.seconds, r.jsonBytes / r.seconds / 1e6,
                     r.peakBytes / 1e6, f.seconds * 1e3, f.decompressSeconds * 1e3, ratio, d.target, scaling,
                     met ? "yes" : "NO", write * 1e3, r.seconds / (f.seconds + write));
         if (std::string(d.name) == "spacepoints") {
            const double model = SpacePointMemoryModel(c);
            std::printf("%-12s %-5s peak %.1f MB against %.1f MB of value lists and baskets (%.2fx)\n", "", "",
                        r.peakBytes / 1e6, model / 1e6, r.peakBytes / model);
         }
      }
   }
   std::printf("\nratio: wall time over the floor (decompressing the same baskets, plus formatting the same numbers\n"
               "with to_chars into memory), best of %d runs each; scaling: full over half the entries (target 2 +- 10%%).\n"
               "write_ms: writing the document's bytes alone, in as many lines, each flushed to a file as the output\n"
               "must be; ratio+w: wall time over the floor plus that. ok judges ratio and scaling only.\n"
               "%s\n",
               kRepeats, allMet ? "every target met" : "SOME TARGETS NOT MET");
}

} // namespace
} // namespace vexilbench

int main(int argc, char** argv)
{
   try {
      if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) return vexilbench::RunChild(argc, argv);
      benchmark::Initialize(&argc, argv);
      vexilbench::PrepareInputs();
      vexilbench::RegisterBenchmarks();
      // Google Benchmark's own lines go to stderr, the table to stdout.
      benchmark::ConsoleReporter progress;
      progress.SetOutputStream(&std::cerr);
      progress.SetErrorStream(&std::cerr);
      benchmark::RunSpecifiedBenchmarks(&progress);
      benchmark::Shutdown();
      vexilbench::PrintTable();
   } catch (const std::exception& e) {
      std::fprintf(stderr, "vexil_bench: %s\n", e.what());
      return 1;
   }
   return 0;
}
