#include "output/TemporaryFiles.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace vexildump {

namespace {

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

} // namespace

void RemoveRegisteredTemporaryFiles()
{
   for (Slot& slot : gSlots) {
      int ready = kReady;
      if (slot.state.compare_exchange_strong(ready, kRemoving)) unlink(slot.path);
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
      fSlot = i;
      fPath = path;
      return true;
   }
   return false;
}

void RegisteredTemporaryFile::Forget()
{
   if (fSlot >= 0) {
      int ready = kReady;
      // A slot a handler has taken stays taken: the process is ending.
      gSlots[fSlot].state.compare_exchange_strong(ready, kFree);
   }
   fSlot = -1;
   fPath.clear();
}

void RegisteredTemporaryFile::Remove()
{
   if (!fPath.empty()) unlink(fPath.c_str());
   Forget();
}

} // namespace vexildump
