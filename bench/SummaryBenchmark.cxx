// The event summary on the 2,000,000-point space-point event, in process,
// best of a few runs: the space-point dump alone; the same dump with its
// counts taken and its bytes hashed (SHA-256) on their way to the file, as
// vexil-dump --all writes it (target: at most 1.10x the dump alone); the dump
// keeping the points for the thumbnail; and drawing the thumbnail from them
// (target: at most 60 ms). The event is the one the compression benchmark
// writes, kept beside the other benchmark inputs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DumpObserver.h"
#include "EventData.h"
#include "Thumbnail.h"
#include "VexilReader.h"
#include "output/DocumentEncoding.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPoints = 2000000;
constexpr int kRepeats = 7;
constexpr double kSummaryRatioTarget = 1.10;
constexpr double kThumbnailTargetMs = 60;

double Seconds(const std::function<void()>& run)
{
   const auto start = std::chrono::steady_clock::now();
   run();
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BestSeconds(const std::function<void()>& run)
{
   double best = 1e300;
   for (int i = 0; i < kRepeats; ++i) best = std::min(best, Seconds(run));
   return best;
}

// The best time of each, the runs taken in turns.
std::vector<double> BestInTurns(const std::vector<std::function<void()> >& runs)
{
   std::vector<double> best(runs.size(), 1e300);
   for (int i = 0; i < kRepeats; ++i)
      for (std::size_t r = 0; r < runs.size(); ++r) best[r] = std::min(best[r], Seconds(runs[r]));
   return best;
}

// One rec_charge_blob document of input into output, under observer when
// one is given, through a SHA-256 of the bytes when hash is set.
void Dump(const std::string& input, const std::string& output, bool hash, vexil::DumpObserver* observer,
          std::string* sha256 = nullptr)
{
   VexilReader reader(input.c_str(), nullptr);
   std::filebuf file;
   file.open(output, std::ios::out | std::ios::trunc | std::ios::binary);
   vexil::Sha256Buffer hashed(file);
   std::ostream& json = reader.jsonFile; // as vexil-dump points it at each document
   json.rdbuf(hash ? static_cast<std::streambuf*>(&hashed) : &file);
   reader.DumpSpacePoints("rec_charge_blob");
   json.flush();
   json.rdbuf(nullptr);
   if (observer) observer->Accept();
   if (sha256) *sha256 = hashed.Hex();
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
   const std::string output = (folder / "summary-out.json").string();

   std::string sha256;
   long long points = 0;
   vexil::EventPicture picture;
   // Taken in turns, so that a busy machine slows every variant alike.
   const std::vector<double> best = BestInTurns({
      [&] { Dump(input.string(), output, false, nullptr); },
      [&] { Dump(input.string(), output, true, nullptr); },
      [&] {
         vexil::DumpObserver observer(false);
         Dump(input.string(), output, false, &observer);
      },
      [&] {
         vexil::DumpObserver observer(false);
         Dump(input.string(), output, true, &observer, &sha256);
         points = observer.Counts().points;
      },
      [&] {
         vexil::DumpObserver observer(true);
         Dump(input.string(), output, true, &observer);
         picture = observer.Picture();
      },
   });
   const double plain = best[0], hashing = best[1], counting = best[2], summary = best[3], keeping = best[4];
   std::size_t pngBytes = 0;
   bool drawn = true;
   const double thumbnail = BestSeconds([&] {
      std::stringbuf png;
      std::string error;
      drawn = drawn && vexil::DrawThumbnail(picture, png, error);
      pngBytes = png.str().size();
   });
   fs::remove(output);

   const double ratio = summary / plain;
   const bool summaryMet = ratio <= kSummaryRatioTarget && points == static_cast<long long>(kPoints);
   const bool thumbnailMet = drawn && thumbnail * 1e3 <= kThumbnailTargetMs && picture.points.Size() == kPoints;
   std::printf("\n%-34s %9s %7s %7s %4s\n", "rec_charge_blob, 2,000,000 points", "wall_ms", "ratio", "target", "ok");
   std::printf("%-34s %9.1f %7s %7s %4s\n", "dump", plain * 1e3, "1.00", "-", "-");
   std::printf("%-34s %9.1f %7.2f %7s %4s\n", "dump + SHA-256", hashing * 1e3, hashing / plain, "-", "-");
   std::printf("%-34s %9.1f %7.2f %7s %4s\n", "dump + counts", counting * 1e3, counting / plain, "-", "-");
   std::printf("%-34s %9.1f %7.2f %7.2f %4s\n", "dump + counts + SHA-256", summary * 1e3, ratio, kSummaryRatioTarget,
               summaryMet ? "yes" : "NO");
   std::printf("%-34s %9.1f %7.2f %7s %4s\n", "dump + counts + SHA-256 + points", keeping * 1e3, keeping / plain, "-",
               "-");
   std::printf("%-34s %9.1f %7s %5.0fms %4s\n", "thumbnail from the kept points", thumbnail * 1e3, "-",
               kThumbnailTargetMs, thumbnailMet ? "yes" : "NO");
   std::printf("best of %d runs; %lld points counted, SHA-256 %s, PNG %zu bytes\n", kRepeats, points, sha256.c_str(),
               pngBytes);
   return summaryMet && thumbnailMet ? 0 : 1;
}
