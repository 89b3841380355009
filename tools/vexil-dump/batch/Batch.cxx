#include "batch/Batch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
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
   return DocumentOutput::Open((folder / ".vexil-dump-write-check").string(), error) ? "" : error;
}

// The manifest of one batch run, written again every few seconds while
// events finish; with index.json, the folder's page.
class ManifestWriter {
public:
   ManifestWriter(Manifest& manifest, fs::path path) : fManifest(manifest), fPath(std::move(path)) {}

   // False (and a message already said) when it could not be written.
   bool Write(bool finished)
   {
      const auto started = std::chrono::steady_clock::now();
      std::string error;
      const bool saved = fManifest.Save(fPath, finished, error) &&
                         (fPath.filename() != "index.json" || WriteGallery(fPath.parent_path(), error));
      if (!saved) console::Error(error);
      // A large manifest is written less often, so writing it never takes
      // more than a tenth of the batch's time.
      const auto now = std::chrono::steady_clock::now();
      fSoonest = now + 10 * (now - started);
      fNext = std::max(fSoonest, now + kManifestInterval);
      fChanged = false;
      return saved;
   }
   // A failure is recorded at once, as far as the cost of writing allows: a
   // full disk shows there and stops the batch, instead of failing every event.
   void Changed(bool failure)
   {
      fChanged = true;
      if (failure) fNext = fSoonest;
   }
   bool Due() const { return fChanged && std::chrono::steady_clock::now() >= fNext; }

private:
   Manifest& fManifest;
   fs::path fPath;
   bool fChanged = false;
   std::chrono::steady_clock::time_point fNext = std::chrono::steady_clock::now() + kManifestInterval;
   std::chrono::steady_clock::time_point fSoonest = std::chrono::steady_clock::now();
};

// The worker's options that make it write the documents as the batch does.
std::vector<std::string> WorkerOptions(const EncodingChoice& encoding, bool thumbnails,
                                       const std::vector<std::string>& only)
{
   std::vector<std::string> options;
   if (thumbnails) options.push_back("--thumbnails");
   if (!only.empty()) {
      std::string names;
      for (const std::string& name : only) names += (names.empty() ? "" : ",") + name;
      options.insert(options.end(), {"--only", names});
   }
   if (encoding.encoding == Encoding::kIdentity) return options;
   options.insert(options.end(), {"--compress", EncodingName(encoding.encoding)});
   if (encoding.level) options.insert(options.end(), {"--compress-level", std::to_string(encoding.level)});
   return options;
}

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

