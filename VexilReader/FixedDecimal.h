// Fixed notation with 0, 1 or 2 digits after the point, the bytes that
// printf's "%.*f" (and so a std::ostream under std::fixed in the classic
// locale) writes: rounded from the double's exact binary value, ties to even,
// with a '-' for every negative value, -0 and those that round to zero
// included. Integer arithmetic on the significand covers every double whose
// scaled value fits in 64 bits; larger ones go to std::to_chars, which is
// exact too but several times slower. The scaled value's digits come from a
// table of digit pairs below 10^4 (one multiply), from eight digits at once
// below 10^8, with the point put in place before the leading zeros are
// shifted out, so that no branch depends on a number's length. Ints, the
// same digits with no point, go through the same digit writer. Internal to
// VexilReader.
#ifndef VEXILREADER_FIXEDDECIMAL_H
#define VEXILREADER_FIXEDDECIMAL_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexil {

// The longest number FormatFixed writes: -DBL_MAX has 309 digits before the point.
constexpr std::size_t kMaxFixedLength = 1 + 309 + 1 + 2;

namespace fixed_decimal {

inline constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                      "8081828384858687888990919293949596979899";

inline constexpr uint64_t kPowersOfTen[] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};

// n in decimal, without leading zeros; returns the end.
inline char* WriteUnsigned(char* first, uint64_t n)
{
   int length = 1;
   while (length < 20 && n >= kPowersOfTen[length]) ++length;
   char* at = first + length;
   while (n >= 100) {
      at -= 2;
      std::memcpy(at, kDigitPairs + 2 * (n % 100), 2);
      n /= 100;
   }
   if (n >= 10)
      std::memcpy(at - 2, kDigitPairs + 2 * n, 2);
   else
      at[-1] = static_cast<char>('0' + n);
   return first + length;
}

// The eight decimal digits of n < 10^8 as byte values 0 to 9, the first in
// the lowest byte: halves of four digits, pairs, then single digits, each
// split in every lane of the word at once.
[[gnu::always_inline]] inline uint64_t EightDigitValues(uint32_t n)
{
   const uint64_t quads = n / 10000 | uint64_t(n % 10000) << 32;
   const uint64_t highPairs = (quads * 5243 >> 19) & 0x0000007f0000007full; // x / 100 for x < 10^4
   const uint64_t pairs = highPairs | (quads - highPairs * 100) << 16;
   const uint64_t tens = (pairs * 103 >> 10) & 0x000f000f000f000full; // x / 10 for x < 100
   return tens | (pairs - tens * 10) << 8;
}

// |value| times 10^digits, rounded to an integer, ties to even; false when
// that does not fit in 64 bits.
[[gnu::always_inline]] inline bool ScaledMagnitude(uint64_t bits, int digits, uint64_t& units)
{
   constexpr uint64_t kFractionMask = (uint64_t(1) << 52) - 1;
   const int biasedExponent = static_cast<int>(bits >> 52 & 0x7ff);
   uint64_t significand = bits & kFractionMask;
   int exponent = -1074; // subnormals and zero
   if (biasedExponent != 0) {
      significand |= uint64_t(1) << 52;
      exponent = biasedExponent - 1075;
   }
   // |value| * 10^digits = significand * 5^digits * 2^(exponent + digits),
   // and significand * 5^digits < 2^58.
   constexpr uint64_t kFives[] = {1, 5, 25};
   const uint64_t scaled = significand * kFives[digits];
   const int shift = exponent + digits;
   if (shift >= 0) {
      // An integer already; it fits while no set bit is shifted out.
      if (scaled != 0 && shift > __builtin_clzll(scaled)) return false;
      units = scaled << shift;
      return true;
   }
   const int dropped = -shift;
   if (dropped >= 64) { // below 2^58 / 2^64: less than half a unit
      units = 0;
      return true;
   }
   // Adding just under half a unit, and one more when the truncated value is
   // odd, rounds to nearest with ties to even; scaled < 2^58 cannot overflow.
   const uint64_t halfBelow = (uint64_t(1) << (dropped - 1)) - 1;
   units = (scaled + halfBelow + (scaled >> dropped & 1)) >> dropped;
   return true;
}

