// Collects ROOT's messages (Info, Warning, Error) while it lives instead of
// letting them be printed, through ROOT's SetErrorHandler: a passing test
// shows none of the errors it provokes on purpose, and can check them.
#ifndef VEXIL_TESTS_CAPTUREDMESSAGES_H
#define VEXIL_TESTS_CAPTUREDMESSAGES_H

#include <string>
#include <vector>

#include "TError.h"

namespace vexiltest {

struct Message {
   int level; // kInfo, kWarning, kError, ...
   std::string location;
   std::string text;
};

class CapturedMessages {
public:
   CapturedMessages() : fPrevious(SetErrorHandler(&Collect)), fOuter(Active()) { Active() = this; }
   ~CapturedMessages()
   {
      SetErrorHandler(fPrevious);
      Active() = fOuter;
   }
   CapturedMessages(const CapturedMessages&) = delete;
   CapturedMessages& operator=(const CapturedMessages&) = delete;

   const std::vector<Message>& All() const { return fMessages; }
   // Every message as ROOT prints it ("Error in <TTree::Fill>: ..."), one a line.
   std::string Text() const
   {
      std::string all;
      for (const Message& m : fMessages) {
         const char* level = m.level >= kError ? "Error" : m.level >= kWarning ? "Warning" : "Info";
         all += std::string(level) + " in <" + m.location + ">: " + m.text + "\n";
      }
      return all;
   }
   bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
   static CapturedMessages*& Active()
   {
      static CapturedMessages* active = nullptr;
      return active;
   }
   static void Collect(int level, Bool_t, const char* location, const char* msg)
   {
      if (CapturedMessages* self = Active())
         self->fMessages.push_back({level, location ? location : "", msg ? msg : ""});
   }
   ErrorHandlerFunc_t fPrevious;
   CapturedMessages* fOuter;
   std::vector<Message> fMessages;
};

} // namespace vexiltest

#endif
