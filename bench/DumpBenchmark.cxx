// Every dump on a large event, side by side with its limit: decompressing
// the same baskets with the libraries rootio reads them with, formatting the
// same numbers with the project's own fastest exact formatter, and writing
// the document's bytes. Beside it, today's floor as it was first defined
// (decompressing plus formatting with to_chars into memory), peak memory of
// the space-point dump at 2 and 10 million points, and the space-point
// document made the plain ROOT way by a program built against a real ROOT
// (scripts/benchmark.sh builds it and names it in VEXIL_PLAIN_ROOT, with its
// ROOT in VEXIL_ROOTSYS). Each measurement runs in a fresh child process
// (this program, started again with --child), so its peak resident memory is
// its own.
//
//   vexil_bench                  runs every benchmark (progress on stderr), then
//                                prints the table
//   vexil_bench --child dump  DUMP INPUT OUTPUT
//   vexil_bench --child floor DUMP INPUT SCALE
#include <sched.h>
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

#include "BranchCountBenchmark.h"
#include "EventData.h"
#include "FixedDecimal.h"
#include "TBranch.h"
#include "TFile.h"
#include "TLorentzVector.h"
#include "TROOT.h"
#include "TTree.h"
#include "VexilReader.h"
#include "file/FileReader.h"
#include "tree/Internals.h"

namespace vexilbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs of each dump and floor row at full and half size, and of WriteSeconds; the tables keep the
// fastest time.
constexpr int kRepeats = 5;

// ChildFloor decompresses the baskets of exactly these branches, so a branch added to or dropped
// from a dump must change here too, or the limit counts other work than the dump does.
struct TreeBranches {
   const char* tree;
   std::vector<const char*> branches; // the ones the dump binds
};

// Numbers of one format, in document order.
struct NumberList {
   // Decimals after the point, handed to the formatter with each value; 0 writes a whole number.
   int digits;
   std::vector<double> values;
};

// What one document formats, split by the way it is formatted: the lists go through the double
// formatter under test, the integers through to_chars in both passes.
struct FloorNumbers {
   std::vector<NumberList> lists;
   std::vector<int> integers;
};

// Describes one dump to both processes: the parent registers its rows from name, entries and
// target, while the child runs it (ChildDump) or measures its limit from reads and numbers
// (ChildFloor).
struct Dump {
   const char* name;
   std::function<void(VexilReader&)> run;
   // Entries of the generated event at a given scale, used for the entries column and the rate,
   // not for the limit.
   std::function<std::size_t(const EventSize&)> entries;
   std::vector<TreeBranches> reads;
   // Rebuilds the document's numbers from the generated event and not from the file, which keeps
   // reading out of the formatting time.
   std::function<FloorNumbers(const Event&)> numbers;
   double target; // largest ratio to the limit
   // Why the ratio target is missed, when that is known and documented in
   // docs/benchmarks.md; such a miss alone does not fail the run.
   const char* knownRatioMiss = nullptr;
};

const TreeBranches kRunInfo{"Trun", {"runNo", "subRunNo", "eventNo", "detector"}};

// Widens whole numbers so that they pass through the double formatter with 0 decimals.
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
   // A negative charge goes into the list as 1, so -3.2 is formatted as "1" and not as "-3"; zero
   // and positive charges stay. The list is a copy because the event is const.
   for (double& v : q)
      if (v < 0) v = 1;
   return {{{1, p.x},
            {1, p.y},
            {1, p.z},
            {0, q},
            {0, p.nq},
            {0, AsDoubles(p.clusterId)},
            {0, AsDoubles(p.realClusterId)}},
           {}};
}

FloorNumbers TrackNumbers(const Event& e)
{
   // Every generated track is shown: its id, whole MeV and six coordinates.
   const Tracks& t = e.tracks;
   // One list with one decimal, filled with the coordinates of all tracks in the loop below.
   FloorNumbers n{{{1, {}}}, {}};
   for (std::size_t s = 0; s < t.id.size(); ++s) {
      // The momenta lie flat, four floats a track, so track 2 starts at element 8: x, y, z and the
      // energy, in the order TLorentzVector takes them.
      const float* p = &t.startMomentum[4 * s];
      const TLorentzVector v(p[0], p[1], p[2], p[3]);
      n.integers.push_back(t.id[s]);
      // Energy less mass, times 1000, cut toward zero by the cast: 0.0127 gives 12.
      n.integers.push_back(static_cast<int>((v.E() - v.M()) * 1000));
      // Positions also have four values a track; k stops at 2, which leaves out the time in the
      // fourth.
      for (int k = 0; k < 3; ++k) n.lists[0].values.push_back(t.startXYZT[4 * s + k]);
      for (int k = 0; k < 3; ++k) n.lists[0].values.push_back(t.endXYZT[4 * s + k]);
   }
   return n;
}

FloorNumbers FlashNumbers(const Event& e)
{
   const Flashes& f = e.flashes;
   // One slot for each flash and channel, starting at zero, so a flash without a match still
   // contributes kChannels zeros to format.
   std::vector<double> pePred(f.time.size() * kChannels, 0.0), matched, unmatched;
   for (std::size_t k = 0; k < f.matchFlash.size(); ++k) {
      // A negative flash index marks a cluster without a flash: it is listed as unmatched and adds
      // nothing to the predictions.
      if (f.matchFlash[k] < 0) {
         unmatched.push_back(f.matchCluster[k]);
         continue;
      }
      matched.push_back(f.matchCluster[k]);
      // Adds the match's prediction to its flash's row, so two matches of flash 2 both land in the
      // kChannels slots from 2 * kChannels on. The flash index serves as a row number and must be
      // below the number of flashes.
      for (int c = 0; c < kChannels; ++c) pePred[f.matchFlash[k] * kChannels + c] += f.matchPePred[k * kChannels + c];
   }
   return {{{2, f.time},
            {2, f.totalPe},
            {2, f.pe},
            {2, Flatten(f.l1Time)},
            {2, Flatten(f.l1Pe)},
            {2, pePred},
            {0, matched},
            {0, unmatched}},
           {}};
}

