// The messages that ROOT (or rootio) and the library raise through Info,
// Warning and Error, collected for a scope instead of printed: the command
// tells a document with lost data from a whole one by them, and a passing
// test shows none of the errors it provokes on purpose. Installed through
// SetErrorHandler; the handler in place before comes back when the scope
// ends, and scopes nest.
//
// Whether a message loses data is decided by what raised it, not by its
// words: the library's bindings tell the collector when SetBranchAddress
// found the branch absent (Binding below), and an error raised by such a
// binding only means that the branch's values keep their default.
#ifndef VEXILREADER_MESSAGECOLLECTOR_H
#define VEXILREADER_MESSAGECOLLECTOR_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TError.h"

namespace vexil {

struct Message {
   int level; // kInfo, kWarning, kError, ... of TError.h
   std::string location;
   std::string text;
   std::string absentBranch; // raised by binding a branch the tree lacks: its name

   // Data the document needed was not read: an entry or basket, a tree, a
   // branch that exists but cannot be bound, a refused entry.
   bool LosesData() const { return level >= kError && absentBranch.empty(); }
};

class MessageCollector {
public:
   MessageCollector() : fOuter(Active()), fPrevious(SetErrorHandler(&Collect)) { Active() = this; }
   ~MessageCollector()
   {
      Active() = fOuter;
      SetErrorHandler(fPrevious);
   }
   MessageCollector(const MessageCollector&) = delete;
   MessageCollector& operator=(const MessageCollector&) = delete;

   const std::vector<Message>& Messages() const { return fMessages; }
   bool LostData() const { return fLostData; }
   // Called at the first message that loses data.
   void OnLostData(std::function<void()> call) { fOnLostData = std::move(call); }

   // The texts, "; "-joined.
   std::string Joined() const
   {
      std::string joined;
      for (const Message& m : fMessages) joined += (joined.empty() ? "" : "; ") + m.text;
      return joined;
   }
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

   // The collector of this thread's scope, or nullptr. Defined in the
   // library, so that a collector installed by a module built with hidden
   // symbols (the Python module) is the one the library's bindings see.
   static MessageCollector*& Active();

   // Runs bind (a SetBranchAddress, giving its result) with the messages it
   // raises judged by that result: kMissingBranch marks them as the absent
   // branch's. Outside a scope it only runs bind, and ROOT prints as ever.
   template <class Bind>
   static int Binding(const char* branch, int missingBranch, Bind bind)
   {
      MessageCollector* collector = Active();
      if (!collector) return bind();
      const std::size_t first = collector->fMessages.size();
      ++collector->fHeld;
      const int result = bind();
      if (result == missingBranch)
         for (std::size_t i = first; i < collector->fMessages.size(); ++i)
            collector->fMessages[i].absentBranch = branch;
      --collector->fHeld;
      collector->Judge();
      return result;
   }

private:
   static void Collect(int level, Bool_t abort, const char* location, const char* text)
   {
      MessageCollector* collector = Active();
      if (!collector || abort) {
         DefaultErrorHandler(level, abort, location, text);
         return;
      }
      collector->fMessages.push_back(Message{level, location ? location : "", text ? text : "", ""});
      collector->Judge();
   }

   // Looks at the messages not yet judged, unless a binding holds them.
   void Judge()
   {
      if (fHeld > 0) return;
      for (; fJudged < fMessages.size(); ++fJudged)
         if (fMessages[fJudged].LosesData() && !fLostData) {
            fLostData = true;
            if (fOnLostData) fOnLostData();
         }
   }

   MessageCollector* fOuter;
   ErrorHandlerFunc_t fPrevious;
   std::vector<Message> fMessages;
   std::size_t fJudged = 0;
   int fHeld = 0; // bindings under way
   bool fLostData = false;
   std::function<void()> fOnLostData;
};

} // namespace vexil

#endif
