// What a batch's worker tells its batch, on a descriptor of its own: the
// run numbers of its input, each document it wrote with its size, encoding
// and the size and XXH3-64 of its plain bytes, each
// error and warning it said, and its peak memory. One JSON object a line,
// sent as it happens, so a worker that crashes leaves what it had sent.
// Written and read here alone; the batch's record of an event comes from it.
#ifndef VEXIL_DUMP_WORKERREPORT_H
#define VEXIL_DUMP_WORKERREPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexildump {

struct ReportedDocument {
   std::string file; // as written into the event's folder: NAME.json, NAME.json.gz, ...
   std::uintmax_t bytes = 0; // of the file
   std::string encoding = "identity";
   std::uintmax_t plainBytes = 0;
   std::string plainXxh3; // 16 hexadecimal digits; empty when the worker did not say
   bool operator==(const ReportedDocument& other) const
   {
      return file == other.file && bytes == other.bytes && encoding == other.encoding &&
             plainBytes == other.plainBytes && plainXxh3 == other.plainXxh3;
   }
};

struct WorkerReport {
   nlohmann::json runInfo = nlohmann::json::object(); // {} until the worker sends them, or when the file has none
   std::vector<ReportedDocument> documents;
   std::vector<std::string> messages;                              // its errors and warnings, in order
   long peakMemoryKiB = 0;

   // What text holds; a line cut short (a worker stopped mid-line) is left out.
   static WorkerReport Parse(const std::string& text);
   // The messages, "; "-joined.
   std::string Messages() const;
};

class WorkerReportWriter {
public:
   explicit WorkerReportWriter(int fd) : fFd(fd) {}
   void RunInfo(const std::vector<std::pair<std::string, int> >& numbers);
   void Document(const ReportedDocument& document);
   void Message(const std::string& text);
   // This process's own high-water mark of resident memory.
   void PeakMemory();

private:
   void Send(const nlohmann::json& line);
   int fFd;
};

} // namespace vexildump

#endif
