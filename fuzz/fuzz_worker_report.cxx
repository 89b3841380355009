// Fuzz target: any bytes as a worker's report, as the batch reads the
// descriptor of a worker that may have died mid-line or been replaced.
// Every document it takes must be one the record can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "record/WorkerReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   const vexildump::WorkerReport report =
      vexildump::WorkerReport::Parse(std::string(reinterpret_cast<const char*>(data), size));
   // What the record writes of it: flat values, dumped without a recursion the report chose.
   (void)report.runInfo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
   for (const vexildump::ReportedDocument& document : report.documents)
      if (!document.counts.is_null() && !document.counts.is_object()) std::abort();
   (void)report.Messages();
   return 0;
}
