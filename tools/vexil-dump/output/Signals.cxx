/*
 * Sets up two ways of taking signals: a handler that removes the registered temporary files and
 * lets the process die, and a SignalRoute that turns signals into bytes in a pipe. The pipe is
 * global because a handler receives nothing but the signal number, so one SignalRoute may live at
 * a time. SignalsHeldBack and the first handler's mask share one set of stopping signals.
 */
#include "output/Signals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "output/TemporaryFiles.h"

namespace vexildump {

namespace {

constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kRouted[] = {SIGCHLD, SIGINT, SIGTERM, SIGHUP};

// Signals reach a batch's poll loop through this pipe.
int gRoutePipe[2] = {-1, -1};

sigset_t StoppingSet()
{
   sigset_t set;
   sigemptyset(&set);
   for (int signal : kStoppingSignals) sigaddset(&set, signal);
   return set;
}

extern "C" void RemoveTemporaryFilesAndDie(int signal)
{
   RemoveRegisteredTemporaryFiles();
   // The default action, with the same signal: it is blocked while this
   // handler runs, so it strikes as soon as the handler returns.
   std::signal(signal, SIG_DFL);
   raise(signal);
}

extern "C" void NoteSignal(int signal)
{
   // write may change errno, and the interrupted code may be about to read its own.
   const int saved = errno;
   const unsigned char byte = static_cast<unsigned char>(signal);
   ssize_t ignored = write(gRoutePipe[1], &byte, 1);
   (void)ignored;
   errno = saved;
}

} // namespace

void RemoveTemporaryFilesOnSignals()
{
   struct sigaction action {};
   action.sa_handler = RemoveTemporaryFilesAndDie;
   // All four signals are blocked while the handler runs, so a second one cannot interrupt the
   // removal.
   action.sa_mask = StoppingSet();
   for (int signal : kStoppingSignals) {
      struct sigaction previous {};
      if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
      sigaction(signal, &action, nullptr);
   }
}

SignalsHeldBack::SignalsHeldBack()
{
   const sigset_t set = StoppingSet();
   pthread_sigmask(SIG_BLOCK, &set, &fPrevious);
}

SignalsHeldBack::~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr); }

SignalRoute::SignalRoute()
{
   // The pipe exists before any handler that writes to it. Being non-blocking, it cannot hang a
   // handler when full; that byte is dropped.
   if (pipe2(gRoutePipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(std::strerror(errno));
   struct sigaction action {};
   action.sa_handler = NoteSignal;
   sigemptyset(&action.sa_mask);
   action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
   for (int signal : kRouted) {
      struct sigaction old {};
      sigaction(signal, nullptr, &old);
      // SIGCHLD is routed even if it was ignored, since the batch needs word of its children.
      if (signal != SIGCHLD && old.sa_handler == SIG_IGN) continue;
      sigaction(signal, &action, &old);
      fSaved.push_back({signal, old});
   }
   struct sigaction ignore {};
   ignore.sa_handler = SIG_IGN;
   struct sigaction old {};
   sigaction(SIGPIPE, &ignore, &old);
   fSaved.push_back({SIGPIPE, old});
}

SignalRoute::~SignalRoute()
{
   // The old handlers return before the pipe closes, so NoteSignal does not write to a closed
   // descriptor.
   for (const auto& [signal, old] : fSaved) sigaction(signal, &old, nullptr);
   close(gRoutePipe[0]);
   close(gRoutePipe[1]);
   gRoutePipe[0] = gRoutePipe[1] = -1;
}

int SignalRoute::Fd() const { return gRoutePipe[0]; }

std::string SignalName(int signal)
{
   switch (signal) {
   case SIGINT: return "SIGINT";
   case SIGTERM: return "SIGTERM";
   case SIGHUP: return "SIGHUP";
   default: return "signal " + std::to_string(signal);
   }
}

void EndBySignal(int signal)
{
   std::signal(signal, SIG_DFL);
   std::raise(signal);
   // Reached only if the signal did not end the process, for instance because it is blocked;
   // SIGTERM, 15, then gives status 143.
   std::_Exit(128 + signal);
}

void DieWithTheBatch(pid_t batchPid)
{
   struct sigaction terminate {};
   sigaction(SIGTERM, nullptr, &terminate);
   // An ignored SIGTERM would leave the worker running, so SIGKILL takes its place.
   const int signal = terminate.sa_handler == SIG_IGN ? SIGKILL : SIGTERM;
   prctl(PR_SET_PDEATHSIG, signal);
   // The batch may have ended before the line above.
   if (getppid() != batchPid) raise(signal);
}

} // namespace vexildump
