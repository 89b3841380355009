/*
 * Reports a batch of conversions on standard error, as one line per input or as a status line
 * redrawn in place. Finished counts in every style but prints only in Lines; a bar shows the new
 * counts at the next Tick or at Close.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <unistd.h>

namespace vexildump {

namespace {

// 65 seconds give "1:05" and 3725 give "1:02:05".
std::string Duration(double seconds)
{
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
   : style_(style), total_(total), started_(std::chrono::steady_clock::now())
{
}

double Progress::Seconds() const
{
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void Progress::Finished(const std::string& input, bool converted, const std::string& error)
{
   ++done_;
   failed_ += !converted;
   if (style_ == Style::Lines) {
      const std::string count = std::to_string(total_);
      std::string done = std::to_string(done_);
      // Pads to the width of the total, so 7 of 120 shows as "[  7/120]"; the min keeps the
      // difference from wrapping.
      done.insert(0, count.size() - std::min(count.size(), done.size()), ' ');
      std::cerr << "[" << done << "/" << count << "] " << (converted ? "converted " + input : "FAILED " + input + ": " + error)
                << std::endl;
   }
}

void Progress::Tick()
{
   if (style_ == Style::Bar) Draw();
}

void Progress::Draw()
{
   const double seconds = Seconds();
   const double rate = seconds > 0 ? done_ / seconds : 0;
   std::ostringstream line;
   line.setf(std::ios::fixed);
   line.precision(1);
   // Returns to the line start and erases it, as the new text may be shorter than the old.
   line << "\r\x1b[K" << done_ << "/" << total_ << " files, " << failed_ << " failed, " << rate << " files/s";
   // Judged by the conversions alone: failures that come at once (a missing
   // file) would make the large files left look done in no time.
   const std::size_t converted = done_ - failed_;
   // With 10 of 30 done, 2 of them failed, after 40 seconds, 20 * 40 / 8 gives 100 seconds, shown
   // as "1:40".
   if (converted > 0 && done_ < total_)
      line << ", " << Duration(std::max(1.0, (total_ - done_) * seconds / converted)) << " left";
   std::cerr << line.str() << std::flush;
   drawn_ = true;
}

void Progress::Close()
{
   if (style_ != Style::Bar) return;
   Draw();
   if (drawn_) std::cerr << "\n";
}

} // namespace vexildump
