#include "batch/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output/DocumentOutput.h"
#include "output/Signals.h"

extern char** environ;

namespace vexildump {

namespace {

using Clock = std::chrono::steady_clock;

// A worker asked to stop gets this long to remove its temporary files.
constexpr std::chrono::seconds kStopGrace{5};
// Enough of a worker's standard error for what a crash leaves there.
constexpr std::size_t kKeptErrorBytes = 32 * 1024;
constexpr std::size_t kKeptReportBytes = 1024 * 1024;
// The descriptor a worker writes its report to.
constexpr int kReportDescriptor = 3;
// The descriptor a worker reads its input from: a command line is for every
// user to see (ps), and a URL may hold a password or a signature.
constexpr int kInputDescriptor = 4;

struct Worker {
   pid_t pid = -1;
   std::size_t job = 0;
   int errorFd = -1;
   int reportFd = -1;
   std::string errorText;
   std::string reportText;
   Clock::time_point started;
   // Why it was asked to stop, if it was; past killAt it is killed.
   using Stop = WorkerStop;
   Stop stop = Stop::No;
   Clock::time_point killAt;
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what fd has now into text, keeping at most the last `keep` bytes;
// closes fd at its end.
void ReadAvailable(int& fd, std::string& text, std::size_t keep)
{
   char buffer[8192];
   while (fd >= 0) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
         text.append(buffer, static_cast<std::size_t>(got));
         if (text.size() > keep) text.erase(0, text.size() - keep);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
         close(fd);
         fd = -1;
      } else if (errno == EAGAIN) {
         return;
      }
   }
}

// A file in memory that holds text, read from its start; the worker gets
// it whole at once, so the batch never waits for the worker to read.
int InputFile(const std::string& text)
{
   const int fd = memfd_create("vexil-dump-input", MFD_CLOEXEC);
   if (fd < 0) throw std::runtime_error(std::strerror(errno));
   for (std::size_t done = 0; done < text.size();) {
      const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
         const int error = errno;
         close(fd);
         throw std::runtime_error(std::strerror(error));
      }
      done += static_cast<std::size_t>(wrote);
   }
   lseek(fd, 0, SEEK_SET);
   return fd;
}

Worker Start(const WorkerJob& job, std::size_t index, const std::string& program)
{
   const int inputFd = InputFile(job.input);
   int errorPipe[2];
   int reportPipe[2];
   if (pipe2(errorPipe, O_CLOEXEC) != 0) {
      const int error = errno;
      close(inputFd);
      throw std::runtime_error(std::strerror(error));
   }
   if (pipe2(reportPipe, O_CLOEXEC) != 0) {
      const int error = errno;
      close(inputFd);
      close(errorPipe[0]);
      close(errorPipe[1]);
      throw std::runtime_error(std::strerror(error));
   }
   posix_spawn_file_actions_t files;
   posix_spawn_file_actions_init(&files);
   posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_adddup2(&files, errorPipe[1], STDERR_FILENO);
   posix_spawn_file_actions_adddup2(&files, reportPipe[1], kReportDescriptor);
   posix_spawn_file_actions_adddup2(&files, inputFd, kInputDescriptor);
   posix_spawnattr_t attributes;
   posix_spawnattr_init(&attributes);
   sigset_t none;
   sigemptyset(&none);
   sigset_t defaults;
   sigemptyset(&defaults);
   sigaddset(&defaults, SIGPIPE); // the batch ignores it; a worker must not
   posix_spawnattr_setsigmask(&attributes, &none);
   posix_spawnattr_setsigdefault(&attributes, &defaults);
   posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

   std::vector<std::string> words = {program,       "--all",
                                     "-o",          job.folder,
                                     "--report-fd", std::to_string(kReportDescriptor),
                                     "--input-fd",  std::to_string(kInputDescriptor),
                                     "--batch-pid", std::to_string(getpid())};
   words.insert(words.end(), job.options.begin(), job.options.end());
   std::vector<char*> argv;
   for (std::string& word : words) argv.push_back(word.data());
   argv.push_back(nullptr);

   Worker worker;
   const int spawned = posix_spawn(&worker.pid, program.c_str(), &files, &attributes, argv.data(), environ);
   posix_spawn_file_actions_destroy(&files);
   posix_spawnattr_destroy(&attributes);
   close(errorPipe[1]);
   close(reportPipe[1]);
   close(inputFd);
   if (spawned != 0) {
      close(errorPipe[0]);
      close(reportPipe[0]);
      throw std::runtime_error("cannot start a worker: " + std::string(std::strerror(spawned)));
   }
   worker.job = index;
   worker.errorFd = errorPipe[0];
   worker.reportFd = reportPipe[0];
   SetNonBlocking(worker.errorFd);
   SetNonBlocking(worker.reportFd);
   worker.started = Clock::now();
   return worker;
}

