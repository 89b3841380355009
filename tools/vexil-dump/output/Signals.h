// Every signal vexil-dump handles, in one place.
// - A conversion interrupted by SIGINT, SIGTERM, SIGHUP or SIGPIPE removes
//   its temporary files (TemporaryFiles.h) and dies of that signal, so its
//   parent sees the usual status and no partial document is left behind.
// - A batch routes SIGCHLD and the stopping signals into a pipe its poll
//   loop watches, and at its end dies of the signal that stopped it.
#ifndef VEXIL_DUMP_SIGNALS_H
#define VEXIL_DUMP_SIGNALS_H

#include <csignal>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vexildump {

// Installs the removing handlers. A signal the process was started with
// ignored (nohup, trap '' PIPE) stays ignored. Call once, early in main.
void RemoveTemporaryFilesOnSignals();

// Holds back the four signals while it lives: a file written in place is not
// left half-copied by an interruption, which takes effect right after.
class SignalsHeldBack {
public:
   SignalsHeldBack();
   ~SignalsHeldBack();
   SignalsHeldBack(const SignalsHeldBack&) = delete;
   SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
   sigset_t fPrevious;
};

// Routes SIGCHLD, SIGINT, SIGTERM and SIGHUP into a pipe for its life, a
// byte a signal; a stopping signal ignored when the batch started stays
// ignored. SIGPIPE is ignored: a reader of the progress that goes away does
// not end the batch.
class SignalRoute {
public:
   SignalRoute();
   ~SignalRoute();
   SignalRoute(const SignalRoute&) = delete;
   SignalRoute& operator=(const SignalRoute&) = delete;
   // The end to poll and read, non-blocking.
   int Fd() const;

private:
   std::vector<std::pair<int, struct sigaction> > fSaved;
};

// A batch's worker is ended when its batch ends, even by SIGKILL: by
// SIGTERM, which removes its temporary files, unless it was started with
// SIGTERM ignored. batchPid: the batch that started it.
void DieWithTheBatch(pid_t batchPid);

// "SIGTERM", or "signal N".
std::string SignalName(int signal);

// Ends this process as the signal would have.
[[noreturn]] void EndBySignal(int signal);

} // namespace vexildump

#endif
