#include "batch/Batch.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Documents.h"
#include "batch/Progress.h"
#include "batch/WorkerPool.h"
#include "console/Console.h"
#include "gallery/Gallery.h"
#include "output/DocumentOutput.h"
#include "output/Signals.h"
#include "record/InputIds.h"
#include "record/Manifest.h"
#include "record/OutputFolder.h"
#include "record/RecordChecks.h"
#include "xxhash.h"

namespace fs = std::filesystem;

namespace vexildump {

namespace {

// How often the manifest is written while a batch runs, at least.
constexpr std::chrono::seconds kManifestInterval{2};
constexpr std::chrono::milliseconds kTickInterval{200};

// The key an input is known by in the manifest and sorted by: a local path
// made absolute, so the record holds wherever it is read and a rerun from
// another folder finds it; a URL as it is.
std::string InputKey(const std::string& input)
{
   if (IsUrl(input)) return input;
   std::error_code ec;
   fs::path absolute = fs::absolute(input, ec);
   return ec ? input : absolute.lexically_normal().string();
}

unsigned UsableCores()
{
   cpu_set_t cpus;
   if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return static_cast<unsigned>(CPU_COUNT(&cpus));
   long online = sysconf(_SC_NPROCESSORS_ONLN);
   return online > 0 ? static_cast<unsigned>(online) : 1;
}

// How many workers the descriptor limit lets run at once, at most wanted:
// each holds two pipes open in the batch, and two more while it starts,
// beside what the batch has open and the few it opens while it runs. The
// soft limit is raised to the hard one first.
unsigned WorkersTheDescriptorsAllow(unsigned wanted)
{
   constexpr rlim_t kPerWorker = 2;
   constexpr rlim_t kBatchOwn = 16;
   rlimit limit{};
   if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
   std::error_code ec;
   rlim_t open = 0;
   for (fs::directory_iterator entry("/proc/self/fd", ec), end; !ec && entry != end; entry.increment(ec)) ++open;
   const rlim_t needed = open + kBatchOwn + kPerWorker * wanted;
   if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
      limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
      setrlimit(RLIMIT_NOFILE, &limit);
      getrlimit(RLIMIT_NOFILE, &limit);
   }
   if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
   const rlim_t room = limit.rlim_cur > open + kBatchOwn ? (limit.rlim_cur - open - kBatchOwn) / kPerWorker : 0;
   return static_cast<unsigned>(room);
}

// The name under which a batch tries a file of its folder's own first.
const char* const kWriteCheckFile = ".vexil-dump-write-check";

// Whether a file can be made in folder: a read-only mount or a folder of
// another owner shows here, before any worker starts.
std::string WritableFolderError(const fs::path& folder)
{
   std::error_code ec;
   if (fs::is_symlink(folder, ec) && !fs::exists(folder, ec))
      return "a symbolic link to " + fs::read_symlink(folder, ec).string() + ", which does not exist";
   fs::create_directories(folder, ec);
   if (ec) return ec.message();
   if (!fs::is_directory(folder, ec)) return "not a directory";
   // A document's own staging, dropped at once.
   std::string error;
   return DocumentOutput::Open((folder / kWriteCheckFile).string(), error, DocumentOutput::Name::kFolderFile) ? ""
                                                                                                              : error;
}

// The manifest of one batch run, written again every few seconds while
// events finish, with index.json the folder's page. Every write is made on
// a thread of the writer's own, which alone holds the manifest while it
// lives, so no write holds up starting the next worker.
class ManifestWriter {
public:
   // Starts the writing thread; no signal reaches it, so none interrupts a write.
   ManifestWriter(Manifest& manifest, fs::path path) : fManifest(manifest), fPath(std::move(path))
   {
      // One heap for both threads: what the record read at the start or a
      // write left free is used again by the next write, not kept beside a
      // second heap of the writing thread's.
      mallopt(M_ARENA_MAX, 1);
      sigset_t all;
      sigset_t previous;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, &previous);
      fThread = std::thread([this] { WriteUntilTheEnd(); });
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
   }
   ~ManifestWriter()
   {
      if (!fThread.joinable()) return;
      {
         std::lock_guard<std::mutex> lock(fMutex);
         fEnding = true;
         fWake.notify_all();
      }
      fThread.join();
   }
   ManifestWriter(const ManifestWriter&) = delete;
   ManifestWriter& operator=(const ManifestWriter&) = delete;

