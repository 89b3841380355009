// How a document is stored: as it is, or compressed into one gzip member
// (which browsers decode themselves when it is served with
// Content-Encoding: gzip) or one zstd frame. Compression happens as the
// document is written, through a stream buffer in front of the output;
// reading back undoes it, for --validate.
#ifndef VEXIL_DUMP_DOCUMENTENCODING_H
#define VEXIL_DUMP_DOCUMENTENCODING_H

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace vexildump {

enum class Encoding { kIdentity, kGzip, kZstd };
inline constexpr Encoding kEncodings[] = {Encoding::kIdentity, Encoding::kGzip, Encoding::kZstd};

struct EncodingChoice {
   Encoding encoding = Encoding::kIdentity;
   int level = 0;       // 0: the encoding's default
   unsigned threads = 0; // compressing threads; 0: a few, as the cores allow
};

// "identity", "gzip", "zstd": what the manifest records.
std::string EncodingName(Encoding encoding);
// The file name's suffix after .json: "", ".gz", ".zst".
std::string EncodingSuffix(Encoding encoding);
// The default level, and the levels each encoding takes.
int DefaultLevel(Encoding encoding);
int MinLevel(Encoding encoding);
int MaxLevel(Encoding encoding);

// An XXH3-64 hash as the records write it: 16 lower-case hexadecimal digits.
std::string Xxh3Hex(std::uint64_t hash);

// The size and XXH3-64 of a document's own bytes, before any compression.
struct PlainDigest {
   std::uint64_t bytes = 0;
   std::uint64_t xxh3 = 0;
   std::string Hex() const; // 16 lower-case hexadecimal digits
};

// The stream buffer a document is written into: it passes the bytes to
// sink as they are, or compressed, and digests them on the way. A plain
// document passes through write by write, flushes included; a compressed
// one goes out in pieces of a MiB, and a flush of the document's stream
// (one per line) sends nothing early, so the compression does not suffer.
class EncodingBuffer : public std::streambuf {
public:
   EncodingBuffer(std::streambuf& sink, const EncodingChoice& choice);
   ~EncodingBuffer() override;
   EncodingBuffer(const EncodingBuffer&) = delete;
   EncodingBuffer& operator=(const EncodingBuffer&) = delete;

   // Sends the rest and closes the compressed stream. False, with error,
   // when the compressor failed; a sink that failed to take bytes shows in
   // the sink itself.
   bool Finish(std::string& error);
   const PlainDigest& Digest() const { return fDigest; }

   class Compressor; // gzip's or zstd's

protected:
   int_type overflow(int_type c) override;
   std::streamsize xsputn(const char* data, std::streamsize size) override;
   int sync() override;

private:
   void Hand(bool last);
   void DigestBytes(const char* data, std::size_t size);

   std::streambuf& fSink;
   std::vector<char> fBuffer;
   std::unique_ptr<Compressor> fCompressor;
   struct DigestState;
   std::unique_ptr<DigestState> fDigestState;
   PlainDigest fDigest;
   bool fFinished = false;
};

// A stream buffer that passes every byte on to sink as it is and keeps the
// SHA-256 (OpenSSL's libcrypto) of the bytes sink took: of a file as it
// lies on disk, when sink writes it. The bytes are hashed a MiB at a time
// on a thread of its own, started at the first full MiB, so that hashing a
// large document costs its writer a copy, not the hash.
class Sha256Buffer : public std::streambuf {
public:
   explicit Sha256Buffer(std::streambuf& sink);
   ~Sha256Buffer() override;
   Sha256Buffer(const Sha256Buffer&) = delete;
   Sha256Buffer& operator=(const Sha256Buffer&) = delete;

   // 64 lower-case hexadecimal digits, what sha256sum prints; ends the hashing.
   std::string Hex();

protected:
   int_type overflow(int_type c) override;
   std::streamsize xsputn(const char* data, std::streamsize size) override;
   int sync() override { return fSink.pubsync(); }

private:
   std::streambuf& fSink;
   struct Context;
   std::unique_ptr<Context> fContext;
   std::string fHex;
};

// A document file as it was written, decompressed: its encoding told by its
// first bytes. False, with error, when the file cannot be read or its
// compressed stream is damaged, cut short, or followed by anything (a
// second gzip member, which browsers would silently leave out), when it is
// not a regular file, or when it or its decompressed document is larger than
// maxPlainBytes (its bytes, decompressed, are held whole).
bool ReadDocumentFile(const std::string& path, std::string& plain, Encoding& encoding, std::string& error,
                      std::size_t maxPlainBytes = std::size_t(8) << 30);

// A size for people: "512 MiB", "8 GiB", or bytes.
std::string SizeText(std::uintmax_t bytes);

} // namespace vexildump

#endif
