// The number formatter on the space-point document's mix (x, y, z with one
// digit; charges, counts and cluster ids with none) of 2,000,000 points,
// against std::to_chars on the same numbers. Reports nanoseconds a number.
#include <benchmark/benchmark.h>

#include <charconv>
#include <vector>

#include "EventData.h"
#include "FixedDecimal.h"

namespace {

struct Column {
   int digits;
   std::vector<double> values;
};

using Mix = std::vector<Column>;

const Mix& SpacePointMix()
{
   static const Mix mix = [] {
      const vexilbench::SpacePoints p = vexilbench::MakeSpacePoints(2000000);
      Mix m;
      const auto add = [&](const std::vector<double>& column, int digits) { m.push_back({digits, column}); };
      add(p.x, 1);
      add(p.y, 1);
      add(p.z, 1);
      std::vector<double> q = p.q;
      for (double& v : q)
         if (v < 0) v = 1; // the document shows a missing charge as 1
      add(q, 0);
      add(p.nq, 0);
      add(std::vector<double>(p.clusterId.begin(), p.clusterId.end()), 0);
      add(std::vector<double>(p.realClusterId.begin(), p.realClusterId.end()), 0);
      return m;
   }();
   return mix;
}

template <class Format>
void FormatMix(benchmark::State& state, Format format)
{
   const Mix& mix = SpacePointMix();
   std::vector<char> buffer(1 << 16);
   std::size_t numbers = 0;
   for (const Column& column : mix) numbers += column.values.size();
   for (auto _ : state) {
      char* at = buffer.data();
      char* const end = buffer.data() + buffer.size() - vexil::kMaxFixedLength - 1;
      // Column by column, as the document is written: each column's digits known.
      for (const Column& column : mix) {
         for (const double v : column.values) {
            if (at > end) at = buffer.data();
            at = format(at, v, column.digits);
            *at++ = ',';
         }
      }
      benchmark::DoNotOptimize(at);
      benchmark::ClobberMemory();
   }
   // Seconds a number, which the console shows with its prefix (n for ns).
   state.counters["per_number"] =
      benchmark::Counter(double(numbers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FormatFixed(benchmark::State& state)
{
   FormatMix(state, [](char* at, double v, int digits) { return vexil::FormatFixed(at, v, digits); });
}

void BM_ToChars(benchmark::State& state)
{
   FormatMix(state, [](char* at, double v, int digits) {
      return std::to_chars(at, at + vexil::kMaxFixedLength, v, std::chars_format::fixed, digits).ptr;
   });
}

BENCHMARK(BM_FormatFixed)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ToChars)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