FloorNumbers VertexNumbers(const Event& e)
{
   const Vertices& v = e.vertices;
   std::vector<double> subs;
   // Widens the ints while inserting them, which Flatten, taking lists of doubles, would not do.
   for (const auto& l : v.subClusterIds) subs.insert(subs.end(), l.begin(), l.end());
   return {{{1, v.x},
            {1, v.y},
            {1, v.z},
            {0, AsDoubles(v.type)},
            {0, AsDoubles(v.flagMain)},
            {0, AsDoubles(v.clusterId)},
            {0, subs}},
           {}};
}

FloorNumbers DeadAreaNumbers(const Event& e)
{
   // A single list with one decimal, where y and z alternate point by point; z must have as many
   // points as y in each polygon, since only y's size is checked.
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
   // Built at the first call and unchanged until the program ends. The registered benchmarks hold
   // references to its elements, so it must not become a local copy or a vector that grows later.
   static const std::vector<Dump> dumps = {
      {"spacepoints",
       [](VexilReader& r) { r.DumpSpacePoints("charge"); },
       [](const EventSize& s) { return s.points; },
       {{"T_rec_charge", {"x", "y", "z", "q", "nq", "cluster_id", "real_cluster_id"}}, kRunInfo},
       SpacePointNumbers,
       1.3},
      {"mc",
       [](VexilReader& r) { r.DumpMC(); },
       [](const EventSize& s) { return s.tracks; },
       {{"TMC",
         {"mc_Ntrack", "mc_id", "mc_pdg", "mc_process", "mc_mother", "mc_daughters", "mc_startXYZT", "mc_endXYZT",
          "mc_startMomentum", "mc_endMomentum"}}},
       TrackNumbers,
       1.5,
       "the dump also builds the reader's public track lists (a map and vectors of vectors, one element a track), "
       "which the limit does not count"},
      {"flashes",
       [](VexilReader& r) { r.DumpOp(); },
       [](const EventSize& s) { return s.flashes + s.matches; },
       {{"T_flash", {"PE", "time", "total_PE", "l1_fired_time", "l1_fired_pe"}},
        {"T_match", {"tpc_cluster_id", "flash_id", "pe_pred"}},
        kRunInfo},
       FlashNumbers,
       1.5},
      {"vertices",
       [](VexilReader& r) { r.DumpVtx(); },
       [](const EventSize& s) { return s.vertices; },
       {{"T_vtx", {"x", "y", "z", "type", "flag_main", "cluster_id", "sub_cluster_ids"}}, kRunInfo},
       VertexNumbers,
       1.5},
      {"deadarea",
       [](VexilReader& r) { r.DumpDeadArea(); },
       [](const EventSize& s) { return s.polygons; },
       {{"T_bad", {"bad_npoints", "bad_y", "bad_z"}}},
       DeadAreaNumbers,
       1.5},
   };
   return dumps;
}

// The name comes from the command line in a child process. An unknown one throws, main turns that
// into exit status 1, and the parent reports the child as failed.
const Dump& FindDump(const std::string& name)
{
   for (const Dump& d : Dumps())
      if (name == d.name) return d;
   throw std::runtime_error("no dump named " + name);
}

// The name goes into file names and result keys; the setting is ROOT's algorithm times 100 plus
// level, so 101 is zlib at level 1 and 505 is ZSTD at level 5.
struct Compression {
   const char* name;
   int setting;
};
// The zlib entry must stay first: the plain ROOT run and the inputs of the ROOT-written events
// take it by index.
const Compression kCompressions[] = {{"zlib", 101}, {"zstd", 505}};
// The zlib events written again by ROOT 5.34 (bench/RootWrittenEvent.cxx),
// with the baskets ROOT sizes itself, for the space points' memory.
const Compression kRootWritten = {"root5", 1};
// The scaling column divides the time at the first scale by the time at the second, so it is 2 for
// a dump without fixed cost.
const double kScales[] = {1.0, 0.5};
// The larger event for the space points' memory: the full event's points and more.
constexpr std::size_t kLargePoints = 10000000;
// Fewer runs than the other rows get, as each handles 10,000,000 points; these rows serve the peak
// memory more than the time.
constexpr int kLargeRepeats = 2;
constexpr int kPlainRepeats = 3;

// Targets beyond each dump's ratio to its limit.
constexpr double kPlainSpeedUpTarget = 6;
// In decimal megabytes, like the MB columns, which divide by 1e6.
constexpr double kPeakTargetBytes = 16e6;
// The most that the peak may rise from the full event to the 10,000,000 points. A dump that held
// whole columns in memory would rise with the point count and miss it.
constexpr double kPeakGrowthTargetBytes = 2e6;

// Each scale other than 1.0 is called "half", so a third scale needs a name of its own here, or
// its files and results would land on those of the half event.
const char* ScaleName(double scale) { return scale == 1.0 ? "full" : "half"; }

// Bump the version when the generated event changes, so old caches are not used.
fs::path InputPath(const Compression& c, double scale)
{
   // For example event-v1-zstd-half.root.
   return fs::path(VEXIL_BENCH_DATA_DIR) / ("event-v1-" + std::string(c.name) + "-" + ScaleName(scale) + ".root");
}

fs::path LargeInputPath(const Compression& c)
{
   return fs::path(VEXIL_BENCH_DATA_DIR) / ("points-v1-" + std::string(c.name) + "-10M.root");
}

