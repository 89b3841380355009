#include "record/WorkerReport.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

#include "validation/RecordValues.h"

namespace vexildump {

namespace {
const char* const kRunInfo = "runInfo";
const char* const kDocument = "document";
const char* const kBytes = "bytes";
const char* const kEncoding = "encoding";
const char* const kPlainBytes = "plain_bytes";
const char* const kPlainXxh3 = "plain_xxh3";
const char* const kSha256 = "sha256";
const char* const kCounts = "counts";
const char* const kThumbnail = "thumbnail";
const char* const kMessage = "message";
const char* const kPeakMemory = "peakMemoryKiB";
} // namespace

namespace {

// One line of the report into report; throws for a line of the wrong shape,
// whose content then stays unknown.
void ParseLine(const nlohmann::json& object, WorkerReport& report)
{
   using nlohmann::json;
   if (!object.is_object()) return;
   if (object.contains(kRunInfo) && IsFlatNumbers(object.at(kRunInfo), false)) report.runInfo = object.at(kRunInfo);
   const auto text = [&object](const char* key, const char* otherwise) {
      const auto found = object.find(key);
      return found == object.end() ? std::string(otherwise) : found->get<std::string>();
   };
   if (object.contains(kDocument)) {
      const std::optional<std::uintmax_t> plainBytes =
         object.contains(kPlainBytes) ? CountOf(object.at(kPlainBytes)) : std::uintmax_t(0);
      if (!plainBytes) throw std::invalid_argument("plain_bytes is not a size");
      const json counts =
         object.contains(kCounts) && IsFlatNumbers(object.at(kCounts), true) ? object.at(kCounts) : json();
      report.documents.push_back({object.at(kDocument).get<std::string>(), RequiredCount(object, kBytes),
                                  text(kEncoding, "identity"), *plainBytes, text(kPlainXxh3, ""), text(kSha256, ""),
                                  counts});
   }
   if (object.contains(kThumbnail))
      report.thumbnail = ReportedFile{object.at(kThumbnail).get<std::string>(), RequiredCount(object, kBytes),
                                      object.at(kSha256).get<std::string>()};
   if (object.contains(kMessage)) report.messages.push_back(object.at(kMessage).get<std::string>());
   if (object.contains(kPeakMemory)) {
      const std::optional<std::int64_t> peak = SignedOf(object.at(kPeakMemory));
      if (peak && *peak >= 0 && *peak <= std::numeric_limits<long>::max())
         report.peakMemoryKiB = static_cast<long>(*peak);
   }
}

} // namespace

WorkerReport WorkerReport::Parse(const std::string& text)
{
   WorkerReport report;
   std::istringstream lines(text);
   for (std::string line; std::getline(lines, line);) {
      try {
         ParseLine(nlohmann::json::parse(line), report);
      } catch (const std::exception&) {
         // A line cut short, or not the worker's: its content stays unknown.
      }
   }
   return report;
}

std::string WorkerReport::Messages() const
{
   std::string joined;
   for (const std::string& message : messages) joined += (joined.empty() ? "" : "; ") + message;
   return joined;
}

void WorkerReportWriter::Send(const nlohmann::json& line)
{
   // A message may quote bytes of a damaged file that are no UTF-8: they are replaced.
   const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
   for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t written = write(fFd, text.data() + sent, text.size() - sent);
      if (written <= 0) return; // a batch that does not read it loses only the report
      sent += static_cast<std::size_t>(written);
   }
}

void WorkerReportWriter::RunInfo(const std::vector<std::pair<std::string, int> >& numbers)
{
   nlohmann::json values = nlohmann::json::object();
   for (const auto& [name, value] : numbers) values[name] = value;
   Send({{kRunInfo, values}});
}

void WorkerReportWriter::Document(const ReportedDocument& document)
{
   Send({{kDocument, document.file},
         {kBytes, document.bytes},
         {kEncoding, document.encoding},
         {kPlainBytes, document.plainBytes},
         {kPlainXxh3, document.plainXxh3},
         {kSha256, document.sha256},
         {kCounts, document.counts}});
}

void WorkerReportWriter::Thumbnail(const ReportedFile& thumbnail)
{
   Send({{kThumbnail, thumbnail.file}, {kBytes, thumbnail.bytes}, {kSha256, thumbnail.sha256}});
}

void WorkerReportWriter::Message(const std::string& text) { Send({{kMessage, text}}); }

void WorkerReportWriter::PeakMemory()
{
   // The high-water mark of this process's own memory; the resource usage
   // its parent gets also counts the parent's memory at the time it started it.
   std::ifstream status("/proc/self/status");
   for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) Send({{kPeakMemory, std::stol(line.substr(6))}});
}

} // namespace vexildump