   // Written now, with every record added; false (and a message already
   // said) when it could not be written.
   bool Write(bool finished) { return WriteAndWait(finished, false); }
   // The last write; the thread ends with it and the manifest is the caller's again.
   bool Finish(bool finished)
   {
      const bool saved = WriteAndWait(finished, true);
      fThread.join();
      return saved;
   }

   // The record of an event that finished. A failure is recorded at once,
   // as far as the cost of writing allows: a full disk shows there and
   // stops the batch, instead of failing every event.
   void Add(EventRecord record, bool failure)
   {
      std::lock_guard<std::mutex> lock(fMutex);
      fAdded.push_back(std::move(record));
      fUrgent = fUrgent || failure;
      fWake.notify_all();
   }

   // Why the last write of its own accord failed, once; empty when it did not.
   std::string TakeError()
   {
      std::lock_guard<std::mutex> lock(fMutex);
      return std::exchange(fError, std::string());
   }

private:
   bool WriteAndWait(bool finished, bool ending)
   {
      std::unique_lock<std::mutex> lock(fMutex);
      fAsked = true;
      fAskedFinished = finished;
      fEnding = ending;
      fWake.notify_all();
      fWake.wait(lock, [this] { return !fAsked; });
      if (!fAskedError.empty()) console::Error(fAskedError);
      return fAskedError.empty();
   }

   // With the lock held; it is let go while writing.
   std::string AddAndSave(std::unique_lock<std::mutex>& lock, bool finished)
   {
      std::vector<EventRecord> added = std::exchange(fAdded, {});
      fUrgent = false;
      lock.unlock();
      for (EventRecord& record : added) fManifest.Set(std::move(record));
      const auto started = std::chrono::steady_clock::now();
      std::string error;
      const bool saved = fManifest.Save(fPath, finished, error) &&
                         (fPath.filename() != "index.json" || WriteGallery(fPath.parent_path(), error));
      // A large manifest is written less often, so writing it never takes
      // more than a tenth of one core.
      const auto now = std::chrono::steady_clock::now();
      lock.lock();
      fSoonest = now + 10 * (now - started);
      fNext = std::max(fSoonest, now + kManifestInterval);
      return saved ? std::string() : error;
   }

   void WriteUntilTheEnd()
   {
      std::unique_lock<std::mutex> lock(fMutex);
      while (true) {
         if (fAsked) {
            fAskedError = AddAndSave(lock, fAskedFinished);
            fAsked = false;
            fWake.notify_all();
            if (fEnding) return;
            continue;
         }
         if (fEnding) return;
         const auto due = fUrgent ? fSoonest : fNext;
         if (fAdded.empty()) {
            fWake.wait(lock);
         } else if (std::chrono::steady_clock::now() < due) {
            fWake.wait_until(lock, due);
         } else if (std::string error = AddAndSave(lock, false); !error.empty()) {
            fError = error;
         }
      }
   }

   Manifest& fManifest;
   fs::path fPath;
   std::thread fThread;
   std::mutex fMutex; // guards what follows
   std::condition_variable fWake;
   std::vector<EventRecord> fAdded; // finished, not yet in the manifest
   bool fUrgent = false;            // a failure among them
   bool fAsked = false;             // a write is waited for
   bool fAskedFinished = false;
   std::string fAskedError;
   bool fEnding = false;
   std::string fError;
   std::chrono::steady_clock::time_point fNext = std::chrono::steady_clock::now() + kManifestInterval;
   std::chrono::steady_clock::time_point fSoonest = std::chrono::steady_clock::now();
};

} // namespace