void AskToStop(Worker& worker, Worker::Stop why, Clock::time_point now)
{
   if (worker.stop != Worker::Stop::No) return;
   worker.stop = why;
   worker.killAt = now + kStopGrace;
   kill(worker.pid, SIGTERM);
}

// The last line of a worker's standard error that is not one of its notes
// on the conversion ("wrote ...", "skipping ..."): what a crash left there.
std::string LastLine(const std::string& errorText)
{
   std::istringstream lines(errorText);
   std::string last;
   for (std::string line; std::getline(lines, line);) {
      const bool note = line.rfind("vexil-dump: skipping ", 0) == 0 || line.rfind("wrote ", 0) == 0;
      if (!line.empty() && !note) last = line;
   }
   return last;
}

std::string FormatSeconds(double seconds)
{
   std::ostringstream text;
   text << seconds;
   return text.str();
}

} // namespace

WorkerOutcome OutcomeOf(int status, const std::string& reportText, const std::string& errorText, WorkerStop stop,
                        double timeoutSeconds)
{
   WorkerOutcome outcome;
   outcome.report = WorkerReport::Parse(reportText);
   const std::string reported = outcome.report.Messages();
   // A worker that ends by itself says why in its report; one that crashed may not have.
   const std::string messages = reported.empty() && !WIFEXITED(status) ? LastLine(errorText) : reported;
   auto withMessages = [&](std::string what) { return messages.empty() ? what : what + " (" + messages + ")"; };
   outcome.converted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
   if (outcome.converted) return outcome;
   if (stop == WorkerStop::Timeout) {
      outcome.error = "timed out after " + FormatSeconds(timeoutSeconds) + " s; the worker was stopped";
   } else if (stop == WorkerStop::Batch) {
      outcome.interrupted = true;
      outcome.error = "interrupted";
   } else if (WIFSIGNALED(status)) {
      const int signal = WTERMSIG(status);
      outcome.error =
         withMessages("the worker was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")");
   } else if (WEXITSTATUS(status) == 1) {
      outcome.error = messages.empty() ? "the conversion failed" : messages;
   } else {
      outcome.error = withMessages("the worker ended with status " + std::to_string(WEXITSTATUS(status)));
   }
   return outcome;
}

std::string ThisProgram()
{
   std::vector<char> path(4096);
   ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
   if (length <= 0) throw std::runtime_error("cannot find this program's path: " + std::string(std::strerror(errno)));
   return std::string(path.data(), static_cast<std::size_t>(length));
}

WorkerPool::WorkerPool(unsigned workers, double timeoutSeconds)
   : fWorkers(std::max(1u, workers)), fTimeoutSeconds(timeoutSeconds)
{
}

namespace {

// Ends and reaps the workers still running when a run is left by an
// exception, so none outlives the batch that would read its report.
class WorkersEndedOnUnwind {
public:
   explicit WorkersEndedOnUnwind(std::vector<Worker>& running) : fRunning(running) {}
   ~WorkersEndedOnUnwind()
   {
      for (Worker& worker : fRunning) {
         kill(worker.pid, SIGKILL);
         waitpid(worker.pid, nullptr, 0);
         for (int fd : {worker.errorFd, worker.reportFd})
            if (fd >= 0) close(fd);
      }
   }
   WorkersEndedOnUnwind(const WorkersEndedOnUnwind&) = delete;
   WorkersEndedOnUnwind& operator=(const WorkersEndedOnUnwind&) = delete;

private:
   std::vector<Worker>& fRunning;
};

} // namespace

