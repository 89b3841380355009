#include "Event.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <ostream>

#include <fcntl.h>
#include <unistd.h>

#include "TFile.h"

namespace fs = std::filesystem;

namespace vexil {

std::string LostDataCause(const std::vector<Message>& messages)
{
   std::string cause;
   for (const Message& message : messages)
      if (message.LosesData()) cause += (cause.empty() ? "" : "; ") + message.text;
   return cause;
}

namespace {

// Why a local file that ROOT cannot open did not: the system's reason
// (Permission denied, ...), which a ROOT file open does not give, or that it
// is no ROOT file. The open does not block on a FIFO.
OpenError LocalOpenError(const std::string& input, const MessageCollector& opening)
{
   const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0) return {OpenError::Kind::kSystem, std::strerror(errno), opening.Messages()};
   ::close(fd);
   // ROOT's messages name the file and say why; without them, only that much is known.
   return {OpenError::Kind::kNotRootFile, opening.Messages().empty() ? "not a readable ROOT file" : opening.Joined(),
           opening.Messages()};
}

} // namespace

std::unique_ptr<Event> Event::Open(const std::string& input, OpenError& error)
{
   // A URL (root://, http://, ...) is for TFile::Open alone to judge.
   const bool local = input.find("://") == std::string::npos;
   std::error_code ec;
   if (local && !fs::exists(input, ec)) {
      error = {OpenError::Kind::kNoSuchFile, "no such file", {}};
      return nullptr;
   }
   if (local && fs::is_directory(input, ec)) {
      error = {OpenError::Kind::kDirectory, "it is a directory", {}};
      return nullptr;
   }
   std::unique_ptr<Event> event(new Event());
   {
      MessageCollector opening;
      event->fReader = std::make_unique<VexilReader>(input.c_str(), nullptr);
      TFile* file = event->fReader->rootFile;
      if (!file || file->IsZombie()) {
         // The messages of TFile::Open name a URL without its credentials.
         error = local
                    ? LocalOpenError(input, opening)
                    : OpenError{OpenError::Kind::kRemote,
                                opening.Messages().empty() ? "cannot be opened" : opening.Joined(), opening.Messages()};
         return nullptr;
      }
      event->fOpeningMessages = opening.Messages();
   }
   event->fContents = std::make_unique<FileContents>(event->fReader->rootFile);
   return event;
}

std::vector<const Document*> Event::Documents() const
{
   std::vector<const Document*> present;
   for (const Document& document : kDocuments) {
      std::string why;
      if (Of(document, why) == Availability::kPresent) present.push_back(&document);
   }
   return present;
}

WriteOutcome Event::Write(const Document& document, std::streambuf& destination, DumpObserver* observer,
                          const std::function<void()>& onLostData)
{
   DumpObserver counting;
   DumpObserver& observing = observer ? *observer : counting;
   const DumpObserver::Scope observed(observing);
   WriteOutcome outcome;
   {
      MessageCollector reading;
      if (onLostData) reading.OnLostData(onLostData);
      // The reader's stream, with its classic locale, into the destination for this write alone.
      struct Into {
         std::ostream& json;
         ~Into() { json.rdbuf(nullptr); }
      } into{fReader->jsonFile};
      try {
         into.json.rdbuf(&destination);
         vexil::Write(document, *fReader);
         into.json.flush();
      } catch (const std::exception& e) {
         outcome.stopped = e.what();
      }
      outcome.messages = reading.Messages();
      outcome.lostData = reading.LostData();
   }
   outcome.counts = observing.Counts();
   return outcome;
}

} // namespace vexil
