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
#include "console/Console.h"

namespace vexildump {

struct ReportedDocument {
   std::string file; // as written into the event's folder: NAME.json, NAME.json.gz, ...
   std::uintmax_t bytes = 0; // of the file
   std::string encoding = "identity";
   std::uintmax_t plainBytes = 0;
   std::string plainXxh3; // 16 hexadecimal digits; empty when the worker did not say
   std::string sha256;    // of the file, 64 hexadecimal digits; empty when the worker did not say
   nlohmann::json counts; // see CountsJson; null when the worker did not say
   bool operator==(const ReportedDocument& other) const
   {
      return file == other.file && bytes == other.bytes && encoding == other.encoding &&
             plainBytes == other.plainBytes && plainXxh3 == other.plainXxh3 && sha256 == other.sha256 &&
             counts == other.counts;
   }
};

// A file beside the documents: the event's thumbnail.
struct ReportedFile {
   std::string file;
   std::uintmax_t bytes = 0;
   std::string sha256;
   bool operator==(const ReportedFile& other) const
   {
      return file == other.file && bytes == other.bytes && sha256 == other.sha256;
   }
};

// A document's counts as the records hold them: {"points", "clusters",
// "charge"} of space points (charge only where the tree has it),
// {"flashes", "pe", "matched_clusters"}, {"vertices"}, {"dead_areas"} or
// {"particles"}.
nlohmann::json CountsJson(const vexil::DocumentCounts& counts);

struct WorkerReport {
   nlohmann::json runInfo = nlohmann::json::object(); // {} until the worker sends them, or when the file has none
   std::vector<ReportedDocument> documents;
   std::optional<ReportedFile> thumbnail;
   std::vector<std::string> messages;                              // its errors and warnings, in order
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