// units < 10^4 as text, a '.' before its last `digits` digits and at least
// one digit before the point. Writes 8 bytes from at; returns the end.
template <int digits>
[[gnu::always_inline]] inline char* WriteUnitsBelow1e4(char* at, uint32_t units)
{
   const uint32_t high = units * 5243 >> 19; // units / 100
   const uint32_t low = units - high * 100;
   uint16_t highPair, lowPair;
   std::memcpy(&highPair, kDigitPairs + 2 * high, 2);
   std::memcpy(&lowPair, kDigitPairs + 2 * low, 2);
   uint64_t text = highPair | uint64_t(lowPair) << 16; // four digits, the first in the lowest byte
   int length = digits + 1;
   if constexpr (digits < 1) length += units >= 10;
   if constexpr (digits < 2) length += units >= 100;
   length += units >= 1000;
   if constexpr (digits > 0) {
      constexpr int point = 4 - digits;
      constexpr uint64_t whole = (uint64_t(1) << (8 * point)) - 1;
      text = (text & whole) | uint64_t('.') << (8 * point) | (text & ~whole) << 8;
   }
   text >>= 8 * (4 - length);
   if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) text = __builtin_bswap64(text);
   std::memcpy(at, &text, sizeof text);
   return at + length + (digits > 0);
}

// The same for units < 10^8, eight digits at once. Writes 9 bytes from at.
template <int digits>
[[gnu::always_inline]] inline char* WriteUnitsBelow1e8(char* at, uint64_t units)
{
   const uint64_t values = EightDigitValues(static_cast<uint32_t>(units));
   const uint64_t text = values + 0x3030303030303030ull;
   // Leading zero digits are the lowest zero bytes; digits + 1 of them stay.
   int leadingZeros = __builtin_ctzll(values | uint64_t(1) << 56) / 8;
   leadingZeros = leadingZeros < 7 - digits ? leadingZeros : 7 - digits;
   uint64_t head = text;
   if constexpr (digits > 0) {
      // The point replaces the first fraction digit's byte, which moves up
      // one byte; the last digit is written after the word.
      constexpr int point = 8 - digits;
      constexpr uint64_t whole = (uint64_t(1) << (8 * point)) - 1;
      head = (text & whole) | uint64_t('.') << (8 * point);
      if constexpr (digits == 2) head |= (text >> 48 & 0xff) << 56;
   }
   head >>= 8 * leadingZeros;
   if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) head = __builtin_bswap64(head);
   std::memcpy(at, &head, sizeof head);
   if constexpr (digits == 0) return at + 8 - leadingZeros;
   at[8 - leadingZeros] = static_cast<char>(text >> 56);
   return at + 9 - leadingZeros;
}

// Any units in decimal with the point before its last `digits` digits.
// Needs 9 bytes from at below 10^8, 22 above; returns the end.
template <int digits>
[[gnu::always_inline]] inline char* WriteUnits(char* at, uint64_t units)
{
   if (units < 10000) return WriteUnitsBelow1e4<digits>(at, static_cast<uint32_t>(units));
   if (units < 100000000) return WriteUnitsBelow1e8<digits>(at, units);
   constexpr uint64_t scale = kPowersOfTen[digits];
   at = WriteUnsigned(at, units / scale);
   if constexpr (digits == 0) return at;
   *at++ = '.';
   if constexpr (digits == 1) {
      *at = static_cast<char>('0' + units % 10);
      return at + 1;
   } else {
      std::memcpy(at, kDigitPairs + 2 * (units % 100), 2);
      return at + 2;
   }
}

template <int digits>
[[gnu::always_inline]] inline char* FormatFixedWith(char* first, double value)
{
   uint64_t bits;
   std::memcpy(&bits, &value, sizeof bits);
   uint64_t units;
   if (!ScaledMagnitude(bits, digits, units))
      return std::to_chars(first, first + kMaxFixedLength, value, std::chars_format::fixed, digits).ptr;
   // The sign is written always and kept for negative values: no branch to mispredict.
   *first = '-';
   return WriteUnits<digits>(first + (bits >> 63), units);
}

} // namespace fixed_decimal

// A finite value with digits (0 to 2) after the point, no point when digits
// is 0. Needs kMaxFixedLength bytes from first; returns the end. Always
// inlined: a loop over many values formats each with its digits known.
[[gnu::always_inline]] inline char* FormatFixed(char* first, double value, int digits)
{
   switch (digits) {
   case 0: return fixed_decimal::FormatFixedWith<0>(first, value);
   case 1: return fixed_decimal::FormatFixedWith<1>(first, value);
   default: return fixed_decimal::FormatFixedWith<2>(first, value);
   }
}

// The longest text FormatInteger writes, and the most bytes it needs: "-2147483648".
constexpr std::size_t kMaxIntegerLength = 11;

// An int in decimal, as std::to_chars and the stream write it. Needs
// kMaxIntegerLength bytes from first; returns the end.
[[gnu::always_inline]] inline char* FormatInteger(char* first, int value)
{
   const int64_t wide = value;
   *first = '-';
   return fixed_decimal::WriteUnits<0>(first + (wide < 0), static_cast<uint64_t>(wide < 0 ? -wide : wide));
}

} // namespace vexil

#endif