int RunBatch(const BatchOptions& options)
{
   // The whole list, sorted, so every shard of it sees the same positions.
   std::vector<std::string> inputs;
   for (const std::string& input : options.inputs) inputs.push_back(InputKey(input));
   std::sort(inputs.begin(), inputs.end());
   const std::size_t listed = inputs.size();
   inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
   if (inputs.size() < listed)
      console::Warning("" + std::to_string(listed - inputs.size()) +
               (listed - inputs.size() == 1 ? " input was" : " inputs were") +
               " listed more than once; each is converted once");
   std::map<std::string, std::string> inputOfName;
   for (const std::string& input : inputs) {
      const std::string name = EventName(input);
      if (name.empty() || name == "." || name == "..") {
         console::Error("cannot name a folder after " + ShownInput(input) + "; nothing converted");
         return kExitUsage;
      }
      if (IsRecordFile(name)) {
         console::Error("cannot name a folder after " + ShownInput(input) + ": " + name +
                  " is a file of the batch's own beside the event folders; nothing converted");
         return kExitUsage;
      }
      auto [known, inserted] = inputOfName.emplace(name, input);
      if (!inserted) {
         console::Error("two inputs would share the folder " + name + ": " + ShownInput(known->second) + " and " +
                        ShownInput(input) +
                  "; nothing converted");
         return kExitUsage;
      }
   }
   if (inputs.empty()) {
      console::Error("no inputs; nothing converted");
      return kExitUsage;
   }
   std::vector<std::string> mine;
   for (std::size_t i = 0; i < inputs.size(); ++i)
      if (!options.shard || i % options.shard->count == options.shard->index) mine.push_back(inputs[i]);

   const fs::path outputFolder = options.outputFolder;
   if (std::string error = WritableFolderError(outputFolder); !error.empty()) {
      console::Error("cannot write into " + outputFolder.string() + ": " + error + "; nothing converted");
      return kExitFailure;
   }
   FolderLock folderLock;
   FolderLock partLock;
   std::string lockError;
   if (!folderLock.Take(outputFolder / FolderLock::FolderFile(), !options.shard, lockError) ||
       (options.shard && !partLock.Take(outputFolder / FolderLock::PartFile(options.shard->index), true, lockError))) {
      console::Error("cannot convert into " + outputFolder.string() + (options.shard ? " as shard " + std::to_string(options.shard->index) : "") +
               ": " + lockError + "; nothing converted");
      return kExitFailure;
   }
   // A URL's secrets stay out of the record: it knows such an input by its HMAC.
   InputIds ids;
   if (std::string keyError; std::any_of(inputs.begin(), inputs.end(), HasSecrets) &&
                             !ids.UseFolderKey(outputFolder, keyError)) {
      console::Error(keyError + "; nothing converted");
      return kExitFailure;
   }
   auto hmacOf = [&ids](const std::string& input) { return HasSecrets(input) ? ids.Hmac(input) : std::string(); };
   auto keyOf = [&hmacOf](const std::string& input) { return RecordKey(ShownInput(input), hmacOf(input)); };
   const fs::path manifestPath =
      outputFolder / (options.shard ? "index." + std::to_string(options.shard->index) + ".json" : "index.json");
   Manifest manifest;
   std::string loadError;
   if (!manifest.Load(manifestPath, loadError)) console::Error(loadError + "; every input is converted again");
   std::map<std::string, std::string> keyOfName;
   for (const auto& [name, input] : inputOfName) keyOfName.emplace(name, keyOf(input));
   manifest.DropOthersNamed(keyOfName);
   if (options.shard)
      manifest.shard = std::to_string(options.shard->index) + "/" + std::to_string(options.shard->count);
   // What the merge checks that the parts of one job share.
   std::vector<std::string> listKeys;
   for (const std::string& input : inputs) listKeys.push_back(keyOf(input));
   manifest.listXxh3 = ListDigest(listKeys);
   manifest.listInputs = inputs.size();

   // Only this run's skipped events are marked so.
   for (const auto& [input, record] : manifest.Events()) {
      EventRecord unmarked = record;
      unmarked.skipped = false;
      manifest.Set(std::move(unmarked));
   }
   std::vector<WorkerJob> jobs;
   std::vector<std::optional<InputIdentity> > identities; // of each job's input
   std::vector<std::string> hmacs;                         // of each job's input
   std::size_t skipped = 0;
   for (const std::string& input : mine) {
      const EventRecord* record = manifest.Find(keyOf(input));
      if (!options.force && record && IsComplete(*record, outputFolder, options.encoding.encoding, options.thumbnails, options.only)) {
         EventRecord left = *record;
         left.skipped = true;
         manifest.Set(std::move(left));
         ++skipped;
         continue;
      }
      jobs.push_back({input, (outputFolder / EventName(input)).string(), WorkerOptions(options.encoding, options.thumbnails, options.only)});
      // Taken before the conversion: an input changed while it runs is converted again next time.
      identities.push_back(IdentityOf(input));
      hmacs.push_back(hmacOf(input));
      // What a run killed beyond cleaning (SIGKILL, a lost node) left: this
      // run holds the lock, so no live process writes them.
      RemoveTemporaryFiles(jobs.back().folder);
   }
   std::error_code ec;
   const std::string staleManifest = "." + manifestPath.filename().string() + ".partial-";
   for (fs::directory_iterator entry(outputFolder, ec), end; !ec && entry != end; entry.increment(ec)) {
      const std::string name = entry->path().filename().string();
      std::error_code ignored;
      if (IsTemporaryName(name) && name.rfind(staleManifest, 0) == 0) fs::remove(entry->path(), ignored);
   }

   const Progress::Style style = Progress::StyleFor(options.quiet);
   if (style != Progress::Style::Quiet) {
      std::string plan = console::Counted(mine.size(), "input");
      if (options.shard) plan += " in shard " + *manifest.shard + " of " + std::to_string(inputs.size());
      if (skipped) plan += ", " + std::to_string(skipped) + " already converted";
      console::Note(plan + ", " + std::to_string(jobs.size()) + " to convert into " + outputFolder.string());
   }

   ManifestWriter writer(manifest, manifestPath);
   if (!writer.Write(false)) return kExitFailure;
   Progress progress(style, jobs.size());
   const unsigned wantedWorkers = options.jobs ? options.jobs : UsableCores();
   const unsigned workers = WorkersTheDescriptorsAllow(wantedWorkers);
   if (workers == 0) {
      console::Error("the limit of open files (ulimit -n) leaves no room for a worker; nothing converted");
      return kExitFailure;
   }
   if (workers < wantedWorkers)
      console::Warning("the limit of open files (ulimit -n) allows " + std::to_string(workers) +
               " conversions at once, not " + std::to_string(wantedWorkers));
   // Each conversion decompresses on its share of the cores, unless told otherwise.
   if (!std::getenv("ROOT_MAX_THREADS"))
      setenv("ROOT_MAX_THREADS", std::to_string(std::max(1u, UsableCores() / workers)).c_str(), 1);
   WorkerPool pool(workers, options.timeoutSeconds);
   std::vector<std::pair<std::string, std::string> > failures;
   long peakMemoryKiB = 0;
   bool manifestFailed = false;

   auto finished = [&](std::size_t job, const WorkerOutcome& outcome) {
      const std::string& input = jobs[job].input;
      if (outcome.interrupted) return; // not for its input: the next run converts it
      peakMemoryKiB = std::max(peakMemoryKiB, outcome.report.peakMemoryKiB);
      EventRecord record = RecordOf(input, hmacs[job], outcome, outputFolder, EventName(input) + "/", options.only, true);
      record.identity = identities[job];
      if (!record.converted) failures.emplace_back(record.input, record.error);
      progress.Finished(record.input, outcome.converted, outcome.error);
      manifest.Set(std::move(record));
      writer.Changed(!outcome.converted);
   };
   auto tick = [&]() {
      progress.Tick();
      if (writer.Due() && !writer.Write(false) && !manifestFailed) {
         manifestFailed = true;
         pool.StopStarting();
         console::Error("stopping: the record of the batch cannot be written; the conversions running now finish");
      }
   };
   int stoppedBy = 0;
   try {
      stoppedBy = pool.Run(jobs, finished, tick, kTickInterval);
   } catch (const std::exception& e) {
      progress.Close();
      console::Error(std::string("the batch stopped: ") + e.what());
      writer.Write(false);
      return kExitFailure;
   }
   progress.Close();
   const bool allRan = !stoppedBy && !manifestFailed;
   if (!writer.Write(allRan)) manifestFailed = true;

   if (!failures.empty()) {
      console::Note(std::to_string(failures.size()) + " of " + std::to_string(jobs.size()) + " inputs failed:");
      for (const auto& [input, error] : failures) console::Line("  " + input + ": " + error);
   }
   if (style != Progress::Style::Quiet || stoppedBy) {
      std::ostringstream summary;
      summary << progress.Done() - progress.Failed() << " converted, " << progress.Failed() << " failed, " << skipped
              << " already converted";
      if (stoppedBy || manifestFailed) summary << ", " << jobs.size() - progress.Done() << " not converted";
      summary.setf(std::ios::fixed);
      summary.precision(1);
      summary << " in " << progress.Seconds() << " s; ";
      if (peakMemoryKiB > 0)
         summary << "largest worker " << peakMemoryKiB / 1024.0 << " MiB; ";
      else
         summary << (progress.Done() == 0 ? "no worker ran; " : "no worker reported its memory; ");
      summary << (manifestFailed ? "the record could not be written" : "record " + manifestPath.string());
      console::Note(summary.str());
   }
   if (stoppedBy) {
      console::Error("stopped by " + SignalName(stoppedBy) + "; the same command converts the rest");
      EndBySignal(stoppedBy);
   }
   return failures.empty() && !manifestFailed ? kExitSuccess : kExitFailure;
}

