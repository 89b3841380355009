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
#include <cstdio>
#include <cstring>
#include <iterator>
#include <locale>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// Writes into memory known to have room for what it is given, numbers with
// kDigits digits after the point: JsonWriter's formatting without its checks.
// Always inlined, so that a run's texts are copies of known length.
template <int kDigits>
struct ChunkSink {
   char* at;

   [[gnu::always_inline]] void Text(std::string_view text)
   {
      std::memcpy(at, text.data(), text.size());
      at += text.size();
   }
   [[gnu::always_inline]] void Char(char c) { *at++ = c; }
   [[gnu::always_inline]] void Integer(int value) { at = FormatInteger(at, value); }
   // JSON has no spelling for NaN or the infinities: those become null.
   [[gnu::always_inline]] void Number(double value)
   {
      if (std::isfinite(value)) {
         at = FormatFixed(at, value, kDigits);
      } else {
         std::memcpy(at, "null", 4);
         at += 4;
      }
   }
};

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
         if (Room() < kMaxIntegerLength) Drain();
         fPos = FormatInteger(fPos, value);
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
      if (fDigits == digits) return; // the stream is set so already
      fOut.setf(std::ios::fixed, std::ios::floatfield);
      fOut.precision(digits);
      LearnDigits();
   }

   // "name":[ , the head of an array field; the name is a plain identifier.
   void FieldHead(std::string_view name)
   {
      Char('"');
      Text(name);
      Text("\":[");
   }

   // ] , a comma unless the field is the last of its object, and a line end.
   void FieldTail(bool last)
   {
      Char(']');
      if (!last) Char(',');
      LineEnd();
   }

   // The values, separated by commas; ints as IntegerElements writes them.
   template <class Values>
   void Numbers(const Values& values)
   {
      auto at = std::begin(values);
      const auto end = std::end(values);
      const auto next = [&](auto& value) {
         if (at == end) return false;
         value = *at++;
         return true;
      };
      if constexpr (std::is_same_v<std::decay_t<decltype(*at)>, int>)
         IntegerElements(next);
      else
         NumberElements(next);
   }

   // Array elements, separated by commas, as Char and Number write them:
   // next(value) gives each value until it returns false; it writes
   // nothing itself. The stream's settings are looked at once for the
   // whole run, so that a number formatted here is an inline formatting of
   // known digits, not a call.
   template <class Next>
   void NumberElements(Next next)
   {
      switch (fDigits) {
      case 0: FixedElements<0>(next); return;
      case 1: FixedElements<1>(next); return;
      case 2: FixedElements<2>(next); return;
      default: break;
      }
      double value;
      for (bool first = true; next(value); first = false) {
         if (!first) Char(',');
         Number(value);
      }
   }

   // A run of text and numbers of at most `most` bytes, written by
   // write(sink) through a sink with this writer's Text, Char, Integer and
   // Number. While numbers and ints are formatted here with kDigits digits,
   // the sink writes straight into the chunk with the digits known, so that
   // the whole run is inline code; otherwise the sink is the writer itself.
   template <int kDigits, class Write>
   void Run(std::size_t most, Write write)
   {
      if (fDigits != kDigits || !fIntegers || most > kSize) {
         write(*this);
         return;
      }
      if (Room() < most) Drain();
      ChunkSink<kDigits> sink{fPos};
      write(sink);
      fPos = sink.at;
   }

   // Array elements of ints, as NumberElements writes them once made
   // doubles: with no digits after the point, each int's own decimals.
   // next(value) gives each int until it returns false.
   template <class Next>
   void IntegerElements(Next next)
   {
      if (fDigits != 0 || !fIntegers) {
         NumberElements([&next](double& value) {
            int integer;
            if (!next(integer)) return false;
            value = integer;
            return true;
         });
         return;
      }
      int value;
      char* pos = fPos;
      for (bool first = true; next(value); first = false) {
         if (Room(pos) < kMaxIntegerLength + 1) pos = Drain(pos);
         ChunkSink<0> sink{pos};
         if (!first) sink.Char(',');
         sink.Integer(value);
         pos = sink.at;
      }
      fPos = pos;
   }

   // One line: "name":[v,...] and the field's tail.
   void ArrayField(std::string_view name, const std::vector<double>& values, bool last)
   {
      FieldHead(name);
      Numbers(values);
      FieldTail(last);
   }

   // One line: "name":[[v,...],...] and the field's tail.
   void NestedArrayField(std::string_view name, const std::vector<std::vector<double> >& lists, bool last)
   {
      FieldHead(name);
      for (std::size_t i = 0; i < lists.size(); ++i) {
         if (i > 0) Char(',');
         Char('[');
         Numbers(lists[i]);
         Char(']');
      }
      FieldTail(last);
   }

   // Text as the inside of a JSON string (see WriteStringContent).
   void StringContent(std::string_view text);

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
   std::size_t Room() const { return Room(fPos); }
   std::size_t Room(const char* pos) const { return static_cast<std::size_t>(fBuffer + kSize - pos); }
   // Drain for the loops below, which keep the write position in a local
   // (the characters they store might otherwise alias every member):
   // hands the chunk up to pos over, and returns the new position.
   char* Drain(char* pos)
   {
      fPos = pos;
      Drain();
      return fPos;
   }
   // NumberElements while the numbers are formatted here with kDigits digits.
   template <int kDigits, class Next>
   void FixedElements(Next& next)
   {
      double value;
      char* pos = fPos;
      for (bool first = true; next(value); first = false) {
         if (Room(pos) < kMaxFixedLength + 1) pos = Drain(pos);
         ChunkSink<kDigits> sink{pos};
         if (!first) sink.Char(',');
         sink.Number(value);
         pos = sink.at;
      }
      fPos = pos;
   }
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

