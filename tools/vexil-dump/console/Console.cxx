#include "console/Console.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace vexildump::console {

namespace {
const char* const kPrefix = "vexil-dump: ";
MessageListener* gReport = nullptr;

// On a terminal, control bytes of a name (an escape sequence, a carriage
// return) are shown as \xNN instead of acting on the screen.
std::string Shown(const std::string& text)
{
   static const bool terminal = isatty(STDERR_FILENO);
   if (!terminal) return text;
   std::string shown;
   for (unsigned char c : text) {
      if (c >= 0x20 && c != 0x7f) {
         shown += static_cast<char>(c);
         continue;
      }
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
   }
   return shown;
}
} // namespace

void Error(const std::string& message)
{
   std::cerr << kPrefix << Shown(message) << "\n";
   if (gReport) gReport->Message(message);
}

void Warning(const std::string& message)
{
   std::cerr << kPrefix << "warning: " << Shown(message) << "\n";
   if (gReport) gReport->Message("warning: " + message);
}

void Note(const std::string& message) { std::cerr << kPrefix << Shown(message) << "\n"; }

void Line(const std::string& message) { std::cerr << Shown(message) << "\n"; }

bool NamesInput(const std::string& message, const std::string& input)
{
   // A whole word: after a space or at the start, before a space, a colon,
   // a comma, a full stop or the end.
   for (std::size_t at = message.find(input); !input.empty() && at != std::string::npos;
        at = message.find(input, at + 1)) {
      const std::size_t end = at + input.size();
      const bool starts = at == 0 || message[at - 1] == ' ';
      const bool ends = end == message.size() || std::string(" :,.").find(message[end]) != std::string::npos;
      if (starts && ends) return true;
   }
   return false;
}

std::string AboutInput(const std::string& input, const std::string& message)
{
   return NamesInput(message, input) ? message : input + ": " + message;
}

std::string Counted(std::size_t count, const std::string& noun)
{
   return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void ReportTo(MessageListener* listener) { gReport = listener; }

} // namespace vexildump::console