bool ReadInputList(const std::string& listPath, std::vector<std::string>& inputs, std::string& error)
{
   std::ifstream file;
   if (listPath != "-") {
      std::error_code ec;
      if (fs::is_directory(listPath, ec)) {
         error = "cannot read the input list " + listPath + ": it is a directory";
         return false;
      }
      file.open(listPath);
      if (!file) {
         error = "cannot read the input list " + listPath + ": " + std::strerror(errno);
         return false;
      }
   }
   std::istream& in = listPath == "-" ? std::cin : file;
   std::string line;
   for (std::size_t number = 1; std::getline(in, line); ++number) {
      // A name holds no NUL: a list of find -print0 would be read as one
      // name, the first, with the last's folder.
      if (line.find('\0') != std::string::npos) {
         error = "line " + std::to_string(number) + " of the input list " + listPath +
                 " holds a NUL byte: the list is one name a line (find -print, not -print0)";
         return false;
      }
      // Spaces around a name are the list's, not the name's; a line that
      // starts with # is a comment (list ./#name to name such a file).
      const auto first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      inputs.push_back(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
   }
   if (in.bad()) {
      error = "cannot read the input list " + listPath + ": " + std::strerror(errno);
      return false;
   }
   return true;
}

namespace {

// What a batch run will do, made before any worker starts: its inputs, the
// folder it holds, its record as loaded and the conversions to run.
struct BatchPlan {
   std::vector<std::string> inputs;                // the whole list, sorted, each once
   std::map<std::string, std::string> inputOfName; // by its folder's name
   std::vector<std::string> mine;                  // the shard's part of inputs
   fs::path outputFolder;
   FolderLock folderLock;
   FolderLock partLock;
   InputIds ids;
   fs::path manifestPath;
   Manifest manifest;
   std::vector<WorkerJob> jobs;
   std::vector<std::optional<InputIdentity> > identities; // of each job's input
   std::vector<std::string> hmacs;                        // of each job's input
   std::size_t skipped = 0;

   // A URL's secrets stay out of the record: it names such an input as
   // shown, and tells it as given by its HMAC under the user's key, which no
   // output folder holds.
   std::string HmacOf(const std::string& input) const { return HasSecrets(input) ? ids.Hmac(input) : std::string(); }
   std::string KeyOf(const std::string& input) const { return ShownInput(input); }
};

// An earlier version kept the key of the inputs' HMACs in the folder, which
// is served and shared whole: it goes, and the HMACs made with it no longer match.
void RemoveFolderKey(const fs::path& folder)
{
   const fs::path key = folder / InputIds::FolderKeyFile();
   struct stat status {};
   if (lstat(key.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
   if (unlink(key.c_str()) == 0)
      console::Note("removed " + key.string() +
                    ", the key an earlier version kept in the folder; its inputs with secrets are converted again");
   else
      console::Error("cannot remove " + key.string() + ", the key an earlier version kept in the folder: " +
                     std::strerror(errno) + "; remove it before serving the folder");
}

// Whether an event's folder holds its input's documents, as the record
// says: the record is of this input and, for a local file, of it unchanged.
bool IsOwnFolder(const EventRecord* record, const std::string& input)
{
   return record && (IsUrl(input) || (record->identity && IdentityOf(input) == record->identity));
}

// Why no folder can be named after input, or nothing.
std::string UnnamedFolderError(const std::string& input, const std::string& name)
{
   if (name.empty() || name == "." || name == "..") return "cannot name a folder after " + ShownInput(input);
   if (IsRecordFile(name))
      return "cannot name a folder after " + ShownInput(input) + ": " + name +
             " is a file of the batch's own beside the event folders";
   return "";
}

// The whole list, sorted, so every shard of it sees the same positions, and
// each input's folder; the exit status of a list that cannot be converted.
int PlanInputs(const BatchOptions& options, BatchPlan& plan)
{
   std::vector<std::string>& inputs = plan.inputs;
   for (const std::string& input : options.inputs) inputs.push_back(InputKey(input));
   // Sorted as shown, so that a URL signed anew keeps its place, and its shard.
   std::sort(inputs.begin(), inputs.end(), [](const std::string& a, const std::string& b) {
      const std::string shownA = ShownInput(a), shownB = ShownInput(b);
      return shownA != shownB ? shownA < shownB : a < b;
   });
   const std::size_t listed = inputs.size();
   inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
   if (inputs.size() < listed)
      console::Warning("" + std::to_string(listed - inputs.size()) +
                       (listed - inputs.size() == 1 ? " input was" : " inputs were") +
                       " listed more than once; each is converted once");
   for (const std::string& input : inputs) {
      const std::string name = EventName(input);
      if (std::string error = UnnamedFolderError(input, name); !error.empty()) {
         console::Error(error + "; nothing converted");
         return kExitUsage;
      }
      auto [known, inserted] = plan.inputOfName.emplace(name, input);
      if (!inserted) {
         console::Error("two inputs would share the folder " + name + ": " + ShownInput(known->second) + " and " +
                        ShownInput(input) + "; nothing converted");
         return kExitUsage;
      }
   }
   if (inputs.empty()) {
      console::Error("no inputs; nothing converted");
      return kExitUsage;
   }
   for (std::size_t i = 0; i < inputs.size(); ++i)
      if (!options.shard || i % options.shard->count == options.shard->index) plan.mine.push_back(inputs[i]);
   return kExitSuccess;
}

// The output folder, writable and held, and the key of the inputs' HMACs when one needs it.
int PlanFolder(const BatchOptions& options, BatchPlan& plan)
{
   const fs::path& outputFolder = plan.outputFolder = options.outputFolder;
   if (std::string error = WritableFolderError(outputFolder); !error.empty()) {
      console::Error("cannot write into " + outputFolder.string() + ": " + error + "; nothing converted");
      return kExitFailure;
   }
   std::string lockError;
   if (!plan.folderLock.Take(outputFolder / FolderLock::FolderFile(), !options.shard, lockError) ||
       (options.shard &&
        !plan.partLock.Take(outputFolder / FolderLock::PartFile(options.shard->index), true, lockError))) {
      console::Error("cannot convert into " + outputFolder.string() +
                     (options.shard ? " as shard " + std::to_string(options.shard->index) : "") + ": " + lockError +
                     "; nothing converted");
      return kExitFailure;
   }
   if (std::string keyError;
       std::any_of(plan.inputs.begin(), plan.inputs.end(), HasSecrets) && !plan.ids.UseUserKey(keyError)) {
      console::Error(keyError + "; nothing converted");
      return kExitFailure;
   }
   RemoveFolderKey(outputFolder);
   return kExitSuccess;
}

// The record of the folder as loaded, without other inputs of this run's
// names, and what the merge checks that the parts of one job share.
void PlanManifest(const BatchOptions& options, BatchPlan& plan)
{
   plan.manifestPath =
      plan.outputFolder / (options.shard ? "index." + std::to_string(options.shard->index) + ".json" : "index.json");
   Manifest& manifest = plan.manifest;
   std::string loadError;
   if (!manifest.Load(plan.manifestPath, loadError)) console::Error(loadError + "; every input is converted again");
   std::map<std::string, std::string> keyOfName;
   for (const auto& [name, input] : plan.inputOfName) keyOfName.emplace(name, plan.KeyOf(input));
   manifest.DropOthersNamed(keyOfName);
   if (options.shard)
      manifest.shard = std::to_string(options.shard->index) + "/" + std::to_string(options.shard->count);
   std::vector<std::string> listKeys;
   for (const std::string& input : plan.inputs) listKeys.push_back(plan.KeyOf(input));
   manifest.listXxh3 = ListDigest(listKeys);
   manifest.listInputs = plan.inputs.size();
   // Only this run's skipped events are marked so.
   for (const auto& [input, record] : manifest.Events()) {
      EventRecord unmarked = record;
      unmarked.skipped = false;
      manifest.Set(std::move(unmarked));
   }
}

// A job for each of the shard's inputs that is not complete already; what
// earlier runs killed beyond cleaning left goes.
void PlanJobs(const BatchOptions& options, BatchPlan& plan)
{
   for (const std::string& input : plan.mine) {
      const EventRecord* record = plan.manifest.Find(plan.KeyOf(input));
      if (!options.force && record &&
          IsComplete(*record, plan.HmacOf(input), plan.outputFolder, options.choice.encoding.encoding,
                     options.choice.thumbnails, options.choice.only)) {
         EventRecord left = *record;
         left.skipped = true;
         plan.manifest.Set(std::move(left));
         ++plan.skipped;
         continue;
      }
      const fs::path folder = plan.outputFolder / EventName(input);
      std::vector<std::string> arguments = options.workerArguments;
      std::error_code ec;
      if (!options.choice.only.empty() && !IsOwnFolder(record, input)) {
         arguments.push_back("--folder-of-another");
         if (fs::exists(folder, ec) && !options.quiet)
            console::Note(ShownInput(input) + ": its folder " + folder.string() +
                          " holds documents of another input, or of an earlier version of this one: --only removes "
                          "those it does not write");
      }
      plan.jobs.push_back({input, folder.string(), arguments});
      // Taken before the conversion: an input changed while it runs is converted again next time.
      plan.identities.push_back(IdentityOf(input));
      plan.hmacs.push_back(plan.HmacOf(input));
      // What a run killed beyond cleaning (SIGKILL, a lost node) left: this
      // run holds the lock, so no live process writes them.
      RemoveTemporaryFiles(plan.jobs.back().folder);
   }
   std::error_code ec;
   const std::string staleManifest = "." + plan.manifestPath.filename().string() + ".partial-";
   for (fs::directory_iterator entry(plan.outputFolder, ec), end; !ec && entry != end; entry.increment(ec)) {
      const std::string name = entry->path().filename().string();
      std::error_code ignored;
      if (IsTemporaryName(name) && name.rfind(staleManifest, 0) == 0) fs::remove(entry->path(), ignored);
   }
}

int PlanBatch(const BatchOptions& options, BatchPlan& plan)
{
   if (const int status = PlanInputs(options, plan); status != kExitSuccess) return status;
   if (const int status = PlanFolder(options, plan); status != kExitSuccess) return status;
   PlanManifest(options, plan);
   PlanJobs(options, plan);
   return kExitSuccess;
}

// How many workers run at once; 0, after saying why, when none can.
unsigned Workers(const BatchOptions& options)
{
   const unsigned wanted = options.jobs ? options.jobs : UsableCores();
   const unsigned workers = WorkersTheDescriptorsAllow(wanted);
   if (workers == 0)
      console::Error("the limit of open files (ulimit -n) leaves no room for a worker; nothing converted");
   else if (workers < wanted)
      console::Warning("the limit of open files (ulimit -n) allows " + std::to_string(workers) +
                       " conversions at once, not " + std::to_string(wanted));
   return workers;
}

// What a run of the plan's jobs did.
struct BatchRun {
   std::vector<std::pair<std::string, std::string> > failures; // input, error
   long peakMemoryKiB = 0;
   bool manifestFailed = false;
   int stoppedBy = 0; // the signal that stopped it
};

// Runs the plan's jobs in workers, recording each event as it ends; false,
// after saying why, when the batch itself stopped on an error.
bool RunJobs(const BatchOptions& options, BatchPlan& plan, unsigned workers, ManifestWriter& writer, Progress& progress,
             BatchRun& run)
{
   // Each conversion decompresses on its share of the cores, unless told otherwise.
   if (!std::getenv("ROOT_MAX_THREADS"))
      setenv("ROOT_MAX_THREADS", std::to_string(std::max(1u, UsableCores() / workers)).c_str(), 1);
   WorkerPool pool(workers, options.timeoutSeconds);
   auto finished = [&](std::size_t job, const WorkerOutcome& outcome) {
      const std::string& input = plan.jobs[job].input;
      if (outcome.interrupted) return; // not for its input: the next run converts it
      run.peakMemoryKiB = std::max(run.peakMemoryKiB, outcome.report.peakMemoryKiB);
      EventRecord record = RecordOf(input, plan.hmacs[job], outcome, plan.outputFolder, EventName(input) + "/",
                                    options.choice.only, true);
      record.identity = plan.identities[job];
      if (!record.converted) run.failures.emplace_back(record.input, record.error);
      progress.Finished(record.input, outcome.converted, outcome.error);
      writer.Add(std::move(record), !outcome.converted);
   };
   auto tick = [&]() {
      progress.Tick();
      const std::string writeError = writer.TakeError();
      if (!writeError.empty()) console::Error(writeError);
      if (!writeError.empty() && !run.manifestFailed) {
         run.manifestFailed = true;
         pool.StopStarting();
         console::Error("stopping: the record of the batch cannot be written; the conversions running now finish");
      }
   };
   try {
      run.stoppedBy = pool.Run(plan.jobs, finished, tick, kTickInterval);
   } catch (const std::exception& e) {
      progress.Close();
      console::Error(std::string("the batch stopped: ") + e.what());
      writer.Finish(false);
      return false;
   }
   progress.Close();
   return true;
}

// The failures, and the batch's summary line.
void SayBatchEnd(const BatchPlan& plan, const Progress& progress, Progress::Style style, const BatchRun& run)
{
   if (!run.failures.empty()) {
      console::Note(std::to_string(run.failures.size()) + " of " + std::to_string(plan.jobs.size()) +
                    " inputs failed:");
      for (const auto& [input, error] : run.failures) console::Line("  " + console::AboutInput(input, error));
   }
   if (style == Progress::Style::Quiet && !run.stoppedBy) return;
   std::ostringstream summary;
   summary << progress.Done() - progress.Failed() << " converted, " << progress.Failed() << " failed, " << plan.skipped
           << " already converted";
   if (run.stoppedBy || run.manifestFailed) summary << ", " << plan.jobs.size() - progress.Done() << " not converted";
   summary.setf(std::ios::fixed);
   summary.precision(1);
   summary << " in " << progress.Seconds() << " s; ";
   if (run.peakMemoryKiB > 0)
      summary << "largest worker " << run.peakMemoryKiB / 1024.0 << " MiB; ";
   else
      summary << (progress.Done() == 0 ? "no worker ran; " : "no worker reported its memory; ");
   summary << (run.manifestFailed ? "the record could not be written" : "record " + plan.manifestPath.string());
   console::Note(summary.str());
}

// Runs the plan: says it, converts its jobs, records them; the exit status.
int RunPlan(const BatchOptions& options, BatchPlan& plan)
{
   const Progress::Style style = Progress::StyleFor(options.quiet);
   if (style != Progress::Style::Quiet) {
      std::string said = console::Counted(plan.mine.size(), "input");
      if (options.shard) said += " in shard " + *plan.manifest.shard + " of " + std::to_string(plan.inputs.size());
      if (plan.skipped) said += ", " + std::to_string(plan.skipped) + " already converted";
      console::Note(said + ", " + std::to_string(plan.jobs.size()) + " to convert into " + plan.outputFolder.string());
   }
   if (plan.skipped && options.choice.encoding.level)
      console::Warning("the compression level is not part of the record: the " + std::to_string(plan.skipped) +
                       " already converted keep the level they were written at (--force writes them at level " +
                       std::to_string(options.choice.encoding.level) + ")");
   ManifestWriter writer(plan.manifest, plan.manifestPath);
   if (!writer.Write(false)) return kExitFailure;
   Progress progress(style, plan.jobs.size());
   const unsigned workers = Workers(options);
   if (workers == 0) return kExitFailure;
   BatchRun run;
   if (!RunJobs(options, plan, workers, writer, progress, run)) return kExitFailure;
   if (!writer.Finish(!run.stoppedBy && !run.manifestFailed)) run.manifestFailed = true;
   SayBatchEnd(plan, progress, style, run);
   if (run.stoppedBy) {
      console::Error("stopped by " + SignalName(run.stoppedBy) + "; the same command converts the rest");
      EndBySignal(run.stoppedBy);
   }
   return run.failures.empty() && !run.manifestFailed ? kExitSuccess : kExitFailure;
}

} // namespace

int RunBatch(const BatchOptions& options)
{
   BatchPlan plan;
   const int status = PlanBatch(options, plan);
   return status == kExitSuccess ? RunPlan(options, plan) : status;
}

int RunOneWithTimeout(const AllOptions& options, double timeoutSeconds, const std::vector<std::string>& workerArguments)
{
   WorkerPool pool(1, timeoutSeconds);
   WorkerOutcome result;
   std::vector<std::string> arguments = workerArguments;
   if (!options.choice.only.empty() && !FolderHoldsThisInput(options.folder, options.input))
      arguments.push_back("--folder-of-another");
   const int stoppedBy = pool.Run(
      {{options.input, options.folder, arguments}},
      [&](std::size_t, const WorkerOutcome& outcome) { result = outcome; }, [] {}, kTickInterval);
   if (stoppedBy) EndBySignal(stoppedBy);
   // The summary that one input alone gets (ConvertAll), from what its worker reported.
   if (result.converted) {
      Manifest summary;
      summary.Set(RecordOf(options.input, "", result, options.folder, "", options.choice.only, true));
      std::string error;
      if (!summary.Save(fs::path(options.folder) / "summary.json", true, error)) {
         console::Error(error);
         return kExitFailure;
      }
   }
   if (result.converted) {
      if (!options.quiet) console::Note("converted " + ShownInput(options.input) + " into " + options.folder);
      return kExitSuccess;
   }
   console::Error(console::AboutInput(ShownInput(options.input), result.error));
   return kExitFailure;
}

namespace {

// The parts of a Slurm job's shards in one folder, as they are merged.
struct MergePlan {
   fs::path folder;
   std::map<unsigned, fs::path> parts; // index.K.json by K
   FolderLock lock;
   Manifest merged;
   std::set<unsigned> counts;                   // the shard counts the parts name
   std::set<unsigned> accepted;                 // the parts merged
   std::map<std::string, fs::path> partOfInput; // by RecordKey
   std::optional<std::string> listXxh3;
   std::optional<std::size_t> listInputs;
   fs::path listPart; // the first part that gave them
   std::size_t overlaps = 0;
   bool allFinished = true;
   bool partsOk = true;
};

// The folder's parts, the folder held; the exit status when there are none to merge.
int FindParts(MergePlan& plan)
{
   static const std::regex partName(R"(index\.([0-9]{1,9})\.json)");
   std::error_code ec;
   for (fs::directory_iterator entry(plan.folder, ec), end; !ec && entry != end; entry.increment(ec)) {
      std::smatch match;
      const std::string name = entry->path().filename().string();
      if (std::regex_match(name, match, partName))
         plan.parts[static_cast<unsigned>(std::stoul(match[1]))] = entry->path();
   }
   if (ec) {
      console::Error("cannot read " + plan.folder.string() + ": " + ec.message());
      return kExitFailure;
   }
   if (plan.parts.empty()) {
      console::Error("no manifest parts index.K.json in " + plan.folder.string());
      return kExitFailure;
   }
   // The tasks of the job have ended: none holds the folder.
   std::string lockError;
   if (!plan.lock.Take(plan.folder / FolderLock::FolderFile(), true, lockError)) {
      console::Error("cannot merge the parts of " + plan.folder.string() + ": " + lockError);
      return kExitFailure;
   }
   return kExitSuccess;
}

// Whether part, loaded from path, is shard index of the job the others
// come from; false after saying why not.
bool BelongsToTheJob(const Manifest& part, unsigned index, const fs::path& path, MergePlan& plan, Shard& shard)
{
   if (!part.shard || !ParseShard(*part.shard, shard).empty() || shard.index != index) {
      console::Error(path.string() + " is not the record of shard " + std::to_string(index));
      return false;
   }
   // A part of an earlier version says nothing of its list.
   if (part.listXxh3 && plan.listXxh3 && (*part.listXxh3 != *plan.listXxh3 || part.listInputs != plan.listInputs)) {
      console::Error(path.string() + " and " + plan.listPart.string() + " come from different input lists");
      return false;
   }
   if (part.listXxh3 && !plan.listXxh3) {
      plan.listXxh3 = part.listXxh3;
      plan.listInputs = part.listInputs;
      plan.listPart = path;
   }
   return true;
}

// Merges the part index.K.json at path: its events, unless another part has them.
void MergePart(unsigned index, const fs::path& path, MergePlan& plan)
{
   Manifest part;
   std::string error;
   if (!part.Load(path, error)) {
      console::Error(error);
      plan.partsOk = false;
      return;
   }
   Shard shard;
   if (!BelongsToTheJob(part, index, path, plan, shard)) {
      plan.partsOk = false;
      return;
   }
   plan.counts.insert(shard.count);
   plan.accepted.insert(index);
   plan.allFinished = plan.allFinished && part.finished;
   if (!part.finished) console::Error(path.string() + ": its batch did not run to its end");
   for (const auto& [key, record] : part.Events()) {
      auto [earlier, first] = plan.partOfInput.emplace(key, path);
      if (!first) {
         if (++plan.overlaps <= 5)
            console::Error(record.input + " is in two parts, " + earlier->second.string() + " and " + path.string());
         continue;
      }
      plan.merged.Set(record);
   }
}

// The digest of the inputs the merged parts record, as a batch takes it of its list.
std::string MergedListDigest(const Manifest& merged)
{
   std::vector<std::string> keys;
   for (const auto& [key, record] : merged.Events()) keys.push_back(key);
   return ListDigest(keys);
}

// Whether the parts are the whole job: one split, every shard's part, every input of its list.
void CheckTheJobIsWhole(MergePlan& plan)
{
   if (plan.overlaps) {
      if (plan.overlaps > 5) console::Error(std::to_string(plan.overlaps) + " inputs in all are in two parts");
      plan.partsOk = false;
   }
   if (plan.counts.size() > 1) {
      std::string splits;
      for (unsigned count : plan.counts) splits += (splits.empty() ? "" : ", ") + std::to_string(count);
      console::Error("the parts come from batches split in different numbers of shards: " + splits);
      plan.partsOk = false;
      return;
   }
   if (plan.counts.empty()) return;
   const unsigned count = *plan.counts.begin();
   std::string missing;
   unsigned named = 0;
   for (unsigned k = 0; k < count && named < 5; ++k)
      if (!plan.accepted.count(k)) missing += (named++ ? ", index." : "index.") + std::to_string(k) + ".json";
   const std::size_t absent = count - plan.accepted.size();
   if (absent > 0) {
      // One line, however many are missing.
      console::Error((absent == 1 ? "no part " : "no parts ") + missing + (absent > named ? ", ..." : "") + " of the " +
                     std::to_string(count) + " shards" +
                     (absent == 1 ? "" : ": " + std::to_string(absent) + " missing"));
      plan.partsOk = false;
   } else if (plan.partsOk && plan.allFinished && plan.listInputs && plan.merged.Events().size() != *plan.listInputs) {
      console::Error("the parts record " + std::to_string(plan.merged.Events().size()) + " of the list's " +
                     std::to_string(*plan.listInputs) + " inputs");
      plan.partsOk = false;
   } else if (plan.partsOk && plan.allFinished && plan.listXxh3 && MergedListDigest(plan.merged) != *plan.listXxh3) {
      console::Error("the parts record other inputs than the list they were given: a part was rewritten");
      plan.partsOk = false;
   }
}

// A converted event whose documents (or thumbnail) are no longer all there is a failure.
void FailEventsWithoutTheirFiles(MergePlan& plan)
{
   for (const auto& [key, event] : plan.merged.Events()) {
      if (!event.converted) continue;
      const std::string fault = MergedEventFault(event, plan.folder);
      if (fault.empty()) continue;
      EventRecord failed = event;
      failed.converted = false;
      failed.error = fault + "; the same batch converts it again";
      console::Error(event.input + ": " + failed.error);
      plan.merged.Set(std::move(failed));
   }
}

} // namespace

int MergeIndex(const std::string& folderName)
{
   MergePlan plan;
   plan.folder = folderName;
   if (const int status = FindParts(plan); status != kExitSuccess) return status;
   for (const auto& [index, path] : plan.parts) MergePart(index, path, plan);
   CheckTheJobIsWhole(plan);
   FailEventsWithoutTheirFiles(plan);
   std::string error;
   const fs::path index = plan.folder / "index.json";
   if (!plan.merged.Save(index, plan.allFinished && plan.partsOk, error) || !WriteGallery(plan.folder, error)) {
      console::Error(error);
      return kExitFailure;
   }
   std::size_t failed = 0;
   for (const auto& [input, record] : plan.merged.Events()) failed += !record.converted;
   console::Note(index.string() + ": " + std::to_string(plan.merged.Events().size()) + " events from " +
                 (plan.accepted.size() == plan.parts.size() ? "" : std::to_string(plan.accepted.size()) + " of ") +
                 std::to_string(plan.parts.size()) + " parts, " + std::to_string(failed) + " failed");
   return plan.partsOk && plan.allFinished && failed == 0 ? kExitSuccess : kExitFailure;
}

} // namespace vexildump
