// The numbers of the documents are formatted without the stream when that
// gives the stream's very bytes: the fast formatting against the stream on
// millions of values, and the choice between the two under every setting.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonWriter.h"
#include "Support.h"
#include "VexilReader.h"

namespace {

using vexiltest::CommaPoint;

double FromBits(uint64_t bits)
{
   double v;
   std::memcpy(&v, &bits, sizeof v);
   return v;
}

// The random values of each family: a few seconds' worth in all. The
// sanitizers make every formatting several times slower, so their run keeps
// a tenth (and every listed value); VEXIL_FORMAT_CHECK_SCALE=N multiplies
// the count for a long run by hand (N=30: some 250 million comparisons).
int RandomCount(int normal)
{
#ifdef VEXIL_SANITIZED_BUILD
   normal /= 10;
#endif
   static const int scale = [] {
      const char* text = std::getenv("VEXIL_FORMAT_CHECK_SCALE");
      return text ? std::max(1, std::atoi(text)) : 1;
   }();
   return normal * scale;
}

double RandomSign(std::mt19937_64& random) { return (random() & 1) ? -1.0 : 1.0; }

// Exact ties for each number of digits: an integer plus an odd multiple of
// 2^-(digits+1), the only fractions both binary and halfway between two
// decimals of that length; their neighbours one step either way too.
std::vector<double> ExactTies()
{
   std::vector<double> values = {0.5,
                                 -0.5,
                                 1.5,
                                 2.5,
                                 -2.5,
                                 0.25,
                                 0.75,
                                 -0.25,
                                 0.125,
                                 0.375,
                                 0.625,
                                 0.875,
                                 -0.125,
                                 4503599627370495.5,
                                 -4503599627370495.5,
                                 2251799813685247.75,
                                 1125899906842623.875};
   std::mt19937_64 random(20240607);
   for (int digits = 0; digits <= 2; ++digits) {
      const uint64_t ticks = uint64_t(1) << (digits + 1);
      for (int i = 0; i < RandomCount(150000); ++i) {
         const int magnitude = static_cast<int>(random() % (53 - digits));
         const double whole = std::floor(std::ldexp(std::uniform_real_distribution<double>(0, 1)(random), magnitude));
         const double oddTicks = static_cast<double>(2 * (random() % (ticks / 2)) + 1);
         const double tie = RandomSign(random) * (whole + oddTicks / ticks);
         values.push_back(tie);
         values.push_back(std::nextafter(tie, HUGE_VAL));
         values.push_back(std::nextafter(tie, -HUGE_VAL));
      }
   }
   return values;
}

// The double nearest to each decimal tie N.5, N.d5 and N.dd5, which lies just
// off the tie (or on it): every one for small N, random ones up to 2^53. An
// exact integer over a power of ten is rounded once, to the nearest double.
std::vector<double> NearestDecimalTies()
{
   std::vector<double> values;
   for (uint64_t n = 0; n < 2000; ++n) values.push_back(static_cast<double>(10 * n + 5) / 10);
   for (uint64_t n = 0; n < 20000; ++n) values.push_back(static_cast<double>(10 * n + 5) / 100);
   for (uint64_t n = 0; n < 200000; ++n) values.push_back(static_cast<double>(10 * n + 5) / 1000);
   std::mt19937_64 random(77);
   for (int i = 0; i < RandomCount(300000); ++i) {
      const uint64_t tenths = random() % (uint64_t(1) << 52) / 10;
      const double power = (i % 3 == 0) ? 10 : (i % 3 == 1) ? 100 : 1000;
      values.push_back(RandomSign(random) * static_cast<double>(10 * tenths + 5) / power);
   }
   std::vector<double> negatives(values.size());
   std::transform(values.begin(), values.end(), negatives.begin(), [](double v) { return -v; });
   values.insert(values.end(), negatives.begin(), negatives.end());
   return values;
}

// Zeros of both signs, and negatives too small to show a digit, which keep their '-'.
std::vector<double> ZerosAndSmallNegatives()
{
   std::vector<double> values = {0.0,
                                 -0.0,
                                 -0.004,
                                 -0.005,
                                 -0.0051,
                                 -0.04,
                                 -0.05,
                                 -0.4,
                                 -0.49999,
                                 -0.5,
                                 -1e-300,
                                 -DBL_MIN,
                                 -std::numeric_limits<double>::denorm_min()};
   std::mt19937_64 random(5);
   for (int i = 0; i < RandomCount(50000); ++i)
      values.push_back(-std::uniform_real_distribution<double>(0, 0.5)(random) *
                       std::pow(10.0, -static_cast<double>(random() % 4)));
   return values;
}

std::vector<double> Subnormals()
{
   std::vector<double> values = {std::numeric_limits<double>::denorm_min(), DBL_MIN, std::nextafter(DBL_MIN, 0.0)};
   std::mt19937_64 random(11);
   for (int i = 0; i < RandomCount(20000); ++i)
      values.push_back(RandomSign(random) * FromBits(random() & ((uint64_t(1) << 52) - 1)));
   return values;
}

// Steps either side of the powers of two where the significand's units reach
// a whole number (2^52, 2^53), where 64-bit integers end (2^63, 2^64, and
// 2^64 over 10 and 100, where the scaled value outgrows them), and far beyond
// up to the largest double.
std::vector<double> AroundPowersOfTwo()
{
   const double boundaries[] = {0x1p52, 0x1p53, 0x1p63,  0x1p64,  0x1p64 / 10, 0x1p64 / 100,
                                0x1p65, 0x1p70, 0x1p100, 0x1p500, 0x1p1000,    DBL_MAX};
   std::vector<double> values;
   for (const double b : boundaries) {
      for (const double sign : {1.0, -1.0}) {
         double up = sign * b, down = sign * b;
         values.push_back(up);
         for (int step = 0; step < 300; ++step) {
            up = std::nextafter(up, sign * HUGE_VAL);
            down = std::nextafter(down, 0.0);
            values.push_back(up);
            values.push_back(down);
         }
      }
   }
   std::mt19937_64 random(3);
   for (int i = 0; i < RandomCount(5000); ++i)
      values.push_back(RandomSign(random) * std::ldexp(std::uniform_real_distribution<double>(1, 2)(random),
                                                       52 + static_cast<int>(random() % 972)));
   return values;
}

// Every binary exponent from -70 to 70: the least and greatest significands and random ones.
std::vector<double> EveryBinaryExponent()
{
   std::vector<double> values;
   std::mt19937_64 random(13);
   const uint64_t fractionMask = (uint64_t(1) << 52) - 1;
   for (int exponent = -70; exponent <= 70; ++exponent) {
      const uint64_t biased = static_cast<uint64_t>(exponent + 1023) << 52;
      values.push_back(FromBits(biased));
      values.push_back(FromBits(biased | 1));
      values.push_back(FromBits(biased | fractionMask));
      for (int i = 0; i < RandomCount(5000); ++i)
         values.push_back(RandomSign(random) * FromBits(biased | (random() & fractionMask)));
   }
   return values;
}

std::vector<double> RandomBitPatterns()
{
   std::vector<double> values = {DBL_MAX, -DBL_MAX, 1e22, 1e23, -1e300};
   std::mt19937_64 random(20240607);
   while (values.size() < static_cast<std::size_t>(RandomCount(60000))) {
      const double v = FromBits(random());
      if (std::isfinite(v)) values.push_back(v);
   }
   return values;
}

// Every scaled value from 0 to 120,000 and either side of 10^8, where the
// digit writer changes its way, for each number of digits: the value, the
// decimal tie above it, and their neighbours one step either way, both signs.
std::vector<double> AroundTheDigitWriters()
{
   std::vector<double> values;
   const auto add = [&](double v) {
      for (const double w : {v, std::nextafter(v, HUGE_VAL), std::nextafter(v, -HUGE_VAL)}) {
         values.push_back(w);
         values.push_back(-w);
      }
   };
   for (const double power : {1.0, 10.0, 100.0}) {
      for (uint64_t units = 0; units < 120000; ++units) {
         add(static_cast<double>(units) / power);
         add(static_cast<double>(2 * units + 1) / (2 * power));
      }
      for (uint64_t units = 100000000 - 3000; units < 100000000 + 3000; ++units) {
         add(static_cast<double>(units) / power);
         add(static_cast<double>(2 * units + 1) / (2 * power));
      }
   }
   return values;
}

struct ValueFamily {
   const char* name;
   std::vector<double> (*make)();
};

void PrintTo(const ValueFamily& family, std::ostream* out) { *out << family.name; }

class FixedFormatAgainstStream : public testing::TestWithParam<ValueFamily> {};

std::string StreamFixed(double value, int digits)
{
   std::ostringstream one;
   one.setf(std::ios::fixed, std::ios::floatfield);
   one.precision(digits);
   one << value;
   return one.str();
}

// FormatFixed writes the stream's very bytes under fixed notation with 0, 1
// and 2 digits after the point. Values are compared a million at a time, as
// one text each way, and the first few that differ are named.
TEST_P(FixedFormatAgainstStream, MatchesTheStream)
{
   const std::vector<double> values = GetParam().make();
   constexpr std::size_t kChunk = 1 << 20;
   for (int digits = 0; digits <= 2; ++digits) {
      int shown = 0;
      for (std::size_t from = 0; from < values.size() && shown < 5; from += kChunk) {
         const std::size_t to = std::min(values.size(), from + kChunk);
         std::ostringstream stream;
         stream.setf(std::ios::fixed, std::ios::floatfield);
         stream.precision(digits);
         ASSERT_EQ(vexil::FixedDigitsMatchingStream(stream), digits);
         std::string fast;
         fast.reserve((to - from) * 24);
         char buffer[vexil::kMaxFixedLength];
         for (std::size_t i = from; i < to; ++i) {
            stream << values[i] << '\n';
            fast.append(buffer, vexil::FormatFixed(buffer, values[i], digits));
            fast.push_back('\n');
         }
         if (fast == stream.str()) continue;
         for (std::size_t i = from; i < to && shown < 5; ++i) {
            const std::string mine(buffer, vexil::FormatFixed(buffer, values[i], digits));
            const std::string expected = StreamFixed(values[i], digits);
            if (mine == expected) continue;
            ADD_FAILURE() << "digits " << digits << ", value " << std::hexfloat << values[i] << ": stream " << expected
                          << ", FormatFixed " << mine;
            ++shown;
         }
      }
   }
}

INSTANTIATE_TEST_SUITE_P(ValueFamilies, FixedFormatAgainstStream,
                         testing::Values(ValueFamily{"ExactTies", ExactTies},
                                         ValueFamily{"NearestDecimalTies", NearestDecimalTies},
                                         ValueFamily{"ZerosAndSmallNegatives", ZerosAndSmallNegatives},
                                         ValueFamily{"Subnormals", Subnormals},
                                         ValueFamily{"AroundPowersOfTwo", AroundPowersOfTwo},
                                         ValueFamily{"EveryBinaryExponent", EveryBinaryExponent},
                                         ValueFamily{"RandomBitPatterns", RandomBitPatterns}),
                         [](const testing::TestParamInfo<ValueFamily>& info) { return info.param.name; });

// printf's own "%.*f" gives the same bytes as the stream around the digit
// writers' limits, where a wrong length or a misplaced point would show.
TEST(FixedFormat, MatchesSnprintfAroundTheDigitWriters)
{
   int shown = 0;
   for (const double value : AroundTheDigitWriters()) {
      for (int digits = 0; digits <= 2 && shown < 5; ++digits) {
         char expected[400];
         std::snprintf(expected, sizeof expected, "%.*f", digits, value);
         char buffer[vexil::kMaxFixedLength];
         const std::string mine(buffer, vexil::FormatFixed(buffer, value, digits));
         if (mine == expected) continue;
         ADD_FAILURE() << "digits " << digits << ", value " << std::hexfloat << value << ": snprintf " << expected
                       << ", FormatFixed " << mine;
         ++shown;
      }
   }
}

// FormatInteger writes the stream's bytes for every length of int, both
// signs, the ends of the range and random values.
TEST(IntegerFormat, MatchesTheStream)
{
   std::vector<int> values = {0, std::numeric_limits<int>::min(), std::numeric_limits<int>::min() + 1,
                              std::numeric_limits<int>::max()};
   for (long long power = 1; power <= 1000000000; power *= 10)
      for (const long long near : {power - 1, power, power + 1})
         for (const long long sign : {1, -1}) values.push_back(static_cast<int>(sign * near));
   std::mt19937_64 random(20261224);
   for (int i = 0; i < RandomCount(1000000); ++i) {
      values.push_back(static_cast<int>(static_cast<uint32_t>(random())));
      values.push_back(static_cast<int>(random() % 20001) - 10000); // ids and counts
   }
   std::ostringstream stream;
   std::string fast;
   char buffer[vexil::kMaxIntegerLength];
   for (const int v : values) {
      stream << v << '\n';
      fast.append(buffer, vexil::FormatInteger(buffer, v));
      fast.push_back('\n');
   }
   if (fast == stream.str()) return;
   int shown = 0;
   for (const int v : values) {
      const std::string mine(buffer, vexil::FormatInteger(buffer, v));
      if (mine != std::to_string(v) && shown++ < 5) ADD_FAILURE() << "value " << v << ": FormatInteger " << mine;
   }
}

struct StreamSetting {
   const char* what;
   std::ios::fmtflags flags; // set within their fields
   std::ios::fmtflags fields;
   int precision;
   int width;
   bool commaLocale;
   int fastDigits; // what the writer formats itself with, -1 for none
   bool fastIntegers;
};

// Under every setting, print_vector and the writer's integers write what the
// stream's own operators write; the fast paths are taken only where they may.
TEST(FixedFormat, EverySettingWritesTheStreamsBytes)
{
   const std::ios::fmtflags none{};
   const StreamSetting settings[] = {
      {"fixed 0", std::ios::fixed, std::ios::floatfield, 0, 0, false, 0, true},
      {"fixed 1", std::ios::fixed, std::ios::floatfield, 1, 0, false, 1, true},
      {"fixed 2", std::ios::fixed, std::ios::floatfield, 2, 0, false, 2, true},
      {"fixed 3", std::ios::fixed, std::ios::floatfield, 3, 0, false, -1, true},
      {"general 6", none, std::ios::floatfield, 6, 0, false, -1, true},
      {"scientific 2", std::ios::scientific, std::ios::floatfield, 2, 0, false, -1, true},
      {"hexfloat", std::ios::fixed | std::ios::scientific, std::ios::floatfield, 1, 0, false, -1, true},
      {"fixed 1 showpos", std::ios::fixed | std::ios::showpos, std::ios::floatfield | std::ios::showpos, 1, 0, false,
       -1, false},
      {"fixed 0 showpoint", std::ios::fixed | std::ios::showpoint, std::ios::floatfield | std::ios::showpoint, 0, 0,
       false, -1, true},
      {"fixed 1 uppercase", std::ios::fixed | std::ios::uppercase, std::ios::floatfield | std::ios::uppercase, 1, 0,
       false, 1, true},
      {"fixed 0 hex integers", std::ios::fixed | std::ios::hex, std::ios::floatfield | std::ios::basefield, 0, 0, false,
       0, false},
      {"fixed 1 hex integers", std::ios::fixed | std::ios::hex, std::ios::floatfield | std::ios::basefield, 1, 0, false,
       1, false},
      {"fixed 1 width 9", std::ios::fixed, std::ios::floatfield, 1, 9, false, -1, false},
      {"fixed 2 comma locale", std::ios::fixed, std::ios::floatfield, 2, 0, true, -1, false},
   };
   const std::vector<double> values = {1234567.25, -0.04, 12.6, 2.0, 0.125, -1e-300, std::nan(""), 1e21};
   const std::vector<int> integers = {0, -42, 1234567};
   VexilReader reader;
   for (const auto& s : settings) {
      const auto configure = [&](std::ostringstream& out) {
         out.setf(s.flags, s.fields);
         out.precision(s.precision);
         out.width(s.width);
         out.fill('*');
         if (s.commaLocale) out.imbue(std::locale(std::locale::classic(), new CommaPoint));
      };
      std::ostringstream expected;
      configure(expected);
      expected << '"' << "x"
               << "\":[";
      for (std::size_t i = 0; i < values.size(); ++i) {
         if (i > 0) expected << ',';
         if (std::isfinite(values[i]))
            expected << values[i];
         else
            expected << "null";
      }
      expected << "]," << std::endl;
      for (const int v : integers) expected << v << ' ';
      // A list of ints is written as its values made doubles.
      for (const int v : integers) expected << static_cast<double>(v) << ',';

      std::ostringstream actual;
      configure(actual);
      EXPECT_EQ(vexil::FixedDigitsMatchingStream(actual), s.fastDigits) << s.what;
      EXPECT_EQ(vexil::IntegersMatchStream(actual), s.fastIntegers) << s.what;
      std::vector<double> copy = values;
      reader.print_vector(actual, copy, "x", false);
      {
         vexil::JsonWriter out(actual);
         for (const int v : integers) {
            out.Integer(v);
            out.Char(' ');
         }
         out.Numbers(integers);
         out.Char(',');
      }
      EXPECT_EQ(actual.str(), expected.str()) << s.what;
   }
}

} // namespace
