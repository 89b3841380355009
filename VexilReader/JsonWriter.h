// Output of the documents' text and numbers, gathered in a chunk of memory
// and handed to the stream in one write at every line end (and whenever the
// chunk fills). Numbers are formatted here only when that gives the very
// bytes that the stream's own output gives under its present settings;
// otherwise they go through the stream. Internal to VexilReader.
#ifndef VEXILREADER_JSONWRITER_H
#define VEXILREADER_JSONWRITER_H

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <locale>
#include <ostream>
#include <string_view>

#include "FixedDecimal.h"

namespace vexil {

// The classic locale: no digit grouping, '.' as the point.
inline bool HasClassicLocale(const std::ostream& out) { return out.getloc() == std::locale::classic(); }

// FixedDigitsMatchingStream for a stream known to have the classic locale.
inline int FixedDigitsUnderClassicLocale(const std::ostream& out)
{
   const std::ios::fmtflags flags = out.flags();
   if ((flags & std::ios::floatfield) != std::ios::fixed) return -1;
   if (flags & (std::ios::showpos | std::ios::showpoint)) return -1;
   if (out.width() != 0) return -1;
   const std::streamsize digits = out.precision();
   return digits >= 0 && digits <= 2 ? static_cast<int>(digits) : -1;
}

// Digits after the point when the stream writes a finite double as
// FormatFixed does: fixed notation with 0, 1 or 2 digits, the
// classic locale, no forced sign or point, no padding. -1 otherwise.
inline int FixedDigitsMatchingStream(const std::ostream& out)
{
   return HasClassicLocale(out) ? FixedDigitsUnderClassicLocale(out) : -1;
}

// Whether the stream writes an int as to_chars does: decimal, classic locale,
// no forced sign, no padding.
inline bool IntegersMatchStream(const std::ostream& out)
{
   const std::ios::fmtflags flags = out.flags();
   if (flags & (std::ios::showpos | std::ios::oct | std::ios::hex)) return false;
   return out.width() == 0 && HasClassicLocale(out);
}

class JsonWriter {
public:
   explicit JsonWriter(std::ostream& out)
      : fOut(out), fThroughStream(out.width() != 0), fClassic(HasClassicLocale(out)),
        fIntegers(!fThroughStream && IntegersMatchStream(out))
   {
      LearnDigits();
   }
   ~JsonWriter() { Drain(); }
   JsonWriter(const JsonWriter&) = delete;
   JsonWriter& operator=(const JsonWriter&) = delete;

   void Text(std::string_view text)
   {
      if (fThroughStream) {
         fOut << text;
         return;
      }
      if (text.size() > Room()) {
         Drain();
         if (text.size() > Room()) {
            fOut.write(text.data(), static_cast<std::streamsize>(text.size()));
            return;
         }
      }
      std::memcpy(fPos, text.data(), text.size());
      fPos += text.size();
   }

   void Char(char c)
   {
      if (fThroughStream) {
         fOut << c;
         return;
      }
      if (Room() == 0) Drain();
      *fPos++ = c;
   }

   // JSON has no spelling for NaN or the infinities: those become null.
   void Number(double value)
   {
      if (!std::isfinite(value)) {
         Text("null");
      } else if (fDigits >= 0) {
         if (Room() < kMaxFixedLength) Drain();
         fPos = FormatFixed(fPos, value, fDigits);
      } else {
         Drain();
         fOut << value;
      }
   }

   void Integer(int value)
   {
      if (fIntegers) {
         if (Room() < 16) Drain();
         fPos = std::to_chars(fPos, fBuffer + kSize, value).ptr;
      } else {
         Drain();
         fOut << value;
      }
   }

   // A newline and a flush, as std::endl writes them.
   void LineEnd()
   {
      if (fThroughStream) {
         fOut << std::endl;
         return;
      }
      Char('\n');
      Drain();
      fOut.flush();
   }

   // Fixed notation with the given digits after the point; it stays on the stream.
   void SetFixed(int digits)
   {
      fOut.setf(std::ios::fixed, std::ios::floatfield);
      fOut.precision(digits);
      LearnDigits();
   }

   // Whether numbers and ints are formatted here under the present settings.
   bool FormatsNumbers() const { return fDigits >= 0 && fIntegers; }
   int Digits() const { return fDigits; }

   // At least n bytes of the chunk, for a caller that writes at most n bytes
   // there and then hands the end to Commit; nullptr when text goes through
   // the stream or n exceeds the chunk.
   char* Claim(std::size_t n)
   {
      if (fThroughStream || n > kSize) return nullptr;
      if (Room() < n) Drain();
      return fPos;
   }
   void Commit(char* end) { fPos = end; }

   // Hands what is gathered to the stream.
   void Drain()
   {
      if (fPos != fBuffer) fOut.write(fBuffer, fPos - fBuffer);
      fPos = fBuffer;
   }

private:
   // A chunk of 64 KiB: a file takes a line of several megabytes in a third
   // less time than in chunks of 32 KiB, and the stack still holds it easily.
   static constexpr std::size_t kSize = 1 << 16;
   std::size_t Room() const { return static_cast<std::size_t>(fBuffer + kSize - fPos); }
   // Numbers go through the stream whenever the text does, so that both keep their order.
   // The locale is learnt once: only the writer touches the stream while it lives.
   void LearnDigits() { fDigits = fThroughStream || !fClassic ? -1 : FixedDigitsUnderClassicLocale(fOut); }

   std::ostream& fOut;
   const bool fThroughStream; // a padding width is set: the stream's own operators apply it
   const bool fClassic;       // the stream has the classic locale
   const bool fIntegers;      // ints are formatted here
   int fDigits = -1;          // see FixedDigitsMatchingStream
   char fBuffer[kSize];
   char* fPos = fBuffer;
};

} // namespace vexil

#endif