int WorkerPool::Run(const std::vector<WorkerJob>& jobs, const Finished& finished, const Tick& tick,
                    std::chrono::milliseconds tickInterval)
{
   const std::string program = ThisProgram();
   SignalRoute route;
   std::vector<Worker> running;
   WorkersEndedOnUnwind endedOnUnwind(running);
   // A worker that cannot start (no descriptor, no process left) stops the
   // starting; those running finish and are recorded, then the run fails.
   std::string startError;
   std::size_t next = 0;
   int stoppedBy = 0;
   Clock::time_point nextTick = Clock::now() + tickInterval;
   const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(fTimeoutSeconds));

   while (true) {
      while (!stoppedBy && !fStopStarting && startError.empty() && next < jobs.size() && running.size() < fWorkers) {
         try {
            running.push_back(Start(jobs[next], next, program));
            ++next;
         } catch (const std::runtime_error& e) {
            startError = e.what();
         }
      }
      if (running.empty()) break;

      Clock::time_point wake = nextTick;
      for (const Worker& worker : running) {
         if (worker.stop != Worker::Stop::No)
            wake = std::min(wake, worker.killAt);
         else if (fTimeoutSeconds > 0)
            wake = std::min(wake, worker.started + timeout);
      }
      std::vector<pollfd> watched{{route.Fd(), POLLIN, 0}};
      for (const Worker& worker : running)
         for (int fd : {worker.errorFd, worker.reportFd})
            if (fd >= 0) watched.push_back({fd, POLLIN, 0});
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count() + 1;
      poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(0, wait)));

      unsigned char signals[64];
      ssize_t got;
      while ((got = read(route.Fd(), signals, sizeof signals)) > 0)
         for (ssize_t i = 0; i < got; ++i)
            if (signals[i] != SIGCHLD && !stoppedBy) stoppedBy = signals[i];
      for (Worker& worker : running) {
         ReadAvailable(worker.errorFd, worker.errorText, kKeptErrorBytes);
         ReadAvailable(worker.reportFd, worker.reportText, kKeptReportBytes);
      }

      int status;
      pid_t ended;
      while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
         auto found = std::find_if(running.begin(), running.end(), [&](const Worker& w) { return w.pid == ended; });
         if (found == running.end()) continue;
         Worker worker = std::move(*found);
         running.erase(found);
         // The worker has ended, so its pipes give the rest of what it wrote.
         ReadAvailable(worker.errorFd, worker.errorText, kKeptErrorBytes);
         ReadAvailable(worker.reportFd, worker.reportText, kKeptReportBytes);
         if (worker.errorFd >= 0) close(worker.errorFd);
         if (worker.reportFd >= 0) close(worker.reportFd);
         // A worker ended by a signal may have had no chance to remove the
         // temporary files it was writing; no one else writes in its folder.
         if (WIFSIGNALED(status)) RemoveTemporaryFiles(jobs[worker.job].folder);
         finished(worker.job, OutcomeOf(status, worker.reportText, worker.errorText, worker.stop, fTimeoutSeconds));
      }

      const Clock::time_point now = Clock::now();
      for (Worker& worker : running) {
         if (fTimeoutSeconds > 0 && now >= worker.started + timeout) AskToStop(worker, Worker::Stop::Timeout, now);
         if (stoppedBy) AskToStop(worker, Worker::Stop::Batch, now);
         if (worker.stop != Worker::Stop::No && now >= worker.killAt) {
            kill(worker.pid, SIGKILL);
            worker.killAt = now + kStopGrace; // a process stuck in the kernel ends later
         }
      }
      if (now >= nextTick) {
         tick();
         nextTick = now + tickInterval;
      }
   }
   if (!startError.empty() && !stoppedBy) throw std::runtime_error(startError);
   return stoppedBy;
}

} // namespace vexildump
