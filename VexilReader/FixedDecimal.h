// Fixed notation with 0, 1 or 2 digits after the point, the bytes that
// printf's "%.*f" (and so a std::ostream under std::fixed in the classic
// locale) writes: rounded from the double's exact binary value, ties to even,
// with a '-' for every negative value, -0 and those that round to zero
// included. Integer arithmetic on the significand covers every double whose
// scaled value fits in 64 bits; larger ones go to std::to_chars, which is
// exact too but several times slower. Ints, the same digits with no point,
// go through the same digit writer. Internal to VexilReader.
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

inline constexpr uint64_t kPowersOfTen[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
   10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
   100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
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

// n in decimal, without leading zeros; writes 8 bytes from first when n is
// below 10^8, the common case, and needs 20 otherwise. Returns the end.
[[gnu::always_inline]] inline char* WriteWhole(char* first, uint64_t n)
{
   if (n >= 100000000) return WriteUnsigned(first, n);
   const uint64_t values = EightDigitValues(static_cast<uint32_t>(n));
   // Leading zero digits are the lowest zero bytes; the last digit always stays.
   const int leadingZeros = values == 0 ? 7 : __builtin_ctzll(values) / 8;
   uint64_t text = (values + 0x3030303030303030ull) >> (8 * leadingZeros);
   if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) text = __builtin_bswap64(text);
   std::memcpy(first, &text, sizeof text);
   return first + 8 - leadingZeros;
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
   units = scaled >> dropped;
   const uint64_t rest = scaled & ((uint64_t(1) << dropped) - 1);
   const uint64_t half = uint64_t(1) << (dropped - 1);
   // Without a branch: half the values round up, at random.
   units += static_cast<uint64_t>(rest > half) | (static_cast<uint64_t>(rest == half) & units);
   return true;
}

} // namespace fixed_decimal

// A finite value with digits (0 to 2) after the point, no point when digits
// is 0. Needs kMaxFixedLength bytes from first; returns the end. Always
// inlined: a loop over many values formats each with its digits known.
[[gnu::always_inline]] inline char* FormatFixed(char* first, double value, int digits)
{
   uint64_t bits;
   std::memcpy(&bits, &value, sizeof bits);
   uint64_t units;
   if (!fixed_decimal::ScaledMagnitude(bits, digits, units))
      return std::to_chars(first, first + kMaxFixedLength, value, std::chars_format::fixed, digits).ptr;
   // The sign is written always and kept for negative values: no branch to mispredict.
   *first = '-';
   char* at = first + (bits >> 63);
   switch (digits) {
   case 0: return fixed_decimal::WriteWhole(at, units);
   case 1:
      at = fixed_decimal::WriteWhole(at, units / 10);
      at[0] = '.';
      at[1] = static_cast<char>('0' + units % 10);
      return at + 2;
   default:
      at = fixed_decimal::WriteWhole(at, units / 100);
      at[0] = '.';
      std::memcpy(at + 1, fixed_decimal::kDigitPairs + 2 * (units % 100), 2);
      return at + 3;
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
   return fixed_decimal::WriteWhole(first + (wide < 0), static_cast<uint64_t>(wide < 0 ? -wide : wide));
}

} // namespace vexil

#endif
