/*
 * Compresses a document as it is written through a stream buffer, and reads such a document back
 * whole. On the way out, the buffer gathers 1 MiB pieces, digests their plain bytes and gives each
 * to a gzip or zstd compressor, which writes to the sink beneath; without a compressor, writes go
 * straight to the sink. The writer must call Finish, since that closes the compressed stream and
 * fixes the digest. On the way in, the file is read under a size limit, its encoding is told from
 * its first bytes, and it is decoded in memory, where a stream cut short or followed by more bytes
 * is an error.
 */
#include "output/DocumentEncoding.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sched.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexildump {

namespace {

// A gzip chunk is compressed on its own, primed with the 32 KiB before it.
constexpr std::size_t kChunkSize = 1 << 20;
// Deflate refers back at most 32 KiB, so a longer primer would gain nothing.
constexpr std::size_t kWindowSize = 1 << 15;
constexpr unsigned kMaxThreads = 4;

// A number asked for is taken as it is, even above kMaxThreads. With 0, the CPUs this process may
// run on are counted, not the machine's, and held between 1 and 4: 2 allowed CPUs give 2 threads,
// 64 give 4. When the affinity cannot be read, one thread is used.
unsigned ThreadsFor(unsigned asked)
{
   if (asked) return asked;
   cpu_set_t cpus;
   const unsigned cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
   return std::clamp(cores, 1u, kMaxThreads);
}

} // namespace

std::string EncodingName(Encoding encoding)
{
   switch (encoding) {
   case Encoding::kGzip: return "gzip";
   case Encoding::kZstd: return "zstd";
   default: return "identity";
   }
}

std::string EncodingSuffix(Encoding encoding)
{
   switch (encoding) {
   case Encoding::kGzip: return ".gz";
   case Encoding::kZstd: return ".zst";
   default: return "";
   }
}

// Fast levels: compressing keeps up with the dumps, which write hundreds of MB/s.
int DefaultLevel(Encoding encoding) { return encoding == Encoding::kZstd ? 3 : 1; }
// Level 0 is no choice here: the EncodingBuffer constructor takes it for "use the default".
int MinLevel(Encoding) { return 1; }
int MaxLevel(Encoding encoding) { return encoding == Encoding::kZstd ? ZSTD_maxCLevel() : 9; }

// What turns the plain bytes into the compressed stream, piece by piece.
class EncodingBuffer::Compressor {
public:
   virtual ~Compressor() = default;
   // Takes a piece of the document; the last one closes the stream.
   virtual void Take(std::vector<char>& piece, bool last, std::streambuf& sink) = 0;
   // Empty while all went well.
   virtual std::string Error() const = 0;
};

namespace {

bool Send(std::streambuf& sink, const void* data, std::size_t size)
{
   return sink.sputn(static_cast<const char*>(data), static_cast<std::streamsize>(size)) ==
          static_cast<std::streamsize>(size);
}

// One gzip member made of chunks compressed at once by a few threads: each
// chunk is raw deflate primed with the window before it and ended by a sync
// flush (the last one by the final block), so the chunks, one after the
// other, are one deflate stream.
class GzipCompressor : public EncodingBuffer::Compressor {
public:
   // The threads start in the constructor's body, when all members exist, though fThreads is
   // declared before the mutex and the conditions that Work waits on.
   GzipCompressor(int level, unsigned threads) : fLevel(level)
   {
      for (unsigned i = 0; i < threads; ++i) fThreads.emplace_back([this] { Work(); });
   }
   ~GzipCompressor() override
   {
      {
         // Set under the lock, so a worker that has just found nothing to do cannot miss the
         // change before it sleeps. Workers still empty the queue before they end.
         std::lock_guard<std::mutex> lock(fMutex);
         fStopping = true;
      }
      fWake.notify_all();
      for (std::thread& thread : fThreads) thread.join();
   }

