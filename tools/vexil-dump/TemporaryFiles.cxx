#include "TemporaryFiles.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace vexildump {

namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A slot's name is written only while the slot is claimed and read by a
// handler only after it has moved the slot from ready to removing, so a
// handler never reads a name being written, on any thread.
enum SlotState : int { kFree, kClaimed, kReady, kRemoving };
struct Slot {
   std::atomic<int> state{kFree};
   char path[PATH_MAX];
};
constexpr int kSlots = 64;
Slot gSlots[kSlots];

sigset_t HandledSet()
{
   sigset_t set;
   sigemptyset(&set);
   for (int signal : kHandledSignals) sigaddset(&set, signal);
   return set;
}

extern "C" void RemoveTemporaryFilesAndDie(int signal)
{
   for (Slot& slot : gSlots) {
      int ready = kReady;
      if (slot.state.compare_exchange_strong(ready, kRemoving)) unlink(slot.path);
   }
   // The default action, with the same signal: it is blocked while this
   // handler runs, so it strikes as soon as the handler returns.
   std::signal(signal, SIG_DFL);
   raise(signal);
}

} // namespace

void RemoveTemporaryFilesOnSignals()
{
   struct sigaction action {};
   action.sa_handler = RemoveTemporaryFilesAndDie;
   action.sa_mask = HandledSet();
   for (int signal : kHandledSignals) {
      struct sigaction previous {};
      if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
      sigaction(signal, &action, nullptr);
   }
}

bool RegisteredTemporaryFile::Register(const std::string& path)
{
   Remove();
   if (path.size() >= PATH_MAX) return false;
   for (int i = 0; i < kSlots; ++i) {
      int free = kFree;
      if (!gSlots[i].state.compare_exchange_strong(free, kClaimed)) continue;
      std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
      gSlots[i].state.store(kReady);
      slot_ = i;
      path_ = path;
      return true;
   }
   return false;
}

void RegisteredTemporaryFile::Forget()
{
   if (slot_ >= 0) {
      int ready = kReady;
      // A slot a handler has taken stays taken: the process is ending.
      gSlots[slot_].state.compare_exchange_strong(ready, kFree);
   }
   slot_ = -1;
   path_.clear();
}

void RegisteredTemporaryFile::Remove()
{
   if (!path_.empty()) unlink(path_.c_str());
   Forget();
}

SignalsHeldBack::SignalsHeldBack()
{
   const sigset_t set = HandledSet();
   pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeldBack::~SignalsHeldBack()
{
   pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

} // namespace vexildump
