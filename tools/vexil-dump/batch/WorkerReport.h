// What a batch's worker tells its batch, on a descriptor of its own: the
// run numbers of its input, each document it wrote with its size, each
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

struct WorkerReport {
   nlohmann::json runInfo = nlohmann::json::object(); // {} until the worker sends them, or when the file has none
   std::vector<std::pair<std::string, std::uintmax_t> > documents; // name (as NAME.json), bytes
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
   void Document(const std::string& name, std::uintmax_t bytes);
   void Message(const std::string& text);
   // This process's own high-water mark of resident memory.
   void PeakMemory();

private:
   void Send(const nlohmann::json& line);
   int fFd;
};

} // namespace vexildump

#endif
