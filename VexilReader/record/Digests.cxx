/*
 * Digests bytes while they pass to another stream buffer, in two ways. Both filters write to their
 * sink first and digest only what it accepted, so a digest describes what the sink took even when
 * a write falls short. The XXH3 digest is updated on the writing thread and can be read at any
 * point. The SHA-256 collects bytes in chunks for a second thread, which is joined when the text
 * is asked for or the buffer is destroyed; asking for it is the last step, after all writing.
 */
#include "Digests.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <xxhash.h>

namespace vexil {

std::string Xxh3Hex(std::uint64_t hash)
{
   // Sixteen digits and the terminating NUL; leading zeros are kept, so 255 gives
   // 00000000000000ff.
   char text[17];
   std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
   return text;
}

std::string PlainDigest::Hex() const { return Xxh3Hex(xxh3); }

struct PlainDigester::State {
   XXH3_state_t* state = XXH3_createState();
   ~State() { XXH3_freeState(state); }
};

PlainDigester::PlainDigester() : fState(std::make_unique<State>())
{
   if (!fState->state) throw std::bad_alloc();
   XXH3_64bits_reset(fState->state);
}

// Defaulted here, where State is complete, because unique_ptr cannot delete an incomplete type.
PlainDigester::~PlainDigester() = default;

void PlainDigester::Update(const char* data, std::size_t size)
{
   XXH3_64bits_update(fState->state, data, size);
   fBytes += size;
}

PlainDigest PlainDigester::Digest() const { return {fBytes, XXH3_64bits_digest(fState->state)}; }

PlainDigestBuffer::int_type PlainDigestBuffer::overflow(int_type c)
{
   // An eof argument carries no byte: not_eof reports success, and neither sink nor digest is
   // touched.
   if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
   const char byte = traits_type::to_char_type(c);
   const int_type taken = fSink.sputc(byte);
   if (!traits_type::eq_int_type(taken, traits_type::eof())) fDigester.Update(&byte, 1);
   return taken;
}

std::streamsize PlainDigestBuffer::xsputn(const char* data, std::streamsize size)
{
   const std::streamsize taken = fSink.sputn(data, size);
   if (taken > 0) fDigester.Update(data, static_cast<std::size_t>(taken));
   return taken;
}

struct Sha256Buffer::Context {
   static constexpr std::size_t kChunk = 1 << 20;
   static constexpr std::size_t kMostQueued = 4; // the writer waits beyond this

   EVP_MD_CTX* context = EVP_MD_CTX_new();
   std::vector<char> filling;
   std::mutex mutex;
   std::condition_variable changed;
   std::deque<std::vector<char> > queued;
   bool ending = false;
   std::thread hasher;

   ~Context()
   {
      Finish();
      EVP_MD_CTX_free(context);
   }

   void Take(const char* data, std::size_t size)
   {
      while (size > 0) {
         // With 1048570 bytes collected and 10 arriving, 6 complete the chunk, which is handed
         // over, and the other 4 begin the next.
         const std::size_t taken = std::min(size, kChunk - filling.size());
         filling.insert(filling.end(), data, data + taken);
         data += taken;
         size -= taken;
         if (filling.size() == kChunk) Hand();
      }
   }

   // The full chunk to the hashing thread, started with the first.
   void Hand()
   {
      if (!hasher.joinable()) hasher = std::thread([this] { Hash(); });
      std::unique_lock<std::mutex> lock(mutex);
      // Blocks the writer while four chunks wait, which bounds the memory when hashing is slower
      // than writing.
      changed.wait(lock, [this] { return queued.size() < kMostQueued; });
      queued.push_back(std::move(filling));
      filling = std::vector<char>();
      filling.reserve(kChunk);
      changed.notify_all();
   }

   void Hash()
   {
      for (;;) {
         std::vector<char> chunk;
         {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !queued.empty() || ending; });
            // Ending alone does not stop the loop: chunks still queued are hashed first.
            if (queued.empty()) return;
            chunk = std::move(queued.front());
            queued.pop_front();
            changed.notify_all();
         }
         // Outside the lock, so the writer can queue meanwhile. While this thread runs, nothing
         // else uses the context.
         EVP_DigestUpdate(context, chunk.data(), chunk.size());
      }
   }

   // Hashes what is queued and what is left, in order.
   void Finish()
   {
      if (hasher.joinable()) {
         {
            // Set under the mutex, or the hasher could test the flag, miss the notification and
            // wait forever.
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
         }
         changed.notify_all();
         hasher.join();
      }
      // The remainder must follow the join, since the hash depends on byte order. Input shorter
      // than one chunk is hashed entirely here, without a thread.
      EVP_DigestUpdate(context, filling.data(), filling.size());
      filling.clear();
   }
};

Sha256Buffer::Sha256Buffer(std::streambuf& sink) : fSink(sink), fContext(std::make_unique<Context>())
{
   if (!fContext->context || EVP_DigestInit_ex(fContext->context, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("OpenSSL cannot make a SHA-256 digest");
   fContext->filling.reserve(Context::kChunk);
}

Sha256Buffer::~Sha256Buffer() = default;

Sha256Buffer::int_type Sha256Buffer::overflow(int_type c)
{
   if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
   const char byte = traits_type::to_char_type(c);
   const int_type taken = fSink.sputc(byte);
   if (!traits_type::eq_int_type(taken, traits_type::eof())) fContext->Take(&byte, 1);
   return taken;
}

std::streamsize Sha256Buffer::xsputn(const char* data, std::streamsize size)
{
   const std::streamsize taken = fSink.sputn(data, size);
   if (taken > 0) fContext->Take(data, static_cast<std::size_t>(taken));
   return taken;
}

std::string Sha256Buffer::Hex()
{
   // The context can be finalized only once, so later calls return the kept text.
   if (fHex.empty()) {
      fContext->Finish();
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_DigestFinal_ex(fContext->context, digest, &length);
      static const char digits[] = "0123456789abcdef";
      for (unsigned int i = 0; i < length; ++i) {
         fHex += digits[digest[i] >> 4];
         fHex += digits[digest[i] & 15];
      }
   }
   return fHex;
}

} // namespace vexil
