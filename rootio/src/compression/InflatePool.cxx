/*
 * Decompresses records in the background and shares each one between a pool thread and its reader
 * through a State object. inflateAhead queues a State, work() runs it on a pool thread, and
 * PendingRecord::take collects the result or does the work itself if no thread has begun. The
 * stage, changed only under fMutex, decides which side owns a record. The ROOT functions at the
 * end start, stop and measure the one pool.
 */
#include "compression/InflatePool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>

#include "TROOT.h"
#include "compression/Compression.h"

namespace rootio {

enum class Stage { kQueued, kRunning, kDone };

// Whoever moves stage from kQueued to kRunning may touch the buffers without a lock. The others
// wait for kDone, set under the pool's mutex, before they read payload or error.
struct PendingRecord::State {
   std::vector<uint8_t> compressed;
   size_t objlen = 0;
   std::vector<uint8_t> payload;
   std::exception_ptr error;
   Stage stage = Stage::kQueued;

   void run()
   {
      try {
         decompressRecord(compressed.data(), compressed.size(), objlen, payload);
      } catch (...) {
         // An exception leaving a thread's function would end the process, so it is kept here and
         // rethrown in the reader's thread.
         error = std::current_exception();
      }
      // Swapping with an empty vector releases the memory at once, where clear() would keep the
      // capacity.
      std::vector<uint8_t>().swap(compressed);
   }
};

namespace {

using State = PendingRecord::State;

class Pool {
public:
   static Pool& instance()
   {
      // Never destroyed: threads still running at exit must not meet a dead pool.
      static Pool* pool = [] {
         auto* made = new Pool;
         pthread_atfork(nullptr, nullptr, [] { instance().forgetInheritedThreads(); });
         return made;
      }();
      return *pool;
   }

   // Does nothing while threads exist: starting 4 and then asking for 8 leaves 4 until stop() has
   // run.
   void start(unsigned threads)
   {
      std::lock_guard<std::mutex> lock(fStartStop);
      if (!fThreads.empty()) return;
      {
         std::lock_guard<std::mutex> queueLock(fMutex);
         fStopping = false;
         fSize = threads;
      }
      for (unsigned i = 0; i < threads; ++i) fThreads.emplace_back([this] { work(); });
   }

   // Records still queued stay in fQueue as kQueued, and their readers decompress them in take().
   // fStartStop is held through the joins, so start() cannot run halfway through; fMutex is
   // released first because the threads need it to finish.
   void stop()
   {
      std::lock_guard<std::mutex> lock(fStartStop);
      {
         std::lock_guard<std::mutex> queueLock(fMutex);
         fStopping = true;
         fSize = 0;
      }
      fWake.notify_all();
      for (std::thread& t : fThreads) t.join();
      fThreads.clear();
   }

   unsigned size() const { return fSize.load(std::memory_order_relaxed); }

   bool queue(const std::shared_ptr<State>& state)
   {
      {
         std::lock_guard<std::mutex> lock(fMutex);
         // Tested under the mutex that stop() holds to zero fSize, so nothing is queued once the
         // pool is off.
         if (fSize == 0) return false;
         fQueue.push_back(state);
      }
      fWake.notify_one();
      return true;
   }

   void take(State& state)
   {
      std::unique_lock<std::mutex> lock(fMutex);
      if (state.stage == Stage::kQueued) {
         // No thread has started on it: the reader does it now.
         const auto it = std::find_if(fQueue.begin(), fQueue.end(), [&](const auto& q) { return q.get() == &state; });
         // The record can be absent from the queue after a fork, whose child empties the queue but
         // leaves the stage at kQueued.
         if (it != fQueue.end()) fQueue.erase(it);
         state.stage = Stage::kRunning;
         lock.unlock();
         state.run();
         lock.lock();
         state.stage = Stage::kDone;
         return;
      }
      fDone.wait(lock, [&] { return state.stage == Stage::kDone; });
   }

private:
   // In a forked child: it has none of its parent's threads, only their
   // handles, which can be neither joined nor destroyed, so they are let go
   // unused; the locks start afresh, as a thread may have held one.
   void forgetInheritedThreads()
   {
      // Leaked on purpose: destroying a std::thread that is still joinable calls std::terminate.
      static_cast<void>(new std::vector<std::thread>(std::move(fThreads)));
      fThreads.clear();
      new (&fStartStop) std::mutex;
      new (&fMutex) std::mutex;
      new (&fWake) std::condition_variable;
      new (&fDone) std::condition_variable;
      fQueue.clear();
      fSize = 0;
      fStopping = false;
   }

   void work()
   {
      std::unique_lock<std::mutex> lock(fMutex);
      for (;;) {
         fWake.wait(lock, [&] { return fStopping || !fQueue.empty(); });
         if (fStopping) return;
         // The thread's own reference keeps the State alive if the reader drops its PendingRecord
         // meanwhile.
         const std::shared_ptr<State> state = fQueue.front();
         fQueue.pop_front();
         state->stage = Stage::kRunning;
         lock.unlock();
         state->run();
         lock.lock();
         state->stage = Stage::kDone;
         // Readers of different records wait on this one condition, so waking a single one could
         // pick the wrong reader.
         fDone.notify_all();
      }
   }

   std::mutex fStartStop;
   mutable std::mutex fMutex;
   std::condition_variable fWake;
   std::condition_variable fDone;
   std::deque<std::shared_ptr<State>> fQueue;
   std::vector<std::thread> fThreads;
   std::atomic<unsigned> fSize{0};
   bool fStopping = false;
};

// ROOT_MAX_THREADS counts only if the whole text is a number from 1 to 1024: "8" gives 8, "8x" is
// ignored. Otherwise the process's CPU affinity decides, then the hardware count, with at least 1.
unsigned usableCores()
{
   if (const char* text = std::getenv("ROOT_MAX_THREADS")) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(text, &end, 0);
      if (end != text && *end == '\0' && n > 0 && n <= 1024) return static_cast<unsigned>(n);
   }
   cpu_set_t set;
   if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
   return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

void PendingRecord::take(std::vector<uint8_t>& payload)
{
   Pool::instance().take(*fState);
   if (fState->error) std::rethrow_exception(fState->error);
   // The caller's old buffer goes into the State in exchange. When an error is rethrown above,
   // payload is left as it was.
   payload.swap(fState->payload);
}

unsigned inflateThreads() { return Pool::instance().size(); }

std::unique_ptr<PendingRecord> inflateAhead(std::vector<uint8_t> compressed, size_t objlen, std::vector<uint8_t> output)
{
   auto state = std::make_shared<State>();
   state->compressed = std::move(compressed);
   state->objlen = objlen;
   state->payload = std::move(output);
   // Both buffers have already been moved into state, so a caller that moved its bytes in no
   // longer has them when this returns null.
   if (!Pool::instance().queue(state)) return nullptr;
   return std::make_unique<PendingRecord>(std::move(state));
}

} // namespace rootio

void ROOT::EnableImplicitMT(UInt_t numthreads)
{
   rootio::Pool::instance().start(numthreads == 0 ? rootio::usableCores() : numthreads);
}

void ROOT::DisableImplicitMT() { rootio::Pool::instance().stop(); }

Bool_t ROOT::IsImplicitMTEnabled() { return rootio::Pool::instance().size() > 0; }

UInt_t ROOT::GetThreadPoolSize() { return rootio::Pool::instance().size(); }
