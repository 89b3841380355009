// The numbers of the documents are formatted without the stream when that
// gives the stream's very bytes: the fast formatting against the stream on
// millions of values, and the choice between the two under every setting.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonWriter.h"
#include "VexilReader.h"

namespace {

double FromBits(uint64_t bits)
{
   double v;
   std::memcpy(&v, &bits, sizeof v);
   return v;
}

// Values that a formatter with 0, 1 or 2 digits after the point can get
// wrong: halves and other exact ties, their neighbours, decimal ties that
// binary cannot hold, negatives that round to zero, the extremes of the
// range, subnormals, and random values across every magnitude.
std::vector<double> HardValues()
{
   std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875, 1.005,
                                 0.005, 0.015, 0.045, 2.675, 1.125, 1e22, 1e23, 9007199254740992.0,
                                 9007199254740993.0, 4503599627370495.5, 1e300, -1e300, DBL_MAX, -DBL_MAX, DBL_MIN,
                                 -DBL_MIN, std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(), -1e-300, -0.004, -0.04, -0.4, -0.49999,
                                 -0.05, -0.005, 0.95, 0.995, 9.5, 99.5, 99.95, 99.995};
   std::mt19937_64 random(20240607);
   const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
   const auto sign = [&]() { return (random() & 1) ? -1.0 : 1.0; };

   // Exact ties for each number of digits: an integer plus an odd multiple of
   // 2^-(digits+1), the only fractions both binary and halfway between two
   // decimals of that length. Their neighbours one step either way too.
   for (int digits = 0; digits <= 2; ++digits) {
      const uint64_t ticks = uint64_t(1) << (digits + 1);
      for (int i = 0; i < 150000; ++i) {
         const int magnitude = static_cast<int>(random() % (52 - digits));
         const double whole = std::floor(std::ldexp(uniform(0, 1), magnitude));
         const double tie = sign() * (whole + static_cast<double>(2 * (random() % (ticks / 2)) + 1) / ticks);
         values.push_back(tie);
         values.push_back(std::nextafter(tie, HUGE_VAL));
         values.push_back(std::nextafter(tie, -HUGE_VAL));
      }
   }
   // Decimal ties (x.xx5) as the nearest double, which lies just off the tie.
   char text[64];
   for (int i = 0; i < 200000; ++i) {
      std::snprintf(text, sizeof text, "%s%" PRIu64 ".%" PRIu64 "5", (random() & 1) ? "-" : "",
                    random() % 100000, random() % 100);
      values.push_back(std::strtod(text, nullptr));
   }
   // Negatives too small to show a digit.
   for (int i = 0; i < 100000; ++i) values.push_back(-uniform(0, 0.5) * std::pow(10.0, -static_cast<double>(random() % 3)));
   // Every magnitude from 1e-20 to 1e20, and fewer beyond up to the largest
   // double (each of those has hundreds of digits).
   for (int i = 0; i < 600000; ++i) values.push_back(sign() * uniform(1, 10) * std::pow(10.0, uniform(-20, 20)));
   for (int i = 0; i < 10000; ++i) values.push_back(sign() * uniform(1, 10) * std::pow(10.0, uniform(20, 308)));
   // Subnormals and arbitrary bit patterns.
   for (int i = 0; i < 20000; ++i) values.push_back(FromBits(random() & ((uint64_t(1) << 52) - 1)) * sign());
   for (int i = 0; i < 10000; ++i) {
      const double v = FromBits(random());
      if (std::isfinite(v)) values.push_back(v);
   }
   return values;
}

TEST(FixedFormat, MatchesTheStreamOnMillionsOfValues)
{
   const std::vector<double> values = HardValues();
   ASSERT_GT(values.size(), 2000000u);
   for (int digits = 0; digits <= 2; ++digits) {
      std::ostringstream stream;
      stream.setf(std::ios::fixed, std::ios::floatfield);
      stream.precision(digits);
      ASSERT_EQ(vexil::FixedDigitsMatchingStream(stream), digits);
      std::string fast;
      fast.reserve(values.size() * 24);
      char buffer[vexil::kMaxFixedLength];
      for (const double v : values) {
         stream << v << '\n';
         fast.append(buffer, vexil::FormatFixed(buffer, v, digits));
         fast.push_back('\n');
      }
      const std::string expected = stream.str();
      if (fast == expected) continue;
      // Name the first value that differs.
      for (const double v : values) {
         std::ostringstream one;
         one.setf(std::ios::fixed, std::ios::floatfield);
         one.precision(digits);
         one << v;
         const std::string mine(buffer, vexil::FormatFixed(buffer, v, digits));
         if (mine != one.str()) {
            ADD_FAILURE() << "digits " << digits << ", value " << std::hexfloat << v << ": stream " << one.str()
                          << ", fast " << mine;
            break;
         }
      }
   }
}

// A locale that groups thousands and writes a comma for the point.
struct CommaPoint : std::numpunct<char> {
   char do_decimal_point() const override { return ','; }
   char do_thousands_sep() const override { return '.'; }
   std::string do_grouping() const override { return "\3"; }
};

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
      {"fixed 1 hex integers", std::ios::fixed | std::ios::hex, std::ios::floatfield | std::ios::basefield, 1, 0, false,
       1, false},
      {"fixed 1 width 9", std::ios::fixed, std::ios::floatfield, 1, 9, false, -1, false},
      {"fixed 2 comma locale", std::ios::fixed, std::ios::floatfield, 2, 0, true, -1, false},
   };
   const std::vector<double> values = {1234567.25, -0.04, 12.6, 2.0, 0.125, -1e-300, std::nan(""), 1e21};
   const int integers[] = {0, -42, 1234567};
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
      expected << '"' << "x" << "\":[";
      for (std::size_t i = 0; i < values.size(); ++i) {
         if (i > 0) expected << ',';
         if (std::isfinite(values[i]))
            expected << values[i];
         else
            expected << "null";
      }
      expected << "]," << std::endl;
      for (const int v : integers) expected << v << ' ';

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
      }
      EXPECT_EQ(actual.str(), expected.str()) << s.what;
   }
}

} // namespace
