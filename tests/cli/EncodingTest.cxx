// The encoding buffer and reading documents back, without a process: every
// encoding gives back exactly the bytes written, however they were written;
// gzip is one member whatever the number of threads; a damaged, cut or
// extended stream is refused with what is wrong.
#include <xxhash.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "Digests.h"
#include "TestFiles.h"
#include "output/DocumentEncoding.h"

namespace clitest {
namespace {

using vexildump::Encoding;
using vexildump::EncodingBuffer;
using vexildump::EncodingChoice;

// Text like a document's: numbers with one digit after the point, varied
// enough that it compresses as a document does, not as a run of one byte.
std::string DocumentLike(std::size_t size)
{
   std::string text = "{\n\"x\":[";
   std::uint32_t state = 12345;
   while (text.size() < size) {
      state = state * 1103515245u + 12345u;
      text += std::to_string((state >> 8) % 20000) + "." + std::to_string((state >> 4) % 10) + ",";
   }
   text.resize(size);
   return text;
}

// Writes text through the buffer in pieces of changing sizes, with single
// characters and flushes between them, as the dumps do.
std::string Encode(const std::string& text, const EncodingChoice& choice, vexil::PlainDigest* digest = nullptr)
{
   std::stringbuf sink;
   EncodingBuffer buffer(sink, choice);
   std::size_t at = 0;
   for (std::size_t piece = 1; at < text.size(); piece = piece * 7 % 300007 + 1) {
      const std::size_t length = std::min(piece, text.size() - at);
      if (length == 1)
         buffer.sputc(text[at]);
      else
         buffer.sputn(text.data() + at, static_cast<std::streamsize>(length));
      at += length;
      if (piece % 3 == 0) buffer.pubsync();
   }
   std::string error;
   EXPECT_TRUE(buffer.Finish(error)) << error;
   if (digest) *digest = buffer.Digest();
   return sink.str();
}

// zlib's own reading of one gzip member: the bytes, and how many input bytes are left after it.
std::string GunzipOneMember(const std::string& data, std::size_t& left)
{
   z_stream stream{};
   EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);
   stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
   stream.avail_in = static_cast<uInt>(data.size());
   std::string plain;
   std::vector<char> out(1 << 16);
   int result = Z_OK;
   while (result == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      result = inflate(&stream, Z_NO_FLUSH);
      plain.append(out.data(), out.size() - stream.avail_out);
   }
   EXPECT_EQ(result, Z_STREAM_END);
   left = stream.avail_in;
   inflateEnd(&stream);
   return plain;
}

class Encodings : public testing::Test {
protected:
   void SetUp() override { fDir = FreshTestFolder("vexil-encoding-test"); }
   void TearDown() override { RemoveTestFolder(fDir); }
   std::string ReadBack(const std::string& data, Encoding& encoding, std::string& error)
   {
      const std::filesystem::path path = fDir / "document";
      std::ofstream(path, std::ios::binary) << data;
      std::string plain;
      return vexildump::ReadDocumentFile(path.string(), plain, encoding, error) ? plain : "(refused)";
   }
   std::filesystem::path fDir;
};

// A sink that takes at most limit bytes, as a full disk does; without a
// put area, so each write reaches it.
class LimitedSink : public std::streambuf {
public:
   explicit LimitedSink(std::size_t limit) : fLimit(limit) {}
   const std::string& Held() const { return fHeld; }

protected:
   int_type overflow(int_type c) override
   {
      if (traits_type::eq_int_type(c, traits_type::eof()) || fHeld.size() >= fLimit) return traits_type::eof();
      fHeld += traits_type::to_char_type(c);
      return c;
   }
   std::streamsize xsputn(const char* data, std::streamsize size) override
   {
      const std::size_t taken = std::min(static_cast<std::size_t>(size), fLimit - fHeld.size());
      fHeld.append(data, taken);
      return static_cast<std::streamsize>(taken);
   }

private:
   std::size_t fLimit;
   std::string fHeld;
};

TEST(PlainDigestBuffer, DigestsWhatItsSinkTookAsThePlainEncodingDoes)
{
   const std::string text = DocumentLike(std::size_t(1) << 16);
   vexil::PlainDigest encoded;
   Encode(text, {Encoding::kIdentity, 0, 1}, &encoded);
   // A sink that takes everything, and one that stops part of the way, within a write and at a single byte.
   for (const std::size_t limit : {text.size(), std::size_t(1000), std::size_t(7)}) {
      SCOPED_TRACE("sink of " + std::to_string(limit) + " bytes");
      LimitedSink sink(limit);
      vexil::PlainDigestBuffer buffer(sink);
      buffer.sputn(text.data(), 5);
      buffer.sputc(text[5]);
      buffer.sputc(text[6]);
      buffer.sputc(text[7]);
      buffer.sputn(text.data() + 8, static_cast<std::streamsize>(text.size() - 8));
      const std::string& held = sink.Held();
      const vexil::PlainDigest digest = buffer.Digest();
      EXPECT_EQ(held.size(), std::min(limit, text.size()));
      EXPECT_EQ(digest.bytes, held.size());
      EXPECT_EQ(digest.xxh3, XXH3_64bits(held.data(), held.size()));
      if (limit == text.size()) {
         EXPECT_EQ(digest.xxh3, encoded.xxh3);
         EXPECT_EQ(digest.Hex(), encoded.Hex());
      }
   }
}

TEST_F(Encodings, GiveBackExactlyTheBytesWrittenWithTheirDigest)
{
   // Empty, smaller than a piece, a piece exactly, and several pieces with a short last one.
   for (const std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(1) << 20, std::size_t(3500000)}) {
      const std::string text = DocumentLike(size);
      for (const Encoding encoding : vexildump::kEncodings)
         for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(vexildump::EncodingName(encoding) + " of " + std::to_string(size) + " bytes, " +
                         std::to_string(threads) + " threads");
            vexil::PlainDigest digest;
            const std::string data = Encode(text, {encoding, 0, threads}, &digest);
            EXPECT_EQ(digest.bytes, size);
            EXPECT_EQ(digest.xxh3, XXH3_64bits(text.data(), text.size()));
            Encoding found = Encoding::kIdentity;
            std::string error;
            EXPECT_TRUE(ReadBack(data, found, error) == text) << error;
            EXPECT_EQ(found, size == 0 && encoding == Encoding::kIdentity ? Encoding::kIdentity : encoding);
            if (encoding == Encoding::kIdentity) {
               EXPECT_TRUE(data == text);
            }
            if (encoding == Encoding::kGzip) {
               std::size_t left = 1;
               EXPECT_TRUE(GunzipOneMember(data, left) == text);
               EXPECT_EQ(left, 0u) << "more than one gzip member";
            }
            if (encoding != Encoding::kIdentity && size > 1000) {
               EXPECT_LT(data.size(), size / 2);
            }
         }
   }
}

