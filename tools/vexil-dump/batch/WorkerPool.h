// Runs conversions in worker processes, a few at a time: each worker is
// this program again (`vexil-dump --all -o FOLDER`, its input on a
// descriptor rather than on its command line), so a worker that
// crashes or hangs costs only its own input, and its documents are those a
// conversion of the input alone writes.
#ifndef VEXIL_DUMP_WORKERPOOL_H
#define VEXIL_DUMP_WORKERPOOL_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "record/OutputFolder.h"

namespace vexildump {

struct WorkerJob {
   std::string input;
   std::string folder;
   std::vector<std::string> options; // given to the worker besides --all and -o
};

// The report is what the worker sent on its report descriptor.
struct WorkerOutcome : ConversionOutcome {
   bool interrupted = false; // ended because the batch was interrupted, not for its input
};

// Why the pool asked a worker to stop, if it did.
enum class WorkerStop { No, Timeout, Batch };

// What a worker's end means for its input, from its exit status (as waitpid
// gives it) and its report; its standard error only names what a crash left there.
WorkerOutcome OutcomeOf(int status, const std::string& reportText, const std::string& errorText, WorkerStop stop,
                        double timeoutSeconds);

class WorkerPool {
public:
   // timeoutSeconds 0: none.
   WorkerPool(unsigned workers, double timeoutSeconds);

   using Finished = std::function<void(std::size_t job, const WorkerOutcome&)>;
   using Tick = std::function<void()>;

   // Runs every job, at most `workers` at once, calling finished as each
   // ends and tick at least every tickInterval. SIGINT, SIGTERM and SIGHUP
   // stop it: no new job starts, the running workers are asked to stop
   // (their temporary files go with them) and waited for. Returns the signal
   // that stopped it, or 0.
   int Run(const std::vector<WorkerJob>& jobs, const Finished& finished, const Tick& tick,
           std::chrono::milliseconds tickInterval);

   // Stops starting jobs; the running ones finish.
   void StopStarting() { fStopStarting = true; }

private:
   unsigned fWorkers;
   double fTimeoutSeconds;
   bool fStopStarting = false;
};

// The path of this program, for starting it again as a worker.
std::string ThisProgram();

} // namespace vexildump

#endif