   // Runs on the writer's thread: queues the piece for the workers, then sends whatever finished
   // chunks are next in order. The last piece may be empty, as when a document is exactly 1 MiB
   // long; it still yields the final block that ends the deflate stream.
   void Take(std::vector<char>& piece, bool last, std::streambuf& sink) override
   {
      if (!fHeaderSent) {
         // No name, no time stamp (the same document gives the same bytes), Unix.
         static const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
         Send(sink, header, sizeof header);
         fHeaderSent = true;
      }
      auto chunk = std::make_shared<Chunk>();
      // The chunk needs the bytes before it, so it copies the window before this piece goes into
      // it; and the piece must go into the window before the swap below empties it.
      chunk->window = fWindow;
      chunk->last = last;
      if (piece.size() >= kWindowSize)
         fWindow.assign(piece.end() - kWindowSize, piece.end());
      else {
         // A piece shorter than the window keeps part of the older bytes: after a full window, a
         // piece of 10 KiB leaves the last 22 KiB of the old window followed by the 10 KiB.
         fWindow.insert(fWindow.end(), piece.begin(), piece.end());
         if (fWindow.size() > kWindowSize) fWindow.erase(fWindow.begin(), fWindow.end() - kWindowSize);
      }
      chunk->plain.swap(piece);
      {
         // The same chunk goes into both queues: a worker takes it from fQueue in any order of
         // finishing, while fInOrder keeps the document's order for sending.
         std::lock_guard<std::mutex> lock(fMutex);
         fQueue.push_back(chunk);
         fInOrder.push_back(chunk);
      }
      fWake.notify_one();
      // Keep a few chunks in flight; wait for all at the end.
      while (!fInOrder.empty() && (last || fInOrder.size() > 2 * fThreads.size() || Done(*fInOrder.front())))
         SendOldest(sink);
      if (last) {
         // The gzip trailer is the CRC and then the length, each as four bytes with the lowest
         // first. The length is kept modulo 2^32, as the format has it: 5 GiB is written as 1 GiB,
         // and 0x00100005 as 05 00 10 00.
         unsigned char trailer[8];
         for (int i = 0; i < 4; ++i) trailer[i] = static_cast<unsigned char>(fCrc >> (8 * i));
         for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<unsigned char>(fLength >> (8 * i));
         Send(sink, trailer, sizeof trailer);
      }
   }

   std::string Error() const override { return fError; }

private:
   // Owned jointly by the queues and the worker on it. The worker fills compressed, crc and error
   // without the lock, and the sender reads them only after seeing done under the lock, which
   // makes those writes visible to it.
   struct Chunk {
      std::vector<char> window, plain, compressed;
      bool last = false;
      bool done = false;
      uLong crc = 0;
      std::string error;
   };

   bool Done(const Chunk& chunk)
   {
      std::lock_guard<std::mutex> lock(fMutex);
      return chunk.done;
   }

   // Waits for the front chunk even if later ones are ready, since the deflate pieces join up only
   // in the document's order. After a first error nothing more is sent, but the chunks are still
   // taken off, so that the loop in Take ends.
   void SendOldest(std::streambuf& sink)
   {
      std::shared_ptr<Chunk> chunk = fInOrder.front();
      {
         std::unique_lock<std::mutex> lock(fMutex);
         fFinished.wait(lock, [&] { return chunk->done; });
      }
      fInOrder.pop_front();
      if (!chunk->error.empty() && fError.empty()) fError = chunk->error;
      // Joins the CRC of all before with this chunk's own, knowing only the chunk's length, so the
      // workers can each compute theirs without waiting for one another.
      fCrc = crc32_combine(fCrc, chunk->crc, static_cast<z_off_t>(chunk->plain.size()));
      fLength += chunk->plain.size();
      if (fError.empty()) Send(sink, chunk->compressed.data(), chunk->compressed.size());
   }

