// One input as every caller meets it (vexil-dump, its batch's workers, the
// Python module): opened once through one VexilReader, with a typed reason
// when it does not open; what it holds (its trees, run numbers, the
// documents it can give); and one document written to a destination
// through the reader's own dump, with the messages collected and the dumps
// observed for the write, telling what happened. The class VexilReader
// stays as the prompt knows it; this is the face beside it.
#ifndef VEXILREADER_EVENT_H
#define VEXILREADER_EVENT_H

#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "Documents.h"
#include "DumpObserver.h"
#include "FileContents.h"
#include "MessageCollector.h"
#include "VexilReader.h"

namespace vexil {

// Why an input did not open.
struct OpenError {
   enum class Kind {
      kNoSuchFile,  // a local path with nothing there
      kDirectory,   // a local path that is a directory
      kSystem,      // a local file the system refuses (cause: its reason, "Permission denied")
      kNotRootFile, // a local file that does not read as a ROOT file
      kRemote       // a URL that does not open (messages: what opening it said)
   };
   Kind kind = Kind::kNotRootFile;
   // "no such file", "it is a directory", the system's reason, what ROOT
   // said of a file that is no ROOT file (else "not a readable ROOT file");
   // for a URL, its messages' texts or "cannot be opened".
   std::string cause;
   std::vector<Message> messages; // what opening raised
};

// The messages that lost data, each described, "; "-joined.
std::string LostDataCause(const std::vector<Message>& messages);

// What writing one document did.
struct WriteOutcome {
   DocumentCounts counts;         // of the document as written
   std::vector<Message> messages; // raised while it was written, in order
   bool lostData = false;         // a message lost data the document needed
   std::string stopped;           // why the dump stopped before its end; empty when it did not
};

class Event {
public:
   // Opens input, a path or a URL (root://, http://, ...); nullptr, with
   // error, when it does not open as a ROOT file.
   static std::unique_ptr<Event> Open(const std::string& input, OpenError& error);

   // What opening raised that lost nothing (warnings).
   const std::vector<Message>& OpeningMessages() const { return fOpeningMessages; }
   // Its known trees, run numbers and which documents it has trees for.
   const FileContents& Contents() const { return *fContents; }
   Availability Of(const Document& document, std::string& why) const { return fContents->Of(document, why); }
   // The documents whose trees it holds, aliases included, in the catalogue's order.
   std::vector<const Document*> Documents() const;
   // The reader every document comes from.
   VexilReader& Reader() { return *fReader; }

   // Writes document into destination through the reader's own dump, with
   // a MessageCollector and observer (a fresh one when nullptr) installed
   // for the write on this thread; onLostData is called at the first
   // message that loses data, while bytes are still to come. The reader's
   // stream is left pointing nowhere, its number format kept.
   WriteOutcome Write(const Document& document, std::streambuf& destination, DumpObserver* observer = nullptr,
                      const std::function<void()>& onLostData = {});

private:
   Event() = default;

   std::unique_ptr<VexilReader> fReader;
   std::unique_ptr<FileContents> fContents;
   std::vector<Message> fOpeningMessages;
};

} // namespace vexil

#endif
