// The digests an event's record keeps of its documents: the size and XXH3-64
// of a document's own bytes, and the SHA-256 of a file as it lies on disk.
#ifndef VEXIL_DIGESTS_H
#define VEXIL_DIGESTS_H

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

namespace vexil {

// An XXH3-64 hash as the records write it: 16 lower-case hexadecimal digits.
std::string Xxh3Hex(std::uint64_t hash);

// The size and XXH3-64 of a document's own bytes, before any compression.
struct PlainDigest {
   std::uint64_t bytes = 0;
   std::uint64_t xxh3 = 0;
   std::string Hex() const; // 16 lower-case hexadecimal digits
};

// Digests bytes given piece by piece into a PlainDigest.
class PlainDigester {
public:
   PlainDigester();
   ~PlainDigester();
   PlainDigester(const PlainDigester&) = delete;
   PlainDigester& operator=(const PlainDigester&) = delete;

   void Update(const char* data, std::size_t size);
   // The digest of every byte given so far.
   PlainDigest Digest() const;

private:
   struct State;
   std::unique_ptr<State> fState;
   std::uint64_t fBytes = 0;
};

// A stream buffer that passes every byte on to sink as it is and digests
// the bytes sink took: a plain document's PlainDigest.
class PlainDigestBuffer : public std::streambuf {
public:
   explicit PlainDigestBuffer(std::streambuf& sink) : fSink(sink) {}
   PlainDigest Digest() const { return fDigester.Digest(); }

protected:
   int_type overflow(int_type c) override;
   std::streamsize xsputn(const char* data, std::streamsize size) override;
   int sync() override { return fSink.pubsync(); }

private:
   std::streambuf& fSink;
   PlainDigester fDigester;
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

} // namespace vexil

#endif
