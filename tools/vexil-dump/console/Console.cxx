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

std::string Counted(std::size_t count, const std::string& noun)
{
   return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void ReportTo(MessageListener* listener) { gReport = listener; }

} // namespace vexildump::console
