// The batch's record at 1,000, 10,000 and 100,000 events, in process:
// writing index.json, writing the page index.html from it, and reading the
// record back as a restart does; the median of a few runs of each, and the
// growth exponent from the two largest sizes (1 is linear; target: at most
// 1.05). The events are made up, each with the fields a real record holds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "gallery/Gallery.h"
#include "record/Manifest.h"

namespace fs = std::filesystem;
using namespace vexildump;

namespace {

// With five runs the sorted middle, seconds[5 / 2] = seconds[2], has two times on either side of
// it.
constexpr int kRepeats = 5;
constexpr double kExponentTarget = 1.05;

// The callable runs kRepeats times against whatever the previous run left behind, so it has to be
// repeatable: here it overwrites a file or fills a fresh object. There is no warm-up run; the
// median absorbs one slow first run.
double MedianSeconds(const std::function<void()>& run)
{
   std::vector<double> seconds;
   for (int i = 0; i < kRepeats; ++i) {
      const auto start = std::chrono::steady_clock::now();
      run();
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
   }
   std::sort(seconds.begin(), seconds.end());
   return seconds[seconds.size() / 2];
}

// One event as a batch records it: five documents with their hashes and counts, a thumbnail, its source.
EventRecord MadeUpEvent(std::size_t number)
{
   char name[32];
   std::snprintf(name, sizeof name, "event-%07zu", number);
   EventRecord record;
   record.input = std::string("/data/production/") + name + ".root";
   record.name = name;
   // Every hundredth event, number 0 included, is a failed one with an error text; it still
   // carries its documents and thumbnail, so the record's size stays nearly linear in the number
   // of events.
   record.converted = number % 100 != 0;
   record.runInfo = {{"runNo", 7}, {"subRunNo", number / 1000}, {"eventNo", number}, {"detector", 0}};
   if (!record.converted) record.error = "cannot read the tree of " + record.input;
   for (const char* kind : {"rec_simple", "rec_charge_blob", "mc", "op", "truth"}) {
      DocumentRecord document;
      document.file = record.name + "/" + kind + ".json";
      // Sizes run from 1000 to 1976 and repeat after 977 events, so the numbers vary while keeping
      // four digits.
      document.bytes = 1000 + number % 977;
      document.plainBytes = document.bytes;
      document.plainXxh3 = "0123456789abcdef";
      document.xxh3 = "0123456789abcdef";
      document.sha256 = std::string(64, 'a');
      document.counts = {{"points", number % 5000}, {"clusters", number % 17}, {"charge", 1.5e6 + number}};
      record.documents.push_back(std::move(document));
   }
   record.thumbnail = FileRecord{record.name + "/thumbnail.png", 900, std::string(64, 'b')};
   record.identity = InputIdentity{2049, 1000000 + number, 123456, 1700000000000000000, 1700000000000000000};
   return record;
}

struct Row {
   std::size_t events;
   double save, page, load;
};

// The order matters: Save leaves index.json in the folder, and the page and the load then work
// from that folder. A failing step is reported on stderr but still timed, and the measurement goes
// on.
Row Measure(const fs::path& folder, std::size_t events)
{
   Manifest manifest;
   for (std::size_t i = 0; i < events; ++i) manifest.Set(MadeUpEvent(i));
   std::string error;
   Row row{events, 0, 0, 0};
   row.save = MedianSeconds([&] {
      if (!manifest.Save(folder / "index.json", true, error)) std::fprintf(stderr, "%s\n", error.c_str());
   });
   row.page = MedianSeconds([&] {
      if (!WriteGallery(folder, error)) std::fprintf(stderr, "%s\n", error.c_str());
   });
   // A new Manifest for each run, so no load finds entries of an earlier one; taking it down again
   // is part of the time.
   row.load = MedianSeconds([&] {
      Manifest loaded;
      if (!loaded.Load(folder / "index.json", error)) std::fprintf(stderr, "%s\n", error.c_str());
   });
   return row;
}

// Solves time = c * n^k for k from two points. From 10,000 to 100,000 events, 0.1 s growing to
// 1.12 s gives log(11.2) / log(10) = 1.049, just within the target. The two sizes must differ, or
// the divisor is zero.
double Exponent(double small, double large, std::size_t smallN, std::size_t largeN)
{
   return std::log(large / small) / std::log(static_cast<double>(largeN) / static_cast<double>(smallN));
}

} // namespace

int main()
{
   // The process id keeps two benchmarks running at once out of each other's folder.
   const fs::path folder = fs::temp_directory_path() / ("vexil-record-bench-" + std::to_string(getpid()));
   fs::create_directories(folder);
   std::vector<Row> rows;
   std::printf("%9s %12s %12s %12s\n", "events", "index.json", "index.html", "read back");
   // The sizes must rise and number at least two, because the exponent is taken from the last two
   // rows.
   for (std::size_t events : {1000, 10000, 100000}) {
      rows.push_back(Measure(folder, events));
      const Row& row = rows.back();
      std::printf("%9zu %10.3f s %10.3f s %10.3f s\n", row.events, row.save, row.page, row.load);
   }
   fs::remove_all(folder);
   const Row& small = rows[rows.size() - 2];
   const Row& large = rows.back();
   bool met = true;
   std::printf("growth exponent, %zu to %zu events:", small.events, large.events);
   for (auto [label, a, b] :
        {std::make_tuple("index.json", small.save, large.save), std::make_tuple("index.html", small.page, large.page),
         std::make_tuple("read back", small.load, large.load)}) {
      const double exponent = Exponent(a, b, small.events, large.events);
      // Once one exponent misses, met stays false, but the loop goes on so that all three are
      // printed.
      met = met && exponent <= kExponentTarget;
      std::printf(" %s %.2f", label, exponent);
   }
   std::printf(" (target: at most %.2f)\n", kExponentTarget);
   return met ? 0 : 1;
}
