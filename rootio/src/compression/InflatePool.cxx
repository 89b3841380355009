#include "compression/InflatePool.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>

#include "TROOT.h"
#include "compression/Compression.h"

namespace rootio {

enum class Stage { kQueued, kRunning, kDone };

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
         error = std::current_exception();
      }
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
      static Pool* pool = new Pool;
      return *pool;
   }

   void start(unsigned threads)
   {
      std::lock_guard<std::mutex> lock(fStartStop);
      if (!fThreads.empty() && fOwner == getpid()) return;
      forgetInheritedThreads();
      {
         std::lock_guard<std::mutex> queueLock(fMutex);
         fStopping = false;
         fOwner = getpid();
         fSize = threads;
      }
      for (unsigned i = 0; i < threads; ++i) fThreads.emplace_back([this] { work(); });
   }

   void stop()
   {
      std::lock_guard<std::mutex> lock(fStartStop);
      if (fOwner != getpid()) {
         forgetInheritedThreads();
         return;
      }
      {
         std::lock_guard<std::mutex> queueLock(fMutex);
         fStopping = true;
         fSize = 0;
      }
      fWake.notify_all();
      for (std::thread& t : fThreads) t.join();
      fThreads.clear();
   }

   unsigned size() const
   {
      std::lock_guard<std::mutex> lock(fMutex);
      return fOwner == getpid() ? fSize : 0;
   }

   bool queue(const std::shared_ptr<State>& state, int64_t neededAt)
   {
      {
         std::lock_guard<std::mutex> lock(fMutex);
         if (fSize == 0 || fOwner != getpid()) return false;
         fQueue.emplace(neededAt, state);
      }
      fWake.notify_one();
      return true;
   }

   void take(State& state)
   {
      std::unique_lock<std::mutex> lock(fMutex);
      if (state.stage == Stage::kQueued) {
         // No thread has started on it: the reader does it now.
         for (auto it = fQueue.begin(); it != fQueue.end(); ++it)
            if (it->second.get() == &state) {
               fQueue.erase(it);
               break;
            }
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
   // A forked process has none of its parent's threads, only their handles,
   // which can be neither joined nor destroyed: they are let go unused.
   void forgetInheritedThreads()
   {
      if (fThreads.empty()) return;
      static_cast<void>(new std::vector<std::thread>(std::move(fThreads)));
      fThreads.clear();
      std::lock_guard<std::mutex> queueLock(fMutex);
      fQueue.clear();
      fSize = 0;
   }

   void work()
   {
      std::unique_lock<std::mutex> lock(fMutex);
      for (;;) {
         fWake.wait(lock, [&] { return fStopping || !fQueue.empty(); });
         if (fStopping) return;
         const std::shared_ptr<State> state = fQueue.begin()->second;
         fQueue.erase(fQueue.begin());
         state->stage = Stage::kRunning;
         lock.unlock();
         state->run();
         lock.lock();
         state->stage = Stage::kDone;
         fDone.notify_all();
      }
   }

   std::mutex fStartStop;
   mutable std::mutex fMutex;
   std::condition_variable fWake;
   std::condition_variable fDone;
   std::multimap<int64_t, std::shared_ptr<State>> fQueue;
   std::vector<std::thread> fThreads;
   unsigned fSize = 0;
   bool fStopping = false;
   pid_t fOwner = 0;
};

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
   payload.swap(fState->payload);
}

unsigned inflateThreads() { return Pool::instance().size(); }

std::unique_ptr<PendingRecord> inflateAhead(std::vector<uint8_t> compressed, size_t objlen, int64_t neededAt)
{
   auto state = std::make_shared<State>();
   state->compressed = std::move(compressed);
   state->objlen = objlen;
   if (!Pool::instance().queue(state, neededAt)) return nullptr;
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