// Makes a path with spaces a single word for the shell that system and popen start.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The program that writes kRootWritten's events, when scripts/benchmark.sh built one.
// The threaded rows' threads: the cores this run may use.
unsigned ThreadedRowThreads()
{
   // The affinity mask counts the cores this process is allowed on, which under taskset can be
   // fewer than the machine has. If it cannot be read, one thread is used.
   cpu_set_t cpus;
   return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? std::max(1, CPU_COUNT(&cpus)) : 1;
}

const char* RootWrittenEventProgram()
{
   // Both variables are needed, since the program runs against the ROOT in VEXIL_ROOTSYS. Null
   // means that neither the root5 inputs nor their rows are made.
   const char* program = std::getenv("VEXIL_ROOT_WRITTEN_EVENT");
   return program && std::getenv("VEXIL_ROOTSYS") ? program : nullptr;
}

// The ROOT-written twins of the zlib inputs: their space points and run information.
const std::pair<fs::path, fs::path> kRootWrittenInputs[] =
   {{InputPath(kCompressions[0], 1.0), fs::path(VEXIL_BENCH_DATA_DIR) / "points-v1-root5-full.root"},
    {LargeInputPath(kCompressions[0]), LargeInputPath(kRootWritten)}};

// Must finish before the benchmarks run, because the child processes open these files and do not
// create them. The order inside matters too: the ROOT-written events are made from the zlib files,
// so they come last.
void PrepareInputs()
{
   fs::create_directories(VEXIL_BENCH_DATA_DIR);
   for (const double scale : kScales) {
      // Generates the event only if one of its files is absent, so a run with all inputs in place
      // skips that work.
      bool missing = false;
      for (const Compression& c : kCompressions) missing = missing || !fs::exists(InputPath(c, scale));
      if (!missing) continue;
      // One event serves both compressions, so their rows differ in the compression and not in the
      // numbers.
      const Event event = MakeEvent(scale);
      for (const Compression& c : kCompressions)
         WriteOnce(InputPath(c, scale), [&](const std::string& path) { WriteEvent(event, path, c.setting); });
   }
   bool missing = false;
   for (const Compression& c : kCompressions) missing = missing || !fs::exists(LargeInputPath(c));
   if (missing) {
      const SpacePoints points = MakeSpacePoints(kLargePoints);
      for (const Compression& c : kCompressions)
         WriteOnce(LargeInputPath(c), [&](const std::string& path) { WriteSpacePointEvent(points, path, c.setting); });
   }
   if (const char* program = RootWrittenEventProgram())
      for (const auto& [from, to] : kRootWrittenInputs)
         WriteOnce(to, [&](const std::string& path) {
            // The variables are set through env for that one command; putting that ROOT's
            // libraries into this process's environment would pass them on to each later child as
            // well.
            const std::string rootsys = std::getenv("VEXIL_ROOTSYS");
            const std::string command = "env ROOTSYS=" + Quoted(rootsys) +
                                        " LD_LIBRARY_PATH=" + Quoted(rootsys + "/lib") + " " + Quoted(program) + " " +
                                        Quoted(from.string()) + " " + Quoted(path);
            if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
         });
}

// The second field of statm is the resident size in pages: 5,000 pages of 4,096 bytes are
// 20,480,000 bytes. Gives 0 when the file cannot be read.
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
   // Linux reports ru_maxrss in units of 1024 bytes. It is the highest value since the process
   // began and never falls, so two measurements in one process would see each other's peak.
   return usage.ru_maxrss * 1024L;
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
   return std::chrono::duration<double>(to - from).count();
}

std::size_t CountLines(const std::string& path)
{
   std::ifstream in(path, std::ios::binary);
   std::size_t lines = 0;
   char chunk[1 << 16];
   // The last read is usually short and fails, yet leaves bytes in the chunk, which gcount shows.
   // A file of 150,000 bytes is counted in pieces of 65,536, 65,536 and 18,928; the read after
   // that gets 0 and ends the loop.
   while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      lines += static_cast<std::size_t>(std::count(chunk, chunk + in.gcount(), '\n'));
   return lines;
}

// Prints: seconds, peak memory beyond what the process held before, JSON
// bytes, lines.
int ChildDump(const Dump& dump, const std::string& input, const std::string& output)
{
   // A threaded row: ROOT's implicit multi-threading on, as vexil-dump turns it on.
   if (const char* threads = std::getenv("VEXIL_BENCH_THREADS")) ROOT::EnableImplicitMT(std::atoi(threads));
   // The reader is constructed before the baseline and the clock are taken, so opening the input
   // is part of neither the time nor the starting memory.
   auto* reader = new VexilReader(input.c_str(), output.c_str());
   const long before = CurrentRssBytes();
   const Clock::time_point start = Clock::now();
   dump.run(*reader);
   // Closing writes out what the stream still buffers, so it belongs inside the measured time.
   reader->jsonFile.close(); // the document is complete in the file
   const Clock::time_point end = Clock::now();
   delete reader; // tearing the reader down is not the dump's work
   // Taken before the output is read back, so that counting its lines cannot raise the peak.
   const long peak = PeakRssBytes() - before;
   const auto bytes = fs::file_size(output);
   const std::size_t lines = CountLines(output);
   fs::remove(output);
   // RegisterDump picks these four up by position, and RunCommand stops at the first text that is
   // no number, so nothing else may precede them on stdout.
   std::printf("%.9f %ld %llu %zu\n", Seconds(start, end), peak, static_cast<unsigned long long>(bytes), lines);
   return 0;
}

