/*
 * Searches, compares, joins and prints strings held in a std::string, and formats C strings with
 * Form. Searches hand back positions as Ssiz_t, with kNPOS for no match. Form's results live in
 * per-thread buffers that later calls overwrite.
 */
#include "TString.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

namespace {
bool equalIgnoringCase(char a, char b)
{
   // tolower is undefined for negative values other than EOF, so a char above 127 needs the cast.
   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}
} // namespace

Ssiz_t TString::Index(const char* pat, Ssiz_t start, ECaseCompare cmp) const
{
   // start may equal the length, where only an empty pattern is found.
   if (!pat || start < 0 || static_cast<size_t>(start) > fData.size()) return kNPOS;
   const size_t patLen = std::strlen(pat);
   if (cmp == kExact) {
      const size_t at = fData.find(pat, static_cast<size_t>(start), patLen);
      return at == std::string::npos ? kNPOS : static_cast<Ssiz_t>(at);
   }
   auto it = std::search(fData.begin() + start, fData.end(), pat, pat + patLen, equalIgnoringCase);
   // search also returns the end when an empty pattern starts there, so patLen tells that match
   // from a failure.
   return it == fData.end() && patLen > 0 ? kNPOS : static_cast<Ssiz_t>(it - fData.begin());
}

Bool_t TString::EndsWith(const char* pat) const
{
   const size_t n = std::strlen(pat);
   return fData.size() >= n && fData.compare(fData.size() - n, n, pat) == 0;
}

Bool_t operator==(const TString& a, const TString& b) { return a.String() == b.String(); }
Bool_t operator==(const TString& a, const char* b) { return b && a.String() == b; }
Bool_t operator==(const char* a, const TString& b) { return b == a; }
Bool_t operator<(const TString& a, const TString& b) { return a.String() < b.String(); }
TString operator+(const TString& a, const TString& b) { return TString(a.String() + b.String()); }
TString operator+(const TString& a, const char* b) { return TString(a.String() + (b ? b : "")); }
TString operator+(const char* a, const TString& b) { return TString(std::string(a ? a : "") + b.String()); }

std::ostream& operator<<(std::ostream& out, const TString& s)
{
   return out.write(s.Data(), static_cast<std::streamsize>(s.String().size()));
}

const char* Form(const char* fmt, ...)
{
   // A ring of buffers, so that a few Form results can be used together.
   constexpr size_t kRing = 16;
   // Each call takes the next buffer, so a result lasts until the sixteenth later call on the same
   // thread; copy it to keep it longer.
   thread_local std::vector<char> ring[kRing];
   thread_local size_t next = 0;
   std::vector<char>& buffer = ring[next];
   next = (next + 1) % kRing;

   va_list args;
   va_start(args, fmt);
   va_list again;
   va_copy(again, args);
   const int needed = std::vsnprintf(nullptr, 0, fmt, args);
   va_end(args);
   // A failed or empty format leaves a single NUL, so the result is an empty string, not null.
   buffer.assign(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
   if (needed > 0) std::vsnprintf(buffer.data(), buffer.size(), fmt, again);
   va_end(again);
   return buffer.data();
}
