/*
 * Turns printf-style diagnostics into text and hands them to a replaceable handler. The level
 * functions pack their arguments into a va_list and call ErrorHandler, which formats the message,
 * decides whether it should abort and calls the handler held in an atomic pointer. The ignore
 * level is applied by the default handler alone, so a replacement receives messages unfiltered,
 * with the abort decision as a flag.
 */
#include "TError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

Int_t gErrorIgnoreLevel = kUnset;
// One above kSysError, so by default a SysError prints and returns. kFatal aborts whatever this is
// set to.
Int_t gErrorAbortLevel = kSysError + 1;

namespace {

std::atomic<ErrorHandlerFunc_t> gErrorHandler{&DefaultErrorHandler};

// Tested from the top down, so a level between two named ones takes the lower one's name.
const char* LevelName(int level)
{
   if (level >= kFatal) return "Fatal";
   if (level >= kSysError) return "SysError";
   if (level >= kBreak) return "\n *** Break ***";
   if (level >= kError) return "Error";
   if (level >= kWarning) return "Warning";
   if (level >= kInfo) return "Info";
   return "";
}

std::string Format(const char* fmt, va_list args)
{
   // Measuring consumes a va_list, so it runs on a copy and leaves args fresh for the second pass.
   va_list sizing;
   va_copy(sizing, args);
   int length = std::vsnprintf(nullptr, 0, fmt, sizing);
   va_end(sizing);
   if (length < 0) return fmt;
   // The extra byte holds the terminator vsnprintf writes: "abc" needs 4 bytes, and the resize
   // below cuts it back to 3.
   std::string text(static_cast<size_t>(length) + 1, '\0');
   std::vsnprintf(text.data(), text.size(), fmt, args);
   text.resize(static_cast<size_t>(length));
   return text;
}

} // namespace

void DefaultErrorHandler(int level, Bool_t abort, const char* location, const char* msg)
{
   const int ignoreLevel = gErrorIgnoreLevel == kUnset ? kPrint : gErrorIgnoreLevel;
   // An ignored message returns before the abort check too.
   if (level < ignoreLevel) return;
   // Flushed first so that earlier output appears ahead of the message when both streams share a
   // terminal.
   std::fflush(stdout);
   const char* name = LevelName(level);
   if (!*name)
      std::fprintf(stderr, "%s\n", msg);
   else if (level >= kBreak && level < kSysError)
      std::fprintf(stderr, "%s %s\n", name, msg);
   else if (location && *location)
      std::fprintf(stderr, "%s in <%s>: %s\n", name, location, msg);
   else
      std::fprintf(stderr, "%s: %s\n", name, msg);
   std::fflush(stderr);
   if (abort) {
      std::fprintf(stderr, "aborting\n");
      std::abort();
   }
}

ErrorHandlerFunc_t SetErrorHandler(ErrorHandlerFunc_t handler) { return gErrorHandler.exchange(handler); }

ErrorHandlerFunc_t GetErrorHandler() { return gErrorHandler.load(); }

extern "C" void ErrorHandler(int level, const char* location, const char* fmt, va_list va)
{
   // Taken before formatting, which may itself change errno.
   const int savedErrno = errno;
   std::string message = Format(fmt, va);
   if (level >= kSysError && level < kFatal) message += std::string(" (") + std::strerror(savedErrno) + ")";
   // A null handler, which SetErrorHandler accepts, prints as the default one does.
   const ErrorHandlerFunc_t handler = gErrorHandler.load();
   (handler ? handler : &DefaultErrorHandler)(level, level >= kFatal || level >= gErrorAbortLevel, location,
                                              message.c_str());
}

// Each level needs its own va_start, so the four entry points are spelled out.
void Info(const char* location, const char* fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ErrorHandler(kInfo, location, fmt, args);
   va_end(args);
}

void Warning(const char* location, const char* fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ErrorHandler(kWarning, location, fmt, args);
   va_end(args);
}

void Error(const char* location, const char* fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ErrorHandler(kError, location, fmt, args);
   va_end(args);
}

void SysError(const char* location, const char* fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ErrorHandler(kSysError, location, fmt, args);
   va_end(args);
}
