// The output folder's own bookkeeping beside its event folders: the names
// of its record files and locks, the folder an input's event goes into,
// the shard of a job a record belongs to, the lock that keeps two runs
// from writing one record, and the record of an event from what its
// conversion reported.
#ifndef VEXIL_DUMP_OUTPUTFOLDER_H
#define VEXIL_DUMP_OUTPUTFOLDER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/Manifest.h"
#include "record/WorkerReport.h"

namespace vexildump {

using vexil::EventName;
using vexil::IsUrl;

// The names of the record, its pages, the locks, the Slurm job's shard
// count, the write check, the key earlier versions kept and what is staged
// under a temporary name beside the event folders: no event folder may take one.
bool IsRecordFile(const std::string& name);

// The inputs whose position in the sorted list is index modulo count.
struct Shard {
   unsigned index = 0;
   unsigned count = 1;
};

// "K/N" with 0 <= K < N; an empty string when text is one, else what is wrong.
std::string ParseShard(const std::string& text, Shard& shard);

// One writer per output folder: a flock on a file of the folder, held while
// the process lives. A batch and one input's --all hold the folder's own
// exclusively, a shard's task the folder's shared and its part's
// exclusively, so the tasks of one job run side by side but no two runs
// write one folder. The file names the last holder.
class FolderLock {
public:
   static std::string FolderFile() { return ".vexil-dump.lock"; }
   static std::string PartFile(unsigned shard) { return ".vexil-dump." + std::to_string(shard) + ".lock"; }

   // False, with why (who holds it, when another process does). The file is
   // the folder's own: a symlink, a FIFO or a file of other links there is
   // refused, never followed or truncated. removeWhenDone: the file goes when
   // the lock does (one input's folder keeps only its documents).
   bool Take(const std::filesystem::path& path, bool exclusive, std::string& error, bool removeWhenDone = false);
   FolderLock() = default;
   ~FolderLock();
   FolderLock(const FolderLock&) = delete;
   FolderLock& operator=(const FolderLock&) = delete;

private:
   bool Open(std::string& error);
   int fFd = -1;
   std::filesystem::path fPath;
   bool fRemoveWhenDone = false;
};

// Runs convert (one input's --all into folder) holding the folder's lock as
// a batch does, so that two runs never remove each other's documents; the
// folder is made first when needed, and goes again when convert left it
// empty. Returns convert's exit status, or a failure when another holds it.
int HoldingFolder(const std::string& folder, const std::function<int()>& convert);

// What a conversion of one input did, as its report tells it.
struct ConversionOutcome {
   bool converted = false;
   std::string error; // why not, when not converted
   WorkerReport report;
};

// The record of an input from what its conversion did; prefix goes before
// the names of its files (the event's folder, in a batch); inputHmac: the
// id of an input with secrets, which its record shows without them;
// hashFiles: each document's XXH3 as it lies in outputFolder goes into the
// record (a document that cannot be read then is left out of it).
EventRecord RecordOf(const std::string& input, const std::string& inputHmac, const ConversionOutcome& outcome,
                     const std::filesystem::path& outputFolder, const std::string& prefix,
                     const std::vector<std::string>& only, bool hashFiles);

} // namespace vexildump

#endif
