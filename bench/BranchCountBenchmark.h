// Writing and binding trees of 10,000 and 100,000 branches, against linear time.
#ifndef VEXIL_BENCH_BRANCHCOUNTBENCHMARK_H
#define VEXIL_BENCH_BRANCHCOUNTBENCHMARK_H

namespace vexilbench {

void RegisterBranchCountBenchmarks();
// Prints the table of what ran (nothing when none of it did).
bool PrintBranchCountTable(); // false when a target is missed

} // namespace vexilbench

#endif
