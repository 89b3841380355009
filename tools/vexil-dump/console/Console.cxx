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

void ReportTo(WorkerReportWriter* report) { gReport = report; }

} // namespace vexildump::console