// Formats every number of the lists and the integers into a chunk of memory,
// as the dump formats them; returns the bytes formatted.
template <class FormatDouble>
std::size_t FormatInMemory(const FloorNumbers& numbers, FormatDouble format)
{
   // Reused from the front whenever it is full, so formatting millions of numbers takes 64 KiB and
   // no memory growth enters the time.
   static char buffer[1 << 16];
   char* const end = buffer + sizeof buffer;
   char* at = buffer;
   std::size_t written = 0;
   // Makes sure that n bytes are free at the write position. If not, it adds the bytes so far to
   // the total and starts over at the front, overwriting them; the text itself is never needed,
   // only its length.
   const auto room = [&](std::size_t n) {
      if (static_cast<std::size_t>(end - at) < n) {
         written += static_cast<std::size_t>(at - buffer);
         at = buffer;
      }
   };
   for (const NumberList& list : numbers.lists) {
      for (const double v : list.values) {
         // The longest number a formatter may write, and its comma. FormatFixed gets no end
         // pointer, so this check alone keeps it inside the buffer.
         room(vexil::kMaxFixedLength + 1);
         at = format(at, end, v, list.digits);
         *at++ = ',';
      }
   }
   for (const int v : numbers.integers) {
      // Enough for the longest int, -2147483648, which takes 11 characters, and its comma.
      room(16);
      at = std::to_chars(at, end, v).ptr;
      *at++ = ',';
   }
   // Adds the last stretch, which no wrap has counted yet; the values 1.5 and 20 give "1.5,20,"
   // and 7 bytes.
   written += static_cast<std::size_t>(at - buffer);
   // Makes the buffer count as used; otherwise the compiler could drop the stores, and with them
   // the work being timed.
   benchmark::DoNotOptimize(buffer);
   return written;
}

// Prints: seconds of decompressing, of formatting with to_chars, of
// formatting with the project's formatter, the formatted bytes, and the
// decompressed bytes.
int ChildFloor(const Dump& dump, const std::string& input, double scale)
{
   TFile file(input.c_str());
   // Opening the file and looking up trees and branches happen before the clock starts, so the
   // limit holds only decompression and formatting. The dump's own time does include opening its
   // trees.
   std::vector<rootio::BranchImpl*> branches;
   for (const TreeBranches& t : dump.reads) {
      auto* tree = dynamic_cast<TTree*>(file.Get(t.tree));
      if (!tree) throw std::runtime_error(std::string("no tree ") + t.tree);
      for (const char* name : t.branches) {
         TBranch* branch = tree->GetBranch(name);
         if (!branch) throw std::runtime_error(std::string("no branch ") + name);
         // Goes to the reader's internal branch, whose basket list lets the loop below read the
         // records directly, without unpacking entries into variables.
         branches.push_back(&rootio::implOf(*branch));
      }
   }
   // The scale must be the one the input was written with, or the formatted numbers belong to an
   // event of another size than the baskets.
   const FloorNumbers numbers = dump.numbers(MakeEvent(scale));

   // One buffer takes each basket's bytes in turn.
   std::vector<uint8_t> payload;
   std::size_t decompressed = 0;
   const Clock::time_point start = Clock::now();
   for (const rootio::BranchImpl* b : branches) {
      for (const rootio::BasketRef& basket : b->baskets) {
         if (basket.embedded) continue; // already in memory with the tree
         // Reads the record at the basket's position and leaves its decompressed bytes in payload,
         // whose size is then added up; the contents are not looked at.
         b->file->readRecord(basket.seek, static_cast<uint64_t>(basket.bytes), payload);
         decompressed += payload.size();
      }
   }
   // Each time point ends one phase and starts the next, so nothing may be inserted between the
   // phases without being charged to one of them.
   const Clock::time_point unpacked = Clock::now();
   const std::size_t written = FormatInMemory(numbers, [](char* at, char* end, double v, int digits) {
      return std::to_chars(at, end, v, std::chars_format::fixed, digits).ptr;
   });
   const Clock::time_point formattedByToChars = Clock::now();
   // The same numbers once more, with only the double formatter exchanged; commas, integers and
   // buffer handling are alike in both passes.
   const std::size_t writtenFast =
      FormatInMemory(numbers, [](char* at, char*, double v, int digits) { return vexil::FormatFixed(at, v, digits); });
   const Clock::time_point formattedFast = Clock::now();
   // Both must give the same number of decimals and the same rounding up to a longer number, such
   // as 9.96 to 10.0. Unequal lengths would mean that the two times measure different work.
   if (writtenFast != written) throw std::runtime_error("the two formatters wrote different lengths");
   // The parent reads these by position: 0 decompressing, 1 to_chars, 2 the project's formatter, 3
   // the formatted bytes.
   std::printf("%.9f %.9f %.9f %zu %zu\n", Seconds(start, unpacked), Seconds(unpacked, formattedByToChars),
               Seconds(formattedByToChars, formattedFast), written, decompressed);
   return 0;
}

int RunChild(int argc, char** argv)
{
   // The program's name, --child, the mode, the dump, the input, and then the output path or the
   // scale: six in either mode.
   if (argc != 6) {
      std::fprintf(stderr, "usage: %s --child dump DUMP INPUT OUTPUT | --child floor DUMP INPUT SCALE\n", argv[0]);
      return 2;
   }
   const std::string mode = argv[2];
   const Dump& dump = FindDump(argv[3]);
   if (mode == "dump") return ChildDump(dump, argv[4], argv[5]);
   // The parent sends the scale through std::to_string, "1.000000" or "0.500000", both of which
   // read back exactly.
   if (mode == "floor") return ChildFloor(dump, argv[4], std::atof(argv[5]));
   std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
   return 2;
}

// Runs the command; returns the numbers it printed.
std::vector<double> RunCommand(const std::string& command)
{
   // Only stdout comes through the pipe; what the child writes to stderr still shows up where the
   // parent's does.
   FILE* pipe = popen(command.c_str(), "r");
   if (!pipe) throw std::runtime_error("cannot start " + command);
   std::vector<double> numbers;
   double v;
   while (std::fscanf(pipe, "%lf", &v) == 1) numbers.push_back(v);
   // pclose waits for the child and returns its status, so one that printed its numbers and then
   // failed is also rejected. The callers may therefore count on at least one number, and at()
   // catches too few.
   if (pclose(pipe) != 0 || numbers.empty()) throw std::runtime_error("child failed: " + command);
   return numbers;
}

