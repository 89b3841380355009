// Decompressing records ahead of their reader, on the pool of threads that
// ROOT::EnableImplicitMT starts. The reader hands over a record's compressed
// bytes and later takes its payload: if no thread has started on it by
// then, the reader decompresses it itself, so a record is never waited for
// longer than its own decompression takes, and the pool may stop at any time.
#ifndef ROOTIO_COMPRESSION_INFLATEPOOL_H
#define ROOTIO_COMPRESSION_INFLATEPOOL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rootio {

class PendingRecord {
public:
   // The decompressed bytes, exactly as decompressRecord gives them (and its
   // FormatError when the record is damaged); waits while a thread works on it.
   void take(std::vector<uint8_t>& payload);

   struct State;
   explicit PendingRecord(std::shared_ptr<State> state) : fState(std::move(state)) {}

private:
   std::shared_ptr<State> fState;
};

// The pool's threads, 0 when implicit multi-threading is off.
unsigned inflateThreads();

// Queues the record's decompression into output (its memory allocated by
// the caller, so that a thread's own heap does not keep what the reader
// frees); records are started in the order they were queued, the order
// their reader will need them. Null when implicit multi-threading is off.
std::unique_ptr<PendingRecord> inflateAhead(std::vector<uint8_t> compressed, size_t objlen,
                                            std::vector<uint8_t> output);

} // namespace rootio

#endif