TEST_F(Encodings, GzipIsTheSameBytesWhateverTheThreadsAndLevelsTellApart)
{
   const std::string text = DocumentLike(2500000);
   const std::string one = Encode(text, {Encoding::kGzip, 1, 1});
   EXPECT_TRUE(Encode(text, {Encoding::kGzip, 1, 4}) == one);
   const std::string best = Encode(text, {Encoding::kGzip, 9, 2});
   EXPECT_LT(best.size(), one.size());
   std::size_t left = 1;
   EXPECT_TRUE(GunzipOneMember(best, left) == text);
   // No time stamp: the same document is the same file.
   EXPECT_EQ(one.substr(4, 4), std::string(4, '\0'));
}

struct Damage {
   std::string name;
   Encoding encoding;
   std::function<std::string(const std::string&)> apply;
   std::string error;
};

TEST_F(Encodings, DamagedStreamsAreRefusedWithWhatIsWrong)
{
   const std::string text = DocumentLike(1500000);
   const std::vector<Damage> damages = {
      {"a second gzip member", Encoding::kGzip,
       [&](const std::string& d) {
          return d + Encode("{}\n", {Encoding::kGzip, 1, 1});
       },
       "browsers stop at the end of the first member"},
      {"bytes after the gzip member", Encoding::kGzip, [](const std::string& d) { return d + "\n"; },
       "the gzip member ends 1 bytes before the file does"},
      {"a gzip stream cut short", Encoding::kGzip, [](const std::string& d) { return d.substr(0, d.size() / 2); },
       "the gzip stream is cut short"},
      {"a gzip stream without its trailer", Encoding::kGzip,
       [](const std::string& d) { return d.substr(0, d.size() - 8); }, "the gzip stream is cut short"},
      {"a byte of the gzip stream changed", Encoding::kGzip,
       [](std::string d) {
          d[d.size() - 5] ^= 0x55; // the length in the trailer
          return d;
       },
       "the gzip stream is damaged"},
      {"a zstd frame cut short", Encoding::kZstd, [](const std::string& d) { return d.substr(0, d.size() - 3); },
       "the zstd frame is cut short"},
      {"bytes after the zstd frame", Encoding::kZstd, [](const std::string& d) { return d + "x"; },
       "the zstd frame ends 1 bytes before the file does"},
      {"a byte of the zstd frame changed", Encoding::kZstd,
       [](std::string d) {
          d[d.size() / 2] ^= 0x55;
          return d;
       },
       "the zstd frame is damaged"},
   };
   for (const Damage& damage : damages) {
      SCOPED_TRACE(damage.name);
      const std::string data = damage.apply(Encode(text, {damage.encoding, 0, 2}));
      Encoding found = Encoding::kIdentity;
      std::string error;
      EXPECT_EQ(ReadBack(data, found, error), "(refused)");
      EXPECT_NE(error.find(damage.error), std::string::npos) << error;
   }
}

} // namespace
} // namespace clitest