// Runs this program again with the arguments.
std::vector<double> RunSelf(const std::vector<std::string>& args)
{
   // The link names the running binary itself, whatever argv[0] or the current directory is.
   std::string command = Quoted(fs::read_symlink("/proc/self/exe").string()) + " --child";
   for (const std::string& a : args) command += " " + Quoted(a);
   return RunCommand(command);
}

// One per key. Dump rows fill the time, peak, bytes and lines; floor rows fill the three partial
// times, and for them jsonBytes holds the bytes formatted in memory.
struct Result {
   // Starts above any real time, so that the first run replaces it.
   double seconds = 1e300; // the fastest run
   double peakBytes = 0;
   double jsonBytes = 0;
   double decompressSeconds = 0;
   double toCharsSeconds = 0;
   double formatSeconds = 0;
   double lines = 0;
   std::size_t entries = 0;
};
// Written by the benchmark bodies and read by the tables after all have run. The tables look keys
// up with find, since operator[] would create an empty result for a benchmark that was filtered
// out.
std::map<std::string, Result> gResults;

// For example "dump/mc/zlib/half". It is both the benchmark's name, which a filter matches, and
// the key in gResults, so the tables must build it in the same way.
std::string Key(const char* kind, const Dump& d, const Compression& c, const char* size)
{
   return std::string(kind) + "/" + d.name + "/" + c.name + "/" + size;
}

// The same for all rows of a dump, which works because they run one after another and ChildDump
// removes its output before it ends.
std::string OutputPath(const Dump& dump)
{
   return (fs::path(VEXIL_BENCH_DATA_DIR) / (std::string(dump.name) + ".json")).string();
}

// threads: 0 for the one-thread row, else the pool's threads.
void RegisterDump(const std::string& key, const Dump& dump, const std::string& input, std::size_t entries, int repeats,
                  unsigned threads = 0)
{
   // Key, input and counts are copied into the body, which runs after this function has returned;
   // dump stays a reference and must be an element of Dumps().
   benchmark::
      RegisterBenchmark(key.c_str(),
                        [=, &dump](benchmark::State& state) {
                           Result& r = gResults[key];
                           for (auto _ : state) {
                              // The child inherits the variable and turns threading on. It is
                              // removed right after the run, so that a one-thread row that follows
                              // does not inherit it.
                              if (threads) setenv("VEXIL_BENCH_THREADS", std::to_string(threads).c_str(), 1);
                              const std::vector<double> out = RunSelf({"dump", dump.name, input, OutputPath(dump)});
                              unsetenv("VEXIL_BENCH_THREADS");
                              // The child's own measurement, which leaves out starting the process
                              // and loading its libraries.
                              state.SetIterationTime(out.at(0));
                              // The fastest time but the highest peak: noise only adds to a time,
                              // whereas the memory target has to hold in the worst of the runs.
                              r.seconds = std::min(r.seconds, out.at(0));
                              r.peakBytes = std::max(r.peakBytes, out.at(1));
                              r.jsonBytes = out.at(2);
                              r.lines = out.at(3);
                           }
                           r.entries = entries;
                           state.counters["entries/s"] =
                              benchmark::Counter(double(entries) * state.iterations(), benchmark::Counter::kIsRate);
                           state.counters["peak_MB"] = r.peakBytes / 1e6;
                           // The size from the last run stands for all of them, as each run writes
                           // the same document.
                           state.SetBytesProcessed(static_cast<int64_t>(r.jsonBytes) * state.iterations());
                        })
         ->UseManualTime()
         ->Iterations(repeats)
         ->Unit(benchmark::kMillisecond);
}

// The plain ROOT program, when scripts/benchmark.sh built one; ROOT 5.34 reads zlib only.
void RegisterPlainRoot()
{
   const char* program = std::getenv("VEXIL_PLAIN_ROOT");
   const char* rootsys = std::getenv("VEXIL_ROOTSYS");
   // Without the program there is no plain row, and PrintTable then cannot pass the space-point
   // rows, whose speed-up target needs it.
   if (!program || !rootsys) return;
   const Compression& zlib = kCompressions[0];
   const std::string key = Key("plain", FindDump("spacepoints"), zlib, "full");
   // The output name gets .plain at its end, so this document and the dump's own never share a
   // file.
   const std::string command = "env ROOTSYS=" + Quoted(rootsys) +
                               " LD_LIBRARY_PATH=" + Quoted(std::string(rootsys) + "/lib") + " " + Quoted(program) +
                               " " + Quoted(InputPath(zlib, 1.0).string()) + " " +
                               Quoted(OutputPath(FindDump("spacepoints")) + ".plain");
   benchmark::RegisterBenchmark(key.c_str(),
                                [=](benchmark::State& state) {
                                   Result& r = gResults[key];
                                   for (auto _ : state) {
                                      // The program has to print its seconds first and the
                                      // document's bytes second.
                                      const std::vector<double> out = RunCommand(command);
                                      state.SetIterationTime(out.at(0));
                                      r.seconds = std::min(r.seconds, out.at(0));
                                      r.jsonBytes = out.at(1);
                                   }
                                   // The loop overwrites the same output each time, so it is
                                   // removed once at the end.
                                   fs::remove(OutputPath(FindDump("spacepoints")) + ".plain");
                                })
      ->UseManualTime()
      ->Iterations(kPlainRepeats)
      ->Unit(benchmark::kMillisecond);
}