   void Work()
   {
      for (;;) {
         std::shared_ptr<Chunk> chunk;
         {
            std::unique_lock<std::mutex> lock(fMutex);
            fWake.wait(lock, [&] { return fStopping || !fQueue.empty(); });
            // Awake with an empty queue means stopping; with chunks left, they are compressed
            // first.
            if (fQueue.empty()) return;
            chunk = fQueue.front();
            fQueue.pop_front();
         }
         // Done outside the lock, or the threads would compress one at a time.
         Compress(*chunk);
         {
            std::lock_guard<std::mutex> lock(fMutex);
            chunk->done = true;
         }
         fFinished.notify_all();
      }
   }

   void Compress(Chunk& chunk) const
   {
      const auto* plain = reinterpret_cast<const Bytef*>(chunk.plain.data());
      chunk.crc = crc32(0, plain, static_cast<uInt>(chunk.plain.size()));
      z_stream stream{};
      // Negative window bits ask for raw deflate, without a header or trailer of its own: Take
      // writes one header and one trailer around all the chunks.
      if (deflateInit2(&stream, fLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
         chunk.error = "zlib cannot start deflating";
         return;
      }
      if (!chunk.window.empty())
         deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(chunk.window.data()),
                              static_cast<uInt>(chunk.window.size()));
      // A sync flush adds a few bytes to the bound of the compressed size.
      chunk.compressed.resize(deflateBound(&stream, static_cast<uLong>(chunk.plain.size())) + 16);
      stream.next_in = const_cast<Bytef*>(plain);
      stream.avail_in = static_cast<uInt>(chunk.plain.size());
      stream.next_out = reinterpret_cast<Bytef*>(chunk.compressed.data());
      stream.avail_out = static_cast<uInt>(chunk.compressed.size());
      // One call must do it all, as the buffer holds the whole bound. A sync flush ends on a byte
      // boundary without a final block, so the next chunk's bytes can follow directly; only the
      // last chunk sets the final block, where a decoder stops.
      const int result = deflate(&stream, chunk.last ? Z_FINISH : Z_SYNC_FLUSH);
      if (result != (chunk.last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
         chunk.error = "zlib cannot deflate the document";
      chunk.compressed.resize(chunk.compressed.size() - stream.avail_out);
      deflateEnd(&stream);
   }

   const int fLevel;
   std::vector<std::thread> fThreads;
   std::mutex fMutex;
   std::condition_variable fWake, fFinished;
   // fMutex guards fQueue, fStopping and each chunk's done. fInOrder is read and emptied by the
   // writer's thread alone, so Take and SendOldest look at it without the lock.
   std::deque<std::shared_ptr<Chunk> > fQueue, fInOrder;
   bool fStopping = false;
   bool fHeaderSent = false;
   std::vector<char> fWindow;
   // The CRC of no bytes, so combining the first chunk's with it gives that chunk's own.
   uLong fCrc = crc32(0, nullptr, 0);
   std::uint64_t fLength = 0;
   std::string fError;
};

// One zstd frame with its content checksum; libzstd's own threads compress.
class ZstdCompressor : public EncodingBuffer::Compressor {
public:
   ZstdCompressor(int level, unsigned threads) : fContext(ZSTD_createCCtx()), fOut(ZSTD_CStreamOutSize())
   {
      // Without a context every Take returns at once on fError, and Finish reports it; freeing a
      // null context does nothing.
      if (!fContext) {
         fError = "zstd cannot start compressing";
         return;
      }
      ZSTD_CCtx_setParameter(fContext, ZSTD_c_compressionLevel, level);
      ZSTD_CCtx_setParameter(fContext, ZSTD_c_checksumFlag, 1);
      // A libzstd built without threads refuses workers and compresses on this one.
      if (threads > 1) ZSTD_CCtx_setParameter(fContext, ZSTD_c_nbWorkers, static_cast<int>(threads));
      // Memory that does not grow with the document or the level: a window
      // of 1 MiB and jobs of 1 MiB for the workers.
      ZSTD_CCtx_setParameter(fContext, ZSTD_c_windowLog, 20);
      if (threads > 1) ZSTD_CCtx_setParameter(fContext, ZSTD_c_jobSize, 1 << 20);
   }
   ~ZstdCompressor() override { ZSTD_freeCCtx(fContext); }

   void Take(std::vector<char>& piece, bool last, std::streambuf& sink) override
   {
      if (!fError.empty()) return;
      ZSTD_inBuffer in{piece.data(), piece.size(), 0};
      const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
      for (;;) {
         ZSTD_outBuffer out{fOut.data(), fOut.size(), 0};
         const std::size_t left = ZSTD_compressStream2(fContext, &out, &in, mode);
         if (ZSTD_isError(left)) {
            fError = std::string("zstd: ") + ZSTD_getErrorName(left);
            return;
         }
         Send(sink, fOut.data(), out.pos);
         // The two modes end differently: a middle piece is done when its input is consumed,
         // though zstd may still hold output back; the last one only when zstd says that nothing
         // is left to flush, which can take several rounds of fOut.
         if (last ? left == 0 : in.pos == in.size) break;
      }
      piece.clear();
   }

   std::string Error() const override { return fError; }

private:
   ZSTD_CCtx* fContext;
   std::vector<char> fOut;
   std::string fError;
};

} // namespace

EncodingBuffer::EncodingBuffer(std::streambuf& sink, const EncodingChoice& choice) : fSink(sink)
{
   const int level = choice.level ? choice.level : DefaultLevel(choice.encoding);
   if (choice.encoding == Encoding::kGzip)
      fCompressor = std::make_unique<GzipCompressor>(level, ThreadsFor(choice.threads));
   if (choice.encoding == Encoding::kZstd)
      fCompressor = std::make_unique<ZstdCompressor>(level, ThreadsFor(choice.threads));
   // A plain document passes straight through, each write and flush as the dump makes it.
   if (fCompressor) {
      // Only a compressing buffer has a put area. Without one, each character written reaches
      // overflow and each block xsputn, which is where the plain case digests and forwards them.
      fBuffer.resize(kChunkSize);
      setp(fBuffer.data(), fBuffer.data() + fBuffer.size());
   }
}

// Hands over nothing: bytes still in the buffer are written by Finish, not here.
EncodingBuffer::~EncodingBuffer() = default;

void EncodingBuffer::Hand(bool last)
{
   if (!fCompressor) return;
   const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
   fDigester.Update(pbase(), pending);
   // A copy, because the gzip compressor keeps the piece for its workers while this buffer is
   // already being filled again.
   std::vector<char> piece(fBuffer.begin(), fBuffer.begin() + static_cast<std::ptrdiff_t>(pending));
   fCompressor->Take(piece, last, fSink);
   setp(fBuffer.data(), fBuffer.data() + fBuffer.size());
}

// A flush leaves the pending bytes in place when compressing: handing them over would make small
// chunks of a document that flushes often. They go out when the buffer is full or at Finish.
int EncodingBuffer::sync() { return fCompressor ? 0 : fSink.pubsync(); }

EncodingBuffer::int_type EncodingBuffer::overflow(int_type c)
{
   if (fFinished) return traits_type::eof();
   if (!fCompressor) {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      const char byte = traits_type::to_char_type(c);
      fDigester.Update(&byte, 1);
      return fSink.sputc(byte);
   }
   Hand(false);
   if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
   }
   return traits_type::not_eof(c);
}

std::streamsize EncodingBuffer::xsputn(const char* data, std::streamsize size)
{
   if (fFinished) return 0;
   if (!fCompressor) {
      fDigester.Update(data, static_cast<std::size_t>(size));
      return fSink.sputn(data, size);
   }
   std::streamsize left = size;
   // If single characters have just filled the buffer, room is 0: the first round copies nothing,
   // hands the full buffer over, and the next goes on with an empty one.
   while (left > 0) {
      const std::streamsize room = epptr() - pptr();
      const std::streamsize taken = std::min(room, left);
      std::memcpy(pptr(), data, static_cast<std::size_t>(taken));
      pbump(static_cast<int>(taken));
      data += taken;
      left -= taken;
      if (pptr() == epptr()) Hand(false);
   }
   return size;
}

// The digest is of the plain bytes, the same for any encoding. Afterwards overflow and xsputn
// refuse more, and a second call does nothing.
bool EncodingBuffer::Finish(std::string& error)
{
   if (fFinished) return true;
   Hand(true);
   fFinished = true;
   fDigest = fDigester.Digest();
   if (fCompressor && !fCompressor->Error().empty()) {
      error = fCompressor->Error();
      return false;
   }
   return true;
}

namespace {

bool Inflate(const std::string& file, std::string& plain, std::string& error, std::size_t maxPlainBytes)
{
   z_stream stream{};
   // 15 is the largest window, and the added 16 accepts a gzip wrapper only.
   if (inflateInit2(&stream, 16 + 15) != Z_OK) {
      error = "zlib cannot start inflating";
      return false;
   }
   stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
   stream.avail_in = static_cast<uInt>(file.size());
   std::vector<char> out(kChunkSize);
   int result = Z_OK;
   while (result == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      result = inflate(&stream, Z_NO_FLUSH);
      plain.append(out.data(), out.size() - stream.avail_out);
      // Tested after each piece, so a small file that expands enormously is given up early: with a
      // limit of 10 MiB, at most 11 MiB are ever held.
      if (plain.size() > maxPlainBytes) {
         inflateEnd(&stream);
         error = "larger than " + SizeText(maxPlainBytes) + " once decompressed";
         return false;
      }
   }
   const std::size_t left = stream.avail_in;
   const char* message = stream.msg;
   inflateEnd(&stream);
   if (result == Z_STREAM_END && left == 0) return true;
   if (result == Z_STREAM_END)
      error = "the gzip member ends " + std::to_string(left) +
              " bytes before the file does (browsers stop at the end of the first member)";
   else if (result == Z_BUF_ERROR || result == Z_OK)
      error = "the gzip stream is cut short after " + std::to_string(plain.size()) + " bytes of the document";
   else
      error =
         std::string("the gzip stream is damaged: ") + (message ? message : "zlib error " + std::to_string(result));
   return false;
}

bool Unzstd(const std::string& file, std::string& plain, std::string& error, std::size_t maxPlainBytes)
{
   ZSTD_DCtx* context = ZSTD_createDCtx();
   if (!context) {
      error = "zstd cannot start decompressing";
      return false;
   }
   ZSTD_inBuffer in{file.data(), file.size(), 0};
   std::vector<char> out(ZSTD_DStreamOutSize());
   // Any value but 0 starts the loop; zstd returns 0 once the frame is decoded and wholly flushed.
   std::size_t left = 1;
   while (in.pos < in.size && left != 0) {
      ZSTD_outBuffer chunk{out.data(), out.size(), 0};
      left = ZSTD_decompressStream(context, &chunk, &in);
      if (ZSTD_isError(left)) {
         ZSTD_freeDCtx(context);
         error = std::string("the zstd frame is damaged: ") + ZSTD_getErrorName(left);
         return false;
      }
      plain.append(out.data(), chunk.pos);
      if (plain.size() > maxPlainBytes) {
         ZSTD_freeDCtx(context);
         error = "larger than " + SizeText(maxPlainBytes) + " once decompressed";
         return false;
      }
   }
   // What is decoded but still held inside the context.
   while (left != 0) {
      ZSTD_outBuffer chunk{out.data(), out.size(), 0};
      left = ZSTD_decompressStream(context, &chunk, &in);
      // With no input left, a call that gives no bytes cannot get further: the frame lacks its
      // end, and the check below says so.
      if (ZSTD_isError(left) || chunk.pos == 0) break;
      plain.append(out.data(), chunk.pos);
   }
   ZSTD_freeDCtx(context);
   if (ZSTD_isError(left) || left != 0) {
      error = "the zstd frame is cut short after " + std::to_string(plain.size()) + " bytes of the document";
      return false;
   }
   if (in.pos < in.size) {
      error = "the zstd frame ends " + std::to_string(in.size - in.pos) + " bytes before the file does";
      return false;
   }
   return true;
}

} // namespace

// A larger unit is used only when it divides the size exactly, so no digit is lost: 1 GiB is "1
// GiB", 1.5 GiB is "1536 MiB", 1000 is "1000 bytes". The size tests keep 0, which any unit
// divides, at "0 bytes".
std::string SizeText(std::uintmax_t bytes)
{
   if (bytes >= (1u << 30) && bytes % (1u << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
   if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
   return std::to_string(bytes) + " bytes";
}

namespace {

// A regular file's bytes, at most maxBytes of them; opened without waiting
// for a FIFO's writer, which is refused as a device is.
bool ReadRegularFile(const std::string& path, std::string& bytes, std::size_t maxBytes, std::string& error)
{
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0) {
      error = std::string("cannot read it: ") + std::strerror(errno);
      return false;
   }
   struct stat status {};
   // Asked of the open descriptor, not of the path, so the answer is about the very file that is
   // read.
   bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
   if (!ok) error = "is not a regular file: not read";
   if (ok && static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
      error = "is larger than " + SizeText(maxBytes) + ": not read";
      ok = false;
   }
   if (ok) bytes.reserve(static_cast<std::size_t>(status.st_size)); // held once, not grown by doubling
   std::vector<char> chunk(kChunkSize);
   for (ssize_t got = 1; ok && got != 0;) {
      got = read(fd, chunk.data(), chunk.size());
      // An interrupted read is tried again: got is -1 and ok still true, so the loop goes on.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = std::string("cannot read it: ") + std::strerror(errno);
      ok = got >= 0;
      if (got > 0) bytes.append(chunk.data(), static_cast<std::size_t>(got));
      if (ok && bytes.size() > maxBytes) { // grown since it was opened
         error = "is larger than " + SizeText(maxBytes) + ": not read";
         ok = false;
      }
   }
   close(fd);
   return ok;
}

} // namespace

// The limit holds for the file's own bytes and is passed on to the decoders. If reading fails,
// plain and encoding stay as they were; if decoding fails, plain may hold the part decoded so far.
bool ReadDocumentFile(const std::string& path, std::string& plain, Encoding& encoding, std::string& error,
                      std::size_t maxPlainBytes)
{
   std::string file;
   if (!ReadRegularFile(path, file, maxPlainBytes, error)) return false;
   plain.clear();
   // The name's suffix plays no part. Bytes are compared as unsigned, since 0x8b in a signed char
   // is -117 and would never match. A file shorter than the magic, even an empty one, does not
   // match and counts as plain.
   const auto starts = [&](std::initializer_list<unsigned char> magic) {
      return file.size() >= magic.size() &&
             std::equal(magic.begin(), magic.end(), file.begin(),
                        [](unsigned char m, char c) { return m == static_cast<unsigned char>(c); });
   };
   if (starts({0x1f, 0x8b})) {
      encoding = Encoding::kGzip;
      return Inflate(file, plain, error, maxPlainBytes);
   }
   if (starts({0x28, 0xb5, 0x2f, 0xfd})) {
      encoding = Encoding::kZstd;
      return Unzstd(file, plain, error, maxPlainBytes);
   }
   encoding = Encoding::kIdentity;
   plain.swap(file);
   return true;
}

} // namespace vexildump
