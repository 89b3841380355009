#include "streamers/PackedReals.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace rootio {

namespace {

struct Range {
   double minimum = 0, maximum = 0, factor = 0;
};

// One bound of a range: a number, or a multiple of pi as ROOT spells them
// ("pi", "-pi/2", "twopi", "2*pi").
double bound(std::string text)
{
   text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
   std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
   if (text.find("pi") == std::string::npos) return std::strtod(text.c_str(), nullptr);
   constexpr double kPi = 3.14159265358979323846;
   double value = kPi;
   if (text.find("2pi") != std::string::npos || text.find("2*pi") != std::string::npos ||
       text.find("twopi") != std::string::npos)
      value = 2 * kPi;
   else if (text.find("pi/2") != std::string::npos)
      value = kPi / 2;
   else if (text.find("pi/4") != std::string::npos)
      value = kPi / 4;
   return text.find('-') != std::string::npos ? -value : value;
}

// The range in a title as ROOT finds it: the first bracket holding a comma
// (a first one without is taken for an array dimension), "[min,max]" or
// "[min,max,nbits]". No range gives all zero; a range whose bounds leave no
// span gives, for fewer than 15 bits, the bits (plus 0.1) as its minimum.
Range rangeOf(const std::string& title)
{
   Range r;
   size_t left = title.find('[');
   if (left == std::string::npos) return r;
   size_t right = title.find(']', left);
   if (right == std::string::npos) return r;
   size_t comma = title.find(',', left);
   if (comma == std::string::npos || comma > right) {
      left = title.find('[', right);
      if (left == std::string::npos) return r;
      right = title.find(']', left);
      if (right == std::string::npos) return r;
      comma = title.find(',', left);
      if (comma == std::string::npos || comma > right) return r;
   }
   int bits = 32;
   const size_t comma2 = title.find(',', comma + 1);
   if (comma2 != std::string::npos && comma2 < right) {
      const std::string given = title.substr(comma2 + 1, right - comma2 - 1);
      char* end = nullptr;
      const long parsed = std::strtol(given.c_str(), &end, 10);
      if (end != given.c_str()) bits = parsed < 2 || parsed > 32 ? 32 : static_cast<int>(parsed);
      right = comma2;
   }
   r.minimum = bound(title.substr(left + 1, comma - left - 1));
   r.maximum = bound(title.substr(comma + 1, right - comma - 1));
   const double span = bits < 32 ? double(uint32_t(1) << bits) : double(0xffffffffu);
   if (r.minimum < r.maximum) r.factor = span / (r.maximum - r.minimum);
   if (r.minimum >= r.maximum && bits < 15) r.minimum = bits + 0.1;
   return r;
}

} // namespace

PackedReal::PackedReal(bool double32, const std::string& title)
{
   const Range r = rangeOf(title);
   if (r.factor != 0) {
      fForm = Form::kScaled;
      fMinimum = r.minimum;
      fFactor = r.factor;
      return;
   }
   // Without a span, the minimum's whole part is the number of mantissa bits.
   if (!(r.minimum > -1 && r.minimum < 24))
      throw FormatError("the range in \"" + title + "\" gives no number of mantissa bits");
   fBits = static_cast<int>(r.minimum);
   if (fBits == 0 && !double32) fBits = 12; // Float16_t's default
   fForm = fBits == 0 ? Form::kFloat : Form::kMantissa;
}

double PackedReal::read(ByteReader& in) const
{
   switch (fForm) {
   case Form::kFloat: return in.f32();
   case Form::kScaled: return in.u32() / fFactor + fMinimum;
   case Form::kMantissa: break;
   }
   const uint32_t exponent = in.u8();
   const uint32_t mantissa = in.u16();
   const uint32_t bits = exponent << 23 | (mantissa & ((uint32_t(1) << (fBits + 1)) - 1)) << (23 - fBits);
   float value;
   std::memcpy(&value, &bits, sizeof value);
   return (mantissa >> (fBits + 1)) & 1 ? -value : value;
}

} // namespace rootio
