// ROOT-style diagnostics: "Error in <TTree::SetBranchAddress>: ..." on standard error.
#ifndef ROOTIO_TERROR_H
#define ROOTIO_TERROR_H

void Info(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Warning(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Error(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
