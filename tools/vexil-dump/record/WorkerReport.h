// What a batch's worker tells its batch, on a descriptor of its own: the
// run numbers of its input, each document it wrote with its size, encoding
// the size and XXH3-64 of its plain bytes, the SHA-256 of the file and
// the document's content counts, the thumbnail it drew, each
// error and warning it said, and its peak memory. One JSON object a line,
// sent as it happens, so a worker that crashes leaves what it had sent.
// Written and read here alone; the batch's record of an event comes from it.
#ifndef VEXIL_DUMP_WORKERREPORT_H
#define VEXIL_DUMP_WORKERREPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "DumpObserver.h"
#include "EventRecord.h"
#include "console/Console.h"

namespace vexildump {

// What the worker delivered, as the library's record takes it.
using vexil::CountsJson;
using vexil::ReportedDocument;
using vexil::ReportedFile;

struct WorkerReport {
   nlohmann::json runInfo = nlohmann::json::object(); // {} until the worker sends them, or when the file has none
   std::vector<ReportedDocument> documents;
   std::optional<ReportedFile> thumbnail;
   std::vector<std::string> messages; // its errors and warnings, in order
   long peakMemoryKiB = 0;

   // What text holds; a line cut short (a worker stopped mid-line) is left out.
   static WorkerReport Parse(const std::string& text);
   // The messages, "; "-joined.
   std::string Messages() const;
};

class WorkerReportWriter : public console::MessageListener {
public:
   explicit WorkerReportWriter(int fd) : fFd(fd) {}
   void RunInfo(const std::vector<std::pair<std::string, int> >& numbers);
   void Document(const ReportedDocument& document);
   void Thumbnail(const ReportedFile& thumbnail);
   void Message(const std::string& text) override;
   // This process's own high-water mark of resident memory.
   void PeakMemory();

private:
   void Send(const nlohmann::json& line);
   int fFd;
};

} // namespace vexildump

#endif
