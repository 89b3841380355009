#include "TError.h"

#include <cstdarg>
#include <cstdio>

namespace {
void report(const char* level, const char* location, const char* fmt, va_list args)
{
   std::fflush(stdout);
   if (location && *location)
      std::fprintf(stderr, "%s in <%s>: ", level, location);
   else
      std::fprintf(stderr, "%s: ", level);
   std::vfprintf(stderr, fmt, args);
   std::fputc('\n', stderr);
   std::fflush(stderr);
}
} // namespace

void Info(const char* location, const char* fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   report("Info", location, fmt, args);
   va_end(args);
}

void Warning(const char* location, const char* fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   report("Warning", location, fmt, args);
   va_end(args);
}

void Error(const char* location, const char* fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   report("Error", location, fmt, args);
   va_end(args);
}