// For each dump, compression and scale there are two rows, the dump and its floor, whose results
// PrintTable combines. The rows that follow are for the space points alone: memory at 10,000,000
// points, ROOT-written inputs, threads and the plain way.
void RegisterBenchmarks()
{
   for (const Dump& dump : Dumps()) {
      for (const Compression& c : kCompressions) {
         for (const double scale : kScales) {
            const std::size_t entries = dump.entries(EventSize::Of(scale));
            const std::string input = InputPath(c, scale).string();
            RegisterDump(Key("dump", dump, c, ScaleName(scale)), dump, input, entries, kRepeats);
            const std::string floorKey = Key("floor", dump, c, ScaleName(scale));
            benchmark::RegisterBenchmark(
               floorKey.c_str(),
               [=, &dump](benchmark::State& state) {
                  Result& r = gResults[floorKey];
                  for (auto _ : state) {
                     const std::vector<double> out = RunSelf({"floor", dump.name, input, std::to_string(scale)});
                     // The two parts of the limit that this child can measure. The third, writing,
                     // needs the document's size and lines from the dump row, so PrintTable adds
                     // it.
                     const double limitPart = out.at(0) + out.at(2);
                     state.SetIterationTime(limitPart);
                     // All three parts are taken from the one fastest run. With runs of 30 + 50
                     // and 35 + 40 ms the limit gets 35 and 40, a sum that was really measured,
                     // and not 30 + 40 from two different runs.
                     if (limitPart < r.seconds) {
                        r.seconds = limitPart;
                        r.decompressSeconds = out.at(0);
                        r.toCharsSeconds = out.at(1);
                        r.formatSeconds = out.at(2);
                     }
                     r.jsonBytes = out.at(3);
                  }
                  r.entries = entries;
                  state.SetBytesProcessed(static_cast<int64_t>(r.jsonBytes) * state.iterations());
               })
               ->UseManualTime()
               ->Iterations(kRepeats)
               ->Unit(benchmark::kMillisecond);
         }
      }
   }
   const Dump& points = FindDump("spacepoints");
   for (const Compression& c : kCompressions)
      RegisterDump(Key("dump", points, c, "10M"), points, LargeInputPath(c).string(), kLargePoints, kLargeRepeats);
   if (RootWrittenEventProgram()) {
      // Element 0 of the inputs is the full event and element 1 the 10,000,000 points. The entry
      // count is that of the generated event, since its points are the same.
      RegisterDump(Key("dump", points, kRootWritten, "full"), points, kRootWrittenInputs[0].second.string(),
                   points.entries(EventSize::Of(1.0)), kRepeats);
      RegisterDump(Key("dump", points, kRootWritten, "10M"), points, kRootWrittenInputs[1].second.string(),
                   kLargePoints, kLargeRepeats);
   }
   // The space points again with implicit multi-threading, in the same run.
   for (const Compression& c : kCompressions)
      RegisterDump(Key("dumpmt", points, c, "full"), points, InputPath(c, 1.0).string(),
                   points.entries(EventSize::Of(1.0)), kRepeats, ThreadedRowThreads());
   // Threaded twins of the root5 rows above, under the kind "dumpmt", by which PrintThreadTable
   // pairs them with the "dump" rows of the same size.
   if (RootWrittenEventProgram()) {
      RegisterDump(Key("dumpmt", points, kRootWritten, "full"), points, kRootWrittenInputs[0].second.string(),
                   points.entries(EventSize::Of(1.0)), kRepeats, ThreadedRowThreads());
      RegisterDump(Key("dumpmt", points, kRootWritten, "10M"), points, kRootWrittenInputs[1].second.string(),
                   kLargePoints, kLargeRepeats, ThreadedRowThreads());
   }
   RegisterPlainRoot();
}

// What writing the document costs alone: its bytes, in as many lines as it
// has (one for a document without a newline), each written and flushed to a
// file beside the inputs. Best of kRepeats.
double WriteSeconds(double lines, double bytes)
{
   // Keeps the division below from dividing by zero for a document without a newline.
   lines = std::max(lines, 1.0);
   // One byte of each line is the newline that endl adds: 1,000 bytes in 10 lines give 99
   // characters a line. A document of newlines alone gives empty lines.
   const std::string line(static_cast<std::size_t>(std::max(bytes / lines, 1.0)) - 1, 'x');
   const fs::path path = fs::path(VEXIL_BENCH_DATA_DIR) / "write-alone.txt";
   double best = 1e300;
   for (int run = 0; run < kRepeats; ++run) {
      std::ofstream out(path);
      const Clock::time_point start = Clock::now();
      // endl and not '\n', because the flush after each line is part of the cost being measured;
      // without it the limit would fall and every ratio would rise.
      for (double k = 0; k < lines; ++k) out << line << std::endl;
      out.close();
      best = std::min(best, Seconds(start, Clock::now()));
   }
   fs::remove(path);
   return best;
}

const char* Verdict(bool met) { return met ? "yes" : "NO"; }