// Length of the well-formed UTF-8 sequence starting at s (at most `left`
// bytes long), or 0 when none starts there.
inline std::size_t Utf8SequenceLength(const unsigned char* s, std::size_t left)
{
   const unsigned char lead = s[0];
   if (lead < 0x80) return 1;
   std::size_t length = 0;
   unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
   if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
   } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;  // no overlong forms
      if (lead == 0xED) high = 0x9F; // no surrogates
   } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
   } else {
      return 0;
   }
   if (left < length || s[1] < low || s[1] > high) return 0;
   for (std::size_t k = 2; k < length; ++k)
      if (s[k] < 0x80 || s[k] > 0xBF) return 0;
   return length;
}

// Writes text to out.Text() as the inside of a JSON string: quote, backslash
// and control characters escaped, well-formed UTF-8 kept as it is. A byte
// that starts no UTF-8 character (Latin-1 typed at the prompt) is written as
// \u00XX, read as Latin-1, so the document stays valid.
template <class Sink>
void WriteStringContent(Sink& out, std::string_view text)
{
   const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
   const std::size_t length = text.size();
   char escape[8];
   std::size_t i = 0;
   while (i < length) {
      // Plain printable ASCII, all of most names, goes out in one piece.
      std::size_t plain = i;
      while (plain < length && bytes[plain] >= 0x20 && bytes[plain] < 0x80 && bytes[plain] != '"' &&
             bytes[plain] != '\\')
         ++plain;
      if (plain > i) {
         out.Text(text.substr(i, plain - i));
         i = plain;
         continue;
      }
      const unsigned char c = bytes[i];
      switch (c) {
      case '"':
         out.Text("\\\"");
         ++i;
         continue;
      case '\\':
         out.Text("\\\\");
         ++i;
         continue;
      case '\b':
         out.Text("\\b");
         ++i;
         continue;
      case '\f':
         out.Text("\\f");
         ++i;
         continue;
      case '\n':
         out.Text("\\n");
         ++i;
         continue;
      case '\r':
         out.Text("\\r");
         ++i;
         continue;
      case '\t':
         out.Text("\\t");
         ++i;
         continue;
      default: break;
      }
      const std::size_t sequence = c < 0x20 ? 0 : Utf8SequenceLength(bytes + i, length - i);
      if (sequence == 0) {
         std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
         out.Text(escape);
         ++i;
      } else {
         out.Text(text.substr(i, sequence));
         i += sequence;
      }
   }
}

inline void JsonWriter::StringContent(std::string_view text) { WriteStringContent(*this, text); }

// The inside of a JSON string for text, kept for writing again.
inline std::string EscapedString(std::string_view text)
{
   struct Appender {
      std::string& text;
      void Text(std::string_view piece) { text.append(piece.data(), piece.size()); }
   };
   std::string escaped;
   Appender sink{escaped};
   WriteStringContent(sink, text);
   return escaped;
}

} // namespace vexil

#endif