int RunOneWithTimeout(const std::string& input, const std::string& folder, double timeoutSeconds, bool quiet,
                      const EncodingChoice& encoding, bool thumbnails, const std::vector<std::string>& only)
{
   WorkerPool pool(1, timeoutSeconds);
   WorkerOutcome result;
   const int stoppedBy = pool.Run({{input, folder, WorkerOptions(encoding, thumbnails, only)}}, [&](std::size_t, const WorkerOutcome& outcome) { result = outcome; },
                                  [] {}, kTickInterval);
   if (stoppedBy) EndBySignal(stoppedBy);
   // The summary that one input alone gets (ConvertAll), from what its worker reported.
   if (result.converted) {
      Manifest summary;
      summary.Set(RecordOf(input, "", result, folder, "", only, true));
      std::string error;
      if (!summary.Save(fs::path(folder) / "summary.json", true, error)) {
         console::Error(error);
         return kExitFailure;
      }
   }
   if (result.converted) {
      if (!quiet) console::Note("converted " + ShownInput(input) + " into " + folder);
      return kExitSuccess;
   }
   console::Error(ShownInput(input) + ": " + result.error);
   return kExitFailure;
}

namespace {

// The digest of the inputs the merged parts record, as a batch takes it of its list.
std::string MergedListDigest(const Manifest& merged)
{
   std::vector<std::string> keys;
   for (const auto& [key, record] : merged.Events()) keys.push_back(key);
   return ListDigest(keys);
}

} // namespace

