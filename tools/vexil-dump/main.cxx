// vexil-dump: the VexilReader dumps from the command line. Every document is
// written by the library's own dump method, so its bytes are the library's.
// main reads the command line into one mode and hands it to its piece.
#include <cstdlib>
#include <exception>
#include <string>
#include <type_traits>
#include <variant>

#include "TROOT.h"
#include "batch/Batch.h"
#include "command/CommandLine.h"
#include "console/Console.h"
#include "conversion/Conversion.h"
#include "gallery/Gallery.h"
#include "output/Signals.h"
#include "record/OutputFolder.h"
#include "record/WorkerReport.h"
#include "validation/Validate.h"

using namespace vexildump;

namespace {

int RunWorker(const WorkerMode& worker)
{
   WorkerReportWriter report(worker.reportFd);
   console::ReportTo(&report);
   const int status = ConvertAll(worker.all, &report);
   report.PeakMemory();
   console::ReportTo(nullptr);
   return status;
}

// One input's --all holds its folder as a batch does.
int RunOneInput(const AllMode& asked)
{
   return HoldingFolder(asked.all.folder, [&asked] {
      if (asked.timeoutSeconds > 0)
         return RunOneWithTimeout(asked.all, asked.timeoutSeconds, WorkerArguments(asked.all.choice));
      AllOptions options = asked.all;
      options.folderOfAnother = !options.choice.only.empty() && !FolderHoldsThisInput(options.folder, options.input);
      return ConvertAll(options, nullptr);
   });
}

int Run(const Mode& mode)
{
   return std::visit(
      [](const auto& asked) -> int {
         using Asked = std::decay_t<decltype(asked)>;
         if constexpr (std::is_same_v<Asked, Finished>) return asked.status;
         if constexpr (std::is_same_v<Asked, ValidateMode>) return RunValidate(asked.paths);
         if constexpr (std::is_same_v<Asked, MergeMode>) return MergeIndex(asked.folder);
         if constexpr (std::is_same_v<Asked, GalleryMode>) return RunGallery(asked.folder);
         if constexpr (std::is_same_v<Asked, ListMode>) return ListInput(asked.input);
         if constexpr (std::is_same_v<Asked, DocumentMode>)
            return ConvertOne(asked.input, asked.document, asked.output, asked.encoding);
         if constexpr (std::is_same_v<Asked, AllMode>) return RunOneInput(asked);
         if constexpr (std::is_same_v<Asked, WorkerMode>) return RunWorker(asked);
         if constexpr (std::is_same_v<Asked, BatchMode>) return RunBatch(asked.batch);
      },
      mode);
}

// A conversion in this process decompresses its input on a pool of threads;
// a batch's workers, and the one of --timeout, take their share through
// ROOT_MAX_THREADS, which EnableImplicitMT(0) reads.
void StartImplicitMT(const CommandLine& command)
{
   if (command.threads) setenv("ROOT_MAX_THREADS", std::to_string(command.threads).c_str(), 1);
   const Mode& mode = command.mode;
   const bool convertsHere = std::holds_alternative<DocumentMode>(mode) || std::holds_alternative<WorkerMode>(mode) ||
                             (std::holds_alternative<AllMode>(mode) && std::get<AllMode>(mode).timeoutSeconds <= 0);
   if (!convertsHere) return;
   ROOT::EnableImplicitMT(command.threads);
   // One thread is the conversion's own: no pool beside it.
   if (ROOT::GetThreadPoolSize() < 2) ROOT::DisableImplicitMT();
}

int Main(int argc, char** argv)
{
   const CommandLine command = ParseCommandLine(argc, argv);
   SetDisplayUrlTemplate(command.displayUrl);
   if (command.batchPid > 0) DieWithTheBatch(command.batchPid);
   StartImplicitMT(command);
   return Run(command.mode);
}

} // namespace

// Sets up the signal handling, then turns what Main returns or throws into the exit status.
int main(int argc, char** argv)
{
   // Comes before Main, so that it is in place before the first output is opened under its
   // temporary name.
   RemoveTemporaryFilesOnSignals();
   // Whatever fails, the command says so and ends with its status: never
   // by an uncaught exception, which would leave no message and no record.
   try {
      return Main(argc, argv);
   } catch (const std::exception& e) {
      console::Error(std::string("stopped by an unexpected error: ") + e.what());
   } catch (...) {
      console::Error("stopped by an unexpected error");
   }
   // Reached after either handler, so an unexpected error ends with the same status as a failed
   // conversion.
   return kExitFailure;
}