// Prints the table; false when a target is missed that is not a known miss.
bool PrintTable()
{
   std::printf("\n%-12s %-5s %9s %9s %9s %8s %8s %8s %6s %6s %9s %6s %8s %8s %4s\n", "dump", "comp", "entries",
               "wall_ms", "limit_ms", "(unzip", "format", "write)", "ratio", "target", "floor0_ms", "ratio0", "scaling",
               "peak_MB", "ok");
   bool allMet = true;
   std::string knownMisses;
   // The one plain run, on the zlib file, serves both compressions; the pointer is null when it
   // was not measured.
   const auto plainRun = gResults.find(Key("plain", FindDump("spacepoints"), kCompressions[0], "full"));
   const Result* plain = plainRun == gResults.end() ? nullptr : &plainRun->second;
   for (const Dump& d : Dumps()) {
      for (const Compression& c : kCompressions) {
         const auto dumpFull = gResults.find(Key("dump", d, c, "full"));
         const auto dumpHalf = gResults.find(Key("dump", d, c, "half"));
         const auto floorFull = gResults.find(Key("floor", d, c, "full"));
         // A filter may have left out either one; the row is then neither printed nor judged. A
         // missing half-size run only drops the scaling.
         if (dumpFull == gResults.end() || floorFull == gResults.end()) continue;
         const Result& r = dumpFull->second;
         const Result& f = floorFull->second;
         // Measured here, while the table is printed, and not as a benchmark of its own, so each
         // row takes a moment to appear.
         const double write = WriteSeconds(r.lines, r.jsonBytes);
         // With 30 ms of decompressing, 40 of formatting and 10 of writing the limit is 80 ms; a
         // dump of 100 ms has the ratio 1.25 and meets a target of 1.3.
         const double limit = f.decompressSeconds + f.formatSeconds + write;
         const double floor0 = f.decompressSeconds + f.toCharsSeconds;
         const double ratio = r.seconds / limit;
         // 0 stands for not measured.
         const double scaling = dumpHalf == gResults.end() ? 0 : r.seconds / dumpHalf->second.seconds;
         // Growing no faster than the entries; below 2 only shows the
         // dump's fixed cost (opening its trees), which the ratio already counts.
         const bool scalingMet = dumpHalf == gResults.end() || scaling <= 2.2;
         const bool ratioMet = ratio <= d.target;
         bool met = scalingMet;
         const bool points = std::string(d.name) == "spacepoints";
         // The space points must also be six times as fast as the plain way: a dump of 100 ms
         // needs a plain run of at least 600 ms. Without a plain run the row counts as missed.
         if (points) met = met && plain && r.seconds * kPlainSpeedUpTarget <= plain->seconds;
         // Excuses the ratio alone. If the scaling or the speed-up is missed too, met is already
         // false here and the row is a plain NO.
         const bool knownMiss = met && !ratioMet && d.knownRatioMiss;
         if (knownMiss) knownMisses += std::string("\n  ") + d.name + " " + c.name + ": " + d.knownRatioMiss;
         met = met && ratioMet;
         allMet = allMet && (met || knownMiss);
         std::printf("%-12s %-5s %9zu %9.1f %9.1f %8.1f %8.1f %8.1f %6.2f %6.2f %9.1f %6.2f %8.2f %8.1f %4s\n", d.name,
                     c.name, r.entries, r.seconds * 1e3, limit * 1e3, f.decompressSeconds * 1e3, f.formatSeconds * 1e3,
                     write * 1e3, ratio, d.target, floor0 * 1e3, r.seconds / floor0, scaling, r.peakBytes / 1e6,
                     knownMiss ? "known" : Verdict(met));
         // An extra line under the row. The comparison of document sizes is for the reader of the
         // table and does not change the verdict.
         if (points) {
            if (plain)
               std::printf("%-12s %-5s plain ROOT way (zlib file) %.1f ms: %.2fx faster, target %.0fx: %s; %s\n", "",
                           "", plain->seconds * 1e3, plain->seconds / r.seconds, kPlainSpeedUpTarget,
                           Verdict(r.seconds * kPlainSpeedUpTarget <= plain->seconds),
                           plain->jsonBytes == r.jsonBytes ? "document of the same size" : "DOCUMENT OF ANOTHER SIZE");
            else
               std::printf("%-12s %-5s plain ROOT way: not measured (no VEXIL_PLAIN_ROOT)\n", "", "");
         }
      }
   }

   std::printf("\n%-12s %-5s %10s %6s %11s %9s %6s %4s\n", "memory", "comp", "peak_2M_MB", "target", "peak_10M_MB",
               "growth_MB", "target", "ok");
   // The root5 entry has results only when its program was there; otherwise its row is skipped.
   for (const Compression& c : {kCompressions[0], kCompressions[1], kRootWritten}) {
      const Dump& d = FindDump("spacepoints");
      const auto small = gResults.find(Key("dump", d, c, "full"));
      const auto large = gResults.find(Key("dump", d, c, "10M"));
      if (small == gResults.end() || large == gResults.end()) continue;
      const double peakSmall = small->second.peakBytes;
      const double peakLarge = large->second.peakBytes;
      // Both must hold: peaks of 14 and 15.5 MB pass, 14 and 17 fail on growth. A larger event
      // with the lower peak gives a negative growth, which passes.
      const bool met = peakSmall <= kPeakTargetBytes && peakLarge - peakSmall <= kPeakGrowthTargetBytes;
      allMet = allMet && met;
      std::printf("%-12s %-5s %10.1f %6.1f %11.1f %9.1f %6.1f %4s\n", d.name, c.name, peakSmall / 1e6,
                  kPeakTargetBytes / 1e6, peakLarge / 1e6, (peakLarge - peakSmall) / 1e6, kPeakGrowthTargetBytes / 1e6,
                  Verdict(met));
   }

   // The 2.2 for the scaling and the point counts are written out in this text, so they have to be
   // changed here when the code above changes.
   std::printf("\nlimit: decompressing the same baskets (libdeflate for zlib, one ZSTD context), plus formatting the\n"
               "same numbers with the project's fixed-notation formatter into memory, plus writing the document's\n"
               "bytes alone in as many lines, each flushed to a file; ratio: wall time over it, best of %d runs each.\n"
               "floor0, ratio0: the floor as first defined, decompressing plus formatting with to_chars, no writing.\n"
               "scaling: full over half the entries (target at most 2.2: no faster than linear growth; below 2 is\n"
               "the fixed cost of opening the trees, which the limit leaves out). The space points' targets besides: "
               "at least\n"
               "%.0fx faster than the plain ROOT way (GetEntry per entry into std::vectors, stream output, real ROOT\n"
               "5.34, which has no ZSTD: the zlib file for both rows); peak memory at most %.0f MB at 2,000,000\n"
               "points and within %.0f MB of it at 10,000,000 (the highest peak of %d runs there), also on the zlib\n"
               "events written again by ROOT 5.34 (root5: baskets sized by ROOT, up to 3.5 MB). ok judges every\n"
               "target of its row; known: a documented miss of the ratio target (docs/benchmarks.md).\n",
               kRepeats, kPlainSpeedUpTarget, kPeakTargetBytes / 1e6, kPeakGrowthTargetBytes / 1e6, kLargeRepeats);
   if (!knownMisses.empty()) std::printf("known misses of the ratio target:%s\n", knownMisses.c_str());
   // A known miss leaves allMet true but is still named, so the last line tells a full pass from
   // an excused one.
   std::printf("%s\n", !allMet               ? "SOME TARGETS NOT MET"
                       : knownMisses.empty() ? "every target met"
                                             : "every target met but the known misses");
   return allMet;
}

