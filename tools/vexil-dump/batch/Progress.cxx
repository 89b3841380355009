/*
 * Counts finished files and reports them on standard error in the chosen style. Finished updates
 * the counts and, for Lines, prints at once; for Bar the drawing is left to Tick, so the caller
 * has to keep calling it, and to Close, which draws the final state.
 */
#include "batch/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include "console/Console.h"

namespace vexildump {

namespace {

std::string Duration(double seconds)
{
   // Rounded before it is split, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
   const long whole = std::lround(seconds);
   char text[32];
   if (whole >= 3600)
      std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
   else
      std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
   return text;
}

} // namespace

Progress::Style Progress::StyleFor(bool quiet)
{
   if (quiet) return Style::Quiet;
   return isatty(STDERR_FILENO) ? Style::Bar : Style::Lines;
}

Progress::Progress(Style style, std::size_t total)
   : fStyle(style), fTotal(total), fStarted(std::chrono::steady_clock::now())
{
}

double Progress::Seconds() const
{
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStarted).count();
}

void Progress::Finished(const std::string& input, bool converted, const std::string& error)
{
   ++fDone;
   fFailed += !converted;
   if (fStyle == Style::Lines) {
      const std::string count = std::to_string(fTotal);
      std::string done = std::to_string(fDone);
      // Pads to the width of the total, as in "[  7/250]"; min keeps the unsigned difference from
      // wrapping.
      done.insert(0, count.size() - std::min(count.size(), done.size()), ' ');
      std::cerr << "[" << done << "/" << count << "] "
                << (converted ? "converted " + input : "FAILED " + console::AboutInput(input, error)) << std::endl;
   }
}

void Progress::Tick()
{
   if (fStyle == Style::Bar) Draw();
}

void Progress::Draw()
{
   const double seconds = Seconds();
   const double rate = seconds > 0 ? fDone / seconds : 0;
   std::ostringstream line;
   line.setf(std::ios::fixed);
   line.precision(1);
   // Returns to the line's start and erases it, so a shorter text leaves no remains of a longer
   // one.
   line << "\r\x1b[K" << fDone << "/" << fTotal << " files, " << fFailed << " failed, " << rate << " files/s";
   // Judged by the conversions alone: failures that come at once (a missing
   // file) would make the large files left look done in no time.
   const std::size_t converted = fDone - fFailed;
   // With 30 of 100 done, 10 of them failed, after 40 s: 70 * 40 / 20 = 140 s, shown as 2:20. The
   // check on converted avoids a division by zero.
   if (converted > 0 && fDone < fTotal)
      line << ", " << Duration(std::max(1.0, (fTotal - fDone) * seconds / converted)) << " left";
   std::cerr << line.str() << std::flush;
   fDrawn = true;
}

void Progress::Close()
{
   if (fStyle != Style::Bar) return;
   // Files finished since the last Tick are not on the bar yet.
   Draw();
   if (fDrawn) std::cerr << "\n";
}

} // namespace vexildump
