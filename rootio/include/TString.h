/*
 * Wraps a std::string in ROOT's string interface, converting implicitly from and to C strings. A
 * null pointer given to the constructor, to assignment or to += counts as an empty string.
 * Positions and lengths are signed, and a failed search is reported as kNPOS.
 */
#ifndef ROOTIO_TSTRING_H
#define ROOTIO_TSTRING_H

#include <iosfwd>
#include <string>

#include "RtypesCore.h"

class TString {
public:
   enum ECaseCompare { kExact, kIgnoreCase };

   TString() = default;
   TString(const char* s) : fData(s ? s : "") {}
   TString(const std::string& s) : fData(s) {}
   TString(char c) : fData(1, c) {}

   const char* Data() const { return fData.c_str(); }
   // The pointer leads into this object's own buffer, so it holds only until the string changes or
   // is destroyed.
   operator const char*() const { return fData.c_str(); }
   Ssiz_t Length() const { return static_cast<Ssiz_t>(fData.size()); }
   Bool_t IsNull() const { return fData.empty(); }

   // Position of the first occurrence of pat at or after start, or kNPOS.
   Ssiz_t Index(const char* pat, Ssiz_t start = 0, ECaseCompare cmp = kExact) const;
   Ssiz_t Index(const TString& pat, Ssiz_t start = 0, ECaseCompare cmp = kExact) const
   {
      return Index(pat.Data(), start, cmp);
   }
   Bool_t Contains(const char* pat, ECaseCompare cmp = kExact) const { return Index(pat, 0, cmp) != kNPOS; }
   Bool_t Contains(const TString& pat, ECaseCompare cmp = kExact) const { return Contains(pat.Data(), cmp); }
   // A string shorter than pat does not match ("a" against "ab"), and an empty pat matches any
   // string. pat must not be null.
   Bool_t BeginsWith(const char* pat) const { return fData.compare(0, std::string(pat).size(), pat) == 0; }
   Bool_t EndsWith(const char* pat) const;

   TString& operator=(const char* s)
   {
      fData = s ? s : "";
      return *this;
   }
   TString& operator+=(const char* s)
   {
      fData += s ? s : "";
      return *this;
   }
   TString& operator+=(const TString& s)
   {
      fData += s.fData;
      return *this;
   }
   TString& operator+=(char c)
   {
      fData += c;
      return *this;
   }
   // Not range checked: i must lie between 0 and Length(), and Length() itself gives the
   // terminating null character.
   char operator[](Ssiz_t i) const { return fData[static_cast<size_t>(i)]; }

   const std::string& String() const { return fData; }

   static constexpr Ssiz_t kNPOS = -1;

private:
   std::string fData;
};

Bool_t operator==(const TString& a, const TString& b);
// The const char* overloads are needed beside the TString one: with implicit conversions both
// ways, comparing with a literal would otherwise be ambiguous with the built-in pointer
// comparison.
Bool_t operator==(const TString& a, const char* b);
Bool_t operator==(const char* a, const TString& b);
inline Bool_t operator!=(const TString& a, const TString& b) { return !(a == b); }
inline Bool_t operator!=(const TString& a, const char* b) { return !(a == b); }
inline Bool_t operator!=(const char* a, const TString& b) { return !(a == b); }
Bool_t operator<(const TString& a, const TString& b);
TString operator+(const TString& a, const TString& b);
TString operator+(const TString& a, const char* b);
TString operator+(const char* a, const TString& b);
std::ostream& operator<<(std::ostream& out, const TString& s);

// printf-style formatting into a buffer that stays valid until a later call
// on the same thread has reused it (ROOT keeps a ring of such buffers).
const char* Form(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
