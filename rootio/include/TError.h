// ROOT-style diagnostics. Info, Warning, Error and SysError format their
// message and hand it to the installed error handler; the default handler
// prints "Error in <TTree::SetBranchAddress>: ..." on standard error unless
// the level is below gErrorIgnoreLevel. A program that wants to learn of the
// errors (rather than only show them) installs its own handler.
#ifndef ROOTIO_TERROR_H
#define ROOTIO_TERROR_H

#include <cstdarg>

#include "RtypesCore.h"

constexpr Int_t kUnset = -1;
constexpr Int_t kPrint = 0;
constexpr Int_t kInfo = 1000;
constexpr Int_t kWarning = 2000;
constexpr Int_t kError = 3000;
constexpr Int_t kBreak = 4000;
constexpr Int_t kSysError = 5000;
constexpr Int_t kFatal = 6000;

typedef void (*ErrorHandlerFunc_t)(int level, Bool_t abort, const char* location, const char* msg);

// Formats fmt and passes it to the handler; every level reaches the handler,
// the ignore level is the default handler's own filter.
extern "C" void ErrorHandler(int level, const char* location, const char* fmt, va_list va);

void DefaultErrorHandler(int level, Bool_t abort, const char* location, const char* msg);

// Installs handler and returns the one it replaces. (ROOT calls a null
// handler and crashes; rootio prints as DefaultErrorHandler does.)
ErrorHandlerFunc_t SetErrorHandler(ErrorHandlerFunc_t handler);
ErrorHandlerFunc_t GetErrorHandler();

void Info(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Warning(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Error(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Error with the reason of errno appended: "... (Permission denied)".
void SysError(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Messages below this level are not printed by the default handler; kUnset
// stands for kPrint, so everything is shown.
extern Int_t gErrorIgnoreLevel;
// The handler is told to abort for messages at or above this level.
extern Int_t gErrorAbortLevel;

#endif
