// The JSON writer on its own: strings, array fields, the chunk and the line end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "JsonWriter.h"

namespace {

struct EscapeCase {
   const char* what;
   std::string text;
   std::string written;
   std::u32string read; // the code points a JSON reader gets back
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of the struct's bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.what; }

class JsonString : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonString, IsEscapedValidJsonThatReadsBackAsMeant)
{
   const EscapeCase& c = GetParam();
   std::ostringstream stream;
   {
      // The writer may still hold text while it lives, so the stream is compared only after this
      // block has destroyed it.
      vexil::JsonWriter out(stream);
      out.Char('"');
      out.StringContent(c.text);
      out.Char('"');
   }
   EXPECT_EQ(stream.str(), '"' + c.written + '"');
   // The free function has to give the same escapes as StringContent, without the quotes.
   EXPECT_EQ(vexil::EscapedString(c.text), c.written);

   const std::string read = nlohmann::json::parse(stream.str()).get<std::string>();
   std::u32string points;
   for (std::size_t i = 0; i < read.size();) {
      const auto* s = reinterpret_cast<const unsigned char*>(read.data() + i);
      const std::size_t n = vexil::Utf8SequenceLength(s, read.size() - i);
      // A length of zero would leave `i` where it is and the loop would never end, so the test
      // stops here.
      ASSERT_GT(n, 0u) << "the reader gave back no UTF-8 at byte " << i;
      // The lead byte's length bits are masked off, then each continuation byte adds six bits. For
      // C3 A9, n is 2 and the mask 0x1F: C3 gives 3, and 3 << 6 | 0x29 is 0xE9.
      char32_t point = n == 1 ? s[0] : s[0] & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) point = point << 6 | (s[k] & 0x3F);
      points += point;
      i += n;
   }
   EXPECT_EQ(points, c.read);
}

// Bytes that start no well-formed UTF-8 character are read as Latin-1.
const EscapeCase kEscapeCases[] = {
   {"plain", "mu-  12 MeV", "mu-  12 MeV", U"mu-  12 MeV"},
   {"quote_and_backslash", "a\"b\\c", "a\\\"b\\\\c", U"a\"b\\c"},
   {"short_escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t", U"\b\f\n\r\t"},
   {"other_controls", std::string("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f",
    std::u32string(U"\0\x01\x1f\x7f", 4)},
   {"two_three_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
    U"\u00e9\u20ac\U0001F600"},
   {"largest_code_point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
   {"latin1", "\xe9t\xe9", "\\u00e9t\\u00e9", U"\u00e9t\u00e9"},
   {"lone_continuation", "\x80", "\\u0080", U"\u0080"},
   {"overlong_two_bytes", "\xc0\xaf\xc1\xbf", "\\u00c0\\u00af\\u00c1\\u00bf", U"\u00c0\u00af\u00c1\u00bf"},
   {"overlong_three_bytes", "\xe0\x80\xaf", "\\u00e0\\u0080\\u00af", U"\u00e0\u0080\u00af"},
   {"surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080", U"\u00ed\u00a0\u0080"},
   {"beyond_the_largest_code_point", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080", U"\u00f4\u0090\u0080\u0080"},
   {"no_such_lead", "\xf5\xff", "\\u00f5\\u00ff", U"\u00f5\u00ff"},
   {"cut_at_the_end", "ok\xf0\x9f\x98", "ok\\u00f0\\u009f\\u0098", U"ok\u00f0\u009f\u0098"},
   {"continuation_replaced_by_ascii", "\xe2\x82x", "\\u00e2\\u0082x", U"\u00e2\u0082x"},
};

// GoogleTest builds the test names from `what`, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, JsonString, testing::ValuesIn(kEscapeCases),
                         [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.what); });

// Counts the flushes that reach it.
class FlushCounter : public std::stringbuf {
public:
   int flushes = 0;

protected:
   // std::ostream::flush reaches the buffer through this virtual, so plain writes leave the count
   // alone.
   int sync() override
   {
      ++flushes;
      return std::stringbuf::sync();
   }
};

TEST(JsonWriter, TextLongerThanItsChunkArrivesWholeAndInOrder)
{
   FlushCounter buffer;
   std::ostream stream(&buffer);
   std::string expected;
   {
      vexil::JsonWriter out(stream);
      // Pieces of every size around the chunk's, and one far beyond it.
      for (const std::size_t size : {std::size_t{1}, std::size_t{65535}, std::size_t{2}, std::size_t{65536},
                                     std::size_t{300000}, std::size_t{7}}) {
         // The six sizes give six different letters (65535 gives 'p', 65536 'q'), so a lost or
         // swapped piece shows in the comparison.
         const std::string piece(size, static_cast<char>('a' + size % 26));
         out.Text(piece);
         out.Char(',');
         expected += piece + ',';
      }
      out.LineEnd();
      expected += '\n';
      EXPECT_EQ(buffer.str(), expected);
      // Over 430,000 characters have passed by now, so handing on a full chunk must not flush;
      // only the line end does.
      EXPECT_EQ(buffer.flushes, 1);
      out.Text("tail");
   }
   EXPECT_EQ(buffer.str(), expected + "tail"); // handed on when the writer goes, not flushed
   EXPECT_EQ(buffer.flushes, 1);
}

TEST(JsonWriter, FieldsAreOneLineEachWithTheirOwnTail)
{
   std::ostringstream stream;
   {
      vexil::JsonWriter out(stream);
      out.SetFixed(1);
      // The last argument says whether the field is the final one: false puts a comma before the
      // newline, true leaves it out. At one decimal the exact tie 1.25 goes to the even digit,
      // 1.2, and -0.04 keeps its sign as -0.0.
      out.ArrayField("x", {1.25, -0.04}, false);
      out.NestedArrayField("ids", {{1, 2}, {}, {3.96}}, true);
      out.SetFixed(0);
      // Head, numbers and tail called separately must give the same line shape as ArrayField.
      out.FieldHead("cluster_id");
      out.Numbers(std::vector<int>{7, -1});
      out.FieldTail(false);
      out.ArrayField("q", {}, true);
   }
   EXPECT_EQ(stream.str(), "\"x\":[1.2,-0.0],\n"
                           "\"ids\":[[1.0,2.0],[],[4.0]]\n"
                           "\"cluster_id\":[7,-1],\n"
                           "\"q\":[]\n");
}

// A padding width on the stream: the stream's own operators apply it, to
// the first piece only, as they would without the writer.
TEST(JsonWriter, PaddingWidthIsTheStreamsToApply)
{
   std::ostringstream expected, written;
   expected.width(6);
   expected << '{' << "\"x\":[" << 2.5 << ',' << 7 << "]";
   // The width is set before the writer exists, so it has to survive until the first piece is
   // written.
   written.width(6);
   {
      vexil::JsonWriter out(written);
      out.Char('{');
      out.FieldHead("x");
      out.Number(2.5);
      out.Char(',');
      out.Integer(7);
      out.Char(']');
   }
   EXPECT_EQ(written.str(), expected.str());
   // Five spaces and the brace fill the width of 6; without this check two unpadded strings would
   // also compare equal.
   EXPECT_EQ(written.str().substr(0, 6), "     {");
}

} // namespace
