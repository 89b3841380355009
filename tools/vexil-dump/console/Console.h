// Everything vexil-dump says on standard error, and its exit statuses.
// A batch's worker also sends its errors and warnings, as they are said, in
// its report (a MessageListener): the batch records those, whatever the words.
#ifndef VEXIL_DUMP_CONSOLE_H
#define VEXIL_DUMP_CONSOLE_H

#include <cstddef>
#include <string>

namespace vexildump {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

namespace console {

// Hears each error and warning as it is said (the worker's report).
class MessageListener {
public:
   virtual ~MessageListener() = default;
   // "MESSAGE" of an error, "warning: MESSAGE" of a warning.
   virtual void Message(const std::string& text) = 0;
};

// "vexil-dump: MESSAGE": what failed.
void Error(const std::string& message);
// "vexil-dump: warning: MESSAGE": what was read with a problem but not lost.
void Warning(const std::string& message);
// "vexil-dump: MESSAGE": a note that is no failure (a document skipped, a summary).
void Note(const std::string& message);
// MESSAGE as it is ("wrote out/truth.json").
void Line(const std::string& message);

// Whether MESSAGE names INPUT as a whole word ("cannot open INPUT: no such file").
bool NamesInput(const std::string& message, const std::string& input);
// "INPUT: MESSAGE", or MESSAGE alone when it names INPUT already, so that a
// line says it once.
std::string AboutInput(const std::string& input, const std::string& message);

// "1 input", "3 inputs": a count and its noun, plural but for one.
std::string Counted(std::size_t count, const std::string& noun);

// Errors and warnings from now on also go to this listener (nullptr: none).
void ReportTo(MessageListener* listener);

} // namespace console
} // namespace vexildump

#endif
