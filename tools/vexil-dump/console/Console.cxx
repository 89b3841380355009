#include "Console.h"

#include <iostream>

#include "WorkerReport.h"

namespace vexildump::console {

namespace {
const char* const kPrefix = "vexil-dump: ";
WorkerReportWriter* gReport = nullptr;
} // namespace

void Error(const std::string& message)
{
   std::cerr << kPrefix << message << "\n";
   if (gReport) gReport->Message(message);
}

void Warning(const std::string& message)
{
   std::cerr << kPrefix << "warning: " << message << "\n";
   if (gReport) gReport->Message("warning: " + message);
}

void Note(const std::string& message) { std::cerr << kPrefix << message << "\n"; }

void Line(const std::string& message) { std::cerr << message << "\n"; }

std::string Counted(std::size_t count, const std::string& noun)
{
   return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void ReportTo(WorkerReportWriter* report) { gReport = report; }

} // namespace vexildump::console
