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

#include "Digests.h"

namespace vexildump {

enum class Encoding { kIdentity, kGzip, kZstd };
inline constexpr Encoding kEncodings[] = {Encoding::kIdentity, Encoding::kGzip, Encoding::kZstd};

struct EncodingChoice {
   Encoding encoding = Encoding::kIdentity;
   int level = 0;        // 0: the encoding's default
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
   const vexil::PlainDigest& Digest() const { return fDigest; }

   class Compressor; // gzip's or zstd's

protected:
   int_type overflow(int_type c) override;
   std::streamsize xsputn(const char* data, std::streamsize size) override;
   int sync() override;

private:
   void Hand(bool last);

   std::streambuf& fSink;
   std::vector<char> fBuffer;
   std::unique_ptr<Compressor> fCompressor;
   vexil::PlainDigester fDigester;
   vexil::PlainDigest fDigest; // when finished
   bool fFinished = false;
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
