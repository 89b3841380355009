// What a batch tells on standard error as it goes: on a terminal one line
// that updates (files done of all, failures, rate, time left); elsewhere a
// line per finished file, for logs; nothing when quiet.
#ifndef VEXIL_DUMP_PROGRESS_H
#define VEXIL_DUMP_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace vexildump {

class Progress {
public:
   enum class Style { Quiet, Lines, Bar };
   // The bar on a terminal, lines elsewhere, unless quiet.
   static Style StyleFor(bool quiet);

   Progress(Style style, std::size_t total);

   void Finished(const std::string& input, bool converted, const std::string& error);
   // Redraws the bar with the rate and time left of now.
   void Tick();
   // Ends the bar's line, so what follows starts on a line of its own.
   void Close();

   std::size_t Done() const { return fDone; }
   std::size_t Failed() const { return fFailed; }
   double Seconds() const;

private:
   void Draw();

   Style fStyle;
   std::size_t fTotal;
   std::size_t fDone = 0;
   std::size_t fFailed = 0;
   std::chrono::steady_clock::time_point fStarted;
   bool fDrawn = false;
};

} // namespace vexildump

#endif
