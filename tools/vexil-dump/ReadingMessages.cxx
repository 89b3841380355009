/*
 * Routes ROOT's messages to the innermost ReadingMessages scope of the thread that raised them.
 * Collect finds that scope through tCurrent, and Add stores the message and calls back at the
 * first loss of data.
 */
#include "ReadingMessages.h"

#include <cstring>

namespace vexildump {

namespace {

// The text ROOT's TTree::SetBranchAddress gives for a name the tree lacks.
constexpr const char* kUnknownBranch = "unknown branch -> ";

thread_local ReadingMessages* tCurrent = nullptr;

void Collect(int level, Bool_t abort, const char* location, const char* msg)
{
   // Fatal messages keep ROOT's default handling, as do threads without a scope.
   if (!tCurrent || abort) {
      DefaultErrorHandler(level, abort, location, msg);
      return;
   }
   tCurrent->Add(ReadingMessage{level, location ? location : "", msg ? msg : ""});
}

} // namespace

std::string ReadingMessage::AbsentBranch() const
{
   if (location != "TTree::SetBranchAddress" || text.compare(0, std::strlen(kUnknownBranch), kUnknownBranch) != 0)
      return "";
   return text.substr(std::strlen(kUnknownBranch));
}

bool ReadingMessage::LosesData() const
{
   return level >= kError && AbsentBranch().empty();
}

std::string ReadingMessage::Describe() const
{
   return location.empty() ? text : text + " (" + location + ")";
}

// outer_ must save tCurrent before the body replaces it. Nested scopes must end in reverse order.
ReadingMessages::ReadingMessages() : outer_(tCurrent), previousHandler_(SetErrorHandler(&Collect))
{
   tCurrent = this;
}

ReadingMessages::~ReadingMessages()
{
   tCurrent = outer_;
   SetErrorHandler(previousHandler_);
}

void ReadingMessages::Add(ReadingMessage message)
{
   // Judged before the move empties the message.
   const bool loses = message.LosesData();
   messages_.push_back(std::move(message));
   if (loses && !lostData_) {
      // Set before the call, so a message raised inside the callback cannot start it again.
      lostData_ = true;
      if (onLostData_) onLostData_();
   }
}

std::string ReadingMessages::Joined() const
{
   std::string joined;
   for (const ReadingMessage& message : messages_) joined += (joined.empty() ? "" : "; ") + message.text;
   return joined;
}

} // namespace vexildump