int MergeIndex(const std::string& folderName)
{
   const fs::path folder = folderName;
   static const std::regex partName(R"(index\.([0-9]{1,9})\.json)");
   std::map<unsigned, fs::path> parts;
   std::error_code ec;
   for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
      std::smatch match;
      const std::string name = entry->path().filename().string();
      if (std::regex_match(name, match, partName)) parts[static_cast<unsigned>(std::stoul(match[1]))] = entry->path();
   }
   if (ec) {
      console::Error("cannot read " + folder.string() + ": " + ec.message());
      return kExitFailure;
   }
   if (parts.empty()) {
      console::Error("no manifest parts index.K.json in " + folder.string());
      return kExitFailure;
   }
   // The tasks of the job have ended: none holds the folder.
   FolderLock lock;
   std::string lockError;
   if (!lock.Take(folder / FolderLock::FolderFile(), true, lockError)) {
      console::Error("cannot merge the parts of " + folder.string() + ": " + lockError);
      return kExitFailure;
   }
   Manifest merged;
   std::set<unsigned> counts;
   std::set<unsigned> accepted;
   std::map<std::string, fs::path> partOfInput; // by RecordKey
   std::optional<std::string> listXxh3;
   std::optional<std::size_t> listInputs;
   fs::path listPart; // the first part that gave them
   std::size_t overlaps = 0;
   bool allFinished = true;
   bool partsOk = true;
   for (const auto& [index, path] : parts) {
      Manifest part;
      std::string error;
      if (!part.Load(path, error)) {
         console::Error(error);
         partsOk = false;
         continue;
      }
      Shard shard;
      if (!part.shard || !ParseShard(*part.shard, shard).empty() || shard.index != index) {
         console::Error(path.string() + " is not the record of shard " + std::to_string(index));
         partsOk = false;
         continue;
      }
      // A part of an earlier version says nothing of its list.
      if (part.listXxh3 && listXxh3 && (*part.listXxh3 != *listXxh3 || part.listInputs != listInputs)) {
         console::Error(path.string() + " and " + listPart.string() + " come from different input lists");
         partsOk = false;
         continue;
      }
      if (part.listXxh3 && !listXxh3) {
         listXxh3 = part.listXxh3;
         listInputs = part.listInputs;
         listPart = path;
      }
      counts.insert(shard.count);
      accepted.insert(index);
      allFinished = allFinished && part.finished;
      if (!part.finished) console::Error(path.string() + ": its batch did not run to its end");
      for (const auto& [key, record] : part.Events()) {
         auto [earlier, first] = partOfInput.emplace(key, path);
         if (!first) {
            if (++overlaps <= 5)
               console::Error(record.input + " is in two parts, " + earlier->second.string() + " and " +
                              path.string());
            continue;
         }
         merged.Set(record);
      }
   }
   if (overlaps) {
      if (overlaps > 5) console::Error(std::to_string(overlaps) + " inputs in all are in two parts");
      partsOk = false;
   }
   if (counts.size() > 1) {
      std::string splits;
      for (unsigned count : counts) splits += (splits.empty() ? "" : ", ") + std::to_string(count);
      console::Error("the parts come from batches split in different numbers of shards: " + splits);
      partsOk = false;
   } else if (counts.size() == 1) {
      const unsigned count = *counts.begin();
      std::string missing;
      unsigned named = 0;
      for (unsigned k = 0; k < count && named < 5; ++k)
         if (!accepted.count(k)) missing += (named++ ? ", index." : "index.") + std::to_string(k) + ".json";
      const std::size_t absent = count - accepted.size();
      if (absent > 0) {
         // One line, however many are missing.
         console::Error((absent == 1 ? "no part " : "no parts ") + missing + (absent > named ? ", ..." : "") + " of the " +
                  std::to_string(count) + " shards" + (absent == 1 ? "" : ": " + std::to_string(absent) + " missing"));
         partsOk = false;
      } else if (partsOk && allFinished && listInputs && merged.Events().size() != *listInputs) {
         console::Error("the parts record " + std::to_string(merged.Events().size()) + " of the list's " +
                  std::to_string(*listInputs) + " inputs");
         partsOk = false;
      } else if (partsOk && allFinished && listXxh3 && MergedListDigest(merged) != *listXxh3) {
         console::Error("the parts record other inputs than the list they were given: a part was rewritten");
         partsOk = false;
      }
   }
   // A converted event whose documents (or thumbnail) are no longer all there is a failure.
   for (const auto& [key, event] : merged.Events()) {
      if (!event.converted) continue;
      const std::string fault = MergedEventFault(event, folder);
      if (fault.empty()) continue;
      EventRecord failed = event;
      failed.converted = false;
      failed.error = fault + "; the same batch converts it again";
      console::Error(event.input + ": " + failed.error);
      merged.Set(std::move(failed));
   }
   std::string error;
   if (!merged.Save(folder / "index.json", allFinished && partsOk, error) || !WriteGallery(folder, error)) {
      console::Error(error);
      return kExitFailure;
   }
   std::size_t failed = 0;
   for (const auto& [input, record] : merged.Events()) failed += !record.converted;
   console::Note((folder / "index.json").string() + ": " + std::to_string(merged.Events().size()) + " events from " +
                 (accepted.size() == parts.size() ? "" : std::to_string(accepted.size()) + " of ") +
                 std::to_string(parts.size()) + " parts, " + std::to_string(failed) + " failed");
   return partsOk && allFinished && failed == 0 ? kExitSuccess : kExitFailure;
}

} // namespace vexildump
