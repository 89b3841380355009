// Float16_t and Double32_t values as ROOT 5.34's TBufferFile wrote them
// (WriteFloat16 and WriteDouble32 with a TStreamerElement of each title),
// and the values its ReadFloat16 and ReadDouble32 gave back: rootio must
// decode the same bytes to the same values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes/ByteReader.h"
#include "streamers/PackedReals.h"

namespace {

using rootio::PackedReal;

struct Stored {
   const char* title;
   bool double32;
   std::vector<uint8_t> bytes;
   double value; // a Float16_t's is compared as a float
   PackedReal::Form form;
};

const Stored kStored[] = {
   // A range with a span: an unsigned integer over it, 8 bits of it used.
   {"[0,10,8]", true, {0x00, 0x00, 0x00, 0x50}, 3.125, PackedReal::Form::kScaled},
   {"[0,10,8]", false, {0x00, 0x00, 0x00, 0xbb}, 7.3046875, PackedReal::Form::kScaled},
   {"[0,10,8]", true, {0x00, 0x00, 0x01, 0x00}, 10, PackedReal::Form::kScaled},
   {"[-pi,pi,20]", true, {0x00, 0x01, 0xa2, 0x41}, -2.4999991969441711, PackedReal::Form::kScaled},
   {"[-pi,pi,20]", false, {0x00, 0x01, 0xa2, 0x41}, -2.4999991969441711, PackedReal::Form::kScaled},
   {"[-pi,pi,20]", true, {0x00, 0x10, 0x00, 0x00}, 3.1415926535897931, PackedReal::Form::kScaled},
   // 32 bits: the whole unsigned range.
   {"[0,100]", true, {0xff, 0xff, 0xff, 0xff}, 100, PackedReal::Form::kScaled},
   {"[0,100]", true, {0x08, 0x0a, 0xdf, 0x57}, 3.141589998999049, PackedReal::Form::kScaled},
   // No span: the bits of a truncated mantissa, sign above them.
   {"[0,0,10]", true, {0x80, 0x02, 0x48}, 3.140625, PackedReal::Form::kMantissa},
   {"[0,0,10]", false, {0x80, 0x09, 0x00}, -2.5, PackedReal::Form::kMantissa},
   {"[0,0,10]", true, {0x75, 0x00, 0x19}, 0.0010004043579101562, PackedReal::Form::kMantissa},
   // A minimum above the maximum gives the bits itself (5 here).
   {"[5,0]", true, {0x80, 0x00, 0x48}, -2.5, PackedReal::Form::kMantissa},
   {"[5,0]", false, {0x75, 0x00, 0x01}, 0.001007080078125, PackedReal::Form::kMantissa},
   // 15 bits or more without a span, or no range: a float for Double32_t,
   // a 12-bit mantissa for Float16_t.
   {"[0,0,16]", true, {0x40, 0x49, 0x0f, 0xd0}, 3.1415901184082031, PackedReal::Form::kFloat},
   {"[0,0,16]", false, {0x80, 0x09, 0x22}, 3.1416015625, PackedReal::Form::kMantissa},
   {"", true, {0xc0, 0x20, 0x00, 0x00}, -2.5, PackedReal::Form::kFloat},
   {"", false, {0x85, 0x09, 0x2d}, 100.703125, PackedReal::Form::kMantissa},
   // A first bracket without a comma is an array's dimension.
   {"c[n]/d[0,10,8]", true, {0x00, 0x00, 0x00, 0x50}, 3.125, PackedReal::Form::kScaled},
   {"f[10]", false, {0x81, 0x0d, 0x33}, 7.2998046875, PackedReal::Form::kMantissa},
};

TEST(PackedReals, DecodeWhatROOTWroteToWhatItReadBack)
{
   for (const Stored& s : kStored) {
      SCOPED_TRACE(std::string(s.title) + (s.double32 ? " Double32_t" : " Float16_t"));
      const PackedReal packed(s.double32, s.title);
      EXPECT_EQ(packed.form(), s.form);
      ASSERT_EQ(packed.storedBytes(), s.bytes.size());
      rootio::ByteReader in(s.bytes.data(), s.bytes.size());
      const double value = packed.read(in);
      if (s.double32)
         EXPECT_EQ(value, s.value);
      else
         EXPECT_EQ(static_cast<float>(value), static_cast<float>(s.value));
      EXPECT_EQ(in.remaining(), 0u);
   }
}

// A range that gives no number of mantissa bits (ROOT would shift by it
// past a float's width) is refused, not decoded.
TEST(PackedReals, RefuseRangesThatGiveNoMantissaBits)
{
   for (const char* title : {"[100,0]", "[-5,-10]", "[nan,0]", "[1e300,0]"}) {
      SCOPED_TRACE(title);
      EXPECT_THROW(PackedReal(true, title), rootio::FormatError);
      EXPECT_THROW(PackedReal(false, title), rootio::FormatError);
   }
}

} // namespace
