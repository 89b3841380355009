// What the reading says while a dump runs. The messages that ROOT (or
// rootio) and the library raise through Info, Warning and Error are caught
// by an error handler installed for the scope, instead of being printed, so
// that the command can tell a document with lost data from a whole one.
#ifndef VEXIL_DUMP_READINGMESSAGES_H
#define VEXIL_DUMP_READINGMESSAGES_H

#include <functional>
#include <string>
#include <vector>

#include "TError.h"

namespace vexildump {

struct ReadingMessage {
   int level;            // kInfo, kWarning, kError, ... of TError.h
   std::string location; // "TBranch::GetEntry"
   std::string text;

   // An error means data the document needed was not read: an entry or
   // basket, a tree, a branch that exists but cannot be bound, a refused
   // entry. A branch that is simply absent is no such error: its values keep
   // their default.
   bool LosesData() const;
   // The branch a binding found absent, or empty for any other message.
   std::string AbsentBranch() const;
   // "branch q, entry 0: decompression failed (TBranch::GetEntry)"
   std::string Describe() const;
};

// Collects the messages raised on this thread while it lives; the handler
// in place before comes back when it ends. Scopes nest.
class ReadingMessages {
public:
   ReadingMessages();
   ~ReadingMessages();
   ReadingMessages(const ReadingMessages&) = delete;
   ReadingMessages& operator=(const ReadingMessages&) = delete;

   const std::vector<ReadingMessage>& Messages() const { return messages_; }
   bool LostData() const { return lostData_; }
   // Called at the first message that loses data.
   void OnLostData(std::function<void()> call) { onLostData_ = std::move(call); }
   // The texts, "; "-joined.
   std::string Joined() const;

   // For the handler.
   void Add(ReadingMessage message);

private:
   std::vector<ReadingMessage> messages_;
   bool lostData_ = false;
   std::function<void()> onLostData_;
   ReadingMessages* outer_;
   ErrorHandlerFunc_t previousHandler_;
};

} // namespace vexildump

#endif