// The threaded rows beside the one-thread ones: wall time and peak memory,
// as ratios of the same run. False when a target is missed.
bool PrintThreadTable()
{
   // The same function gave the threaded rows their thread count, so the target below fits the
   // pool they ran with.
   const unsigned threads = ThreadedRowThreads();
   // Each thread may add 3 MiB: with 8 threads the target is 16,000,000 + 25,165,824 bytes, or
   // 41.2 MB.
   const double peakTarget = kPeakTargetBytes + 3 * 1048576.0 * threads;
   std::printf("\n%-12s %-5s %5s %9s %8s %8s %8s %9s %9s %8s %8s %8s %4s\n", "threads", "comp", "size", "entries",
               "wall_1t", "wall_mt", "speedup", "plain/1t", "plain/mt", "peak_1t", "peak_mt", "target", "ok");
   const Dump& d = FindDump("spacepoints");
   const auto plainRun = gResults.find(Key("plain", d, kCompressions[0], "full"));
   bool allMet = true;
   for (const Compression& c : {kCompressions[0], kCompressions[1], kRootWritten}) {
      for (const char* size : {"full", "10M"}) {
         const auto one = gResults.find(Key("dump", d, c, size));
         const auto many = gResults.find(Key("dumpmt", d, c, size));
         // Only sizes with both a one-thread and a threaded result are compared.
         if (one == gResults.end() || many == gResults.end()) continue;
         const Result& a = one->second;
         const Result& b = many->second;
         const bool full = std::string(size) == "full";
         // The plain way is measured on the full event only, so the 10M rows show 0 in both plain
         // columns.
         const double plain = full && plainRun != gResults.end() ? plainRun->second.seconds : 0;
         // The speed-up is shown but not judged, as it depends on the machine's cores. What counts
         // is the memory and that threading leaves the document's size unchanged.
         const bool met = b.peakBytes <= peakTarget && b.jsonBytes == a.jsonBytes;
         allMet = allMet && met;
         std::printf("%-12u %-5s %5s %9zu %8.1f %8.1f %8.2f %9.2f %9.2f %8.1f %8.1f %8.1f %4s\n", threads, c.name, size,
                     b.entries, a.seconds * 1e3, b.seconds * 1e3, a.seconds / b.seconds, plain / a.seconds,
                     plain / b.seconds, a.peakBytes / 1e6, b.peakBytes / 1e6, peakTarget / 1e6, Verdict(met));
      }
   }
   std::printf("threads: the space-point dump with ROOT's implicit multi-threading on that many threads (the cores\n"
               "this run may use) beside the same dump on one thread, best of %d runs each; plain/1t, plain/mt: the\n"
               "plain ROOT way's time over each (0: not measured); peak target 16 MB + 3 MiB a thread, and the\n"
               "document of the same size.\n",
               kRepeats);
   return allMet;
}

} // namespace
} // namespace vexilbench

// The exit status when a target that is not a known miss is missed; 1 is a
// benchmark that could not run.
constexpr int kTargetMissed = 3;

// Serves as parent and child. The parent prepares the inputs, registers and runs the benchmarks,
// and then prints the tables from the results they left behind; each dump or floor measurement
// starts this program again and takes the first branch.
int main(int argc, char** argv)
{
   try {
      // Comes before the benchmark library sees the arguments, so a child only does its one
      // measurement and prints its numbers.
      if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) return vexilbench::RunChild(argc, argv);
      benchmark::Initialize(&argc, argv);
      vexilbench::PrepareInputs();
      vexilbench::RegisterBenchmarks();
      vexilbench::RegisterBranchCountBenchmarks();
      // Google Benchmark's own lines go to stderr, the table to stdout.
      benchmark::ConsoleReporter progress;
      // Keeps stdout for the tables, so that they can be redirected to a file while the progress
      // stays visible.
      progress.SetOutputStream(&std::cerr);
      progress.SetErrorStream(&std::cerr);
      benchmark::RunSpecifiedBenchmarks(&progress);
      benchmark::Shutdown();
      // Each result is stored before the test below; calling the functions inside one condition
      // would stop at the first miss and leave the remaining tables unprinted.
      const bool dumpsMet = vexilbench::PrintTable();
      const bool threadsMet = vexilbench::PrintThreadTable();
      const bool branchCountsMet = vexilbench::PrintBranchCountTable();
      if (!dumpsMet || !threadsMet || !branchCountsMet) return kTargetMissed;
   } catch (const std::exception& e) {
      // A failed child, a missing tree or an input that could not be written ends up here, with a
      // status of its own, so a caller can tell it from a missed target.
      std::fprintf(stderr, "vexil_bench: %s\n", e.what());
      return 1;
   }
   return 0;
}
