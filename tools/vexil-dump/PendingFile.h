// A file written under a temporary name in the folder of its target and
// renamed onto the target only when it is complete, so a failed run never
// leaves a partial file where a good one was expected.
#ifndef VEXIL_DUMP_PENDINGFILE_H
#define VEXIL_DUMP_PENDINGFILE_H

#include <filesystem>
#include <string>

namespace vexildump {

class PendingFile {
public:
   // Creates an empty temporary file beside target; Ok() tells whether that
   // worked, Error() why not.
   explicit PendingFile(const std::filesystem::path& target);
   // Removes the temporary file unless it was committed.
   ~PendingFile();
   PendingFile(const PendingFile&) = delete;
   PendingFile& operator=(const PendingFile&) = delete;

   bool Ok() const { return error_.empty(); }
   const std::string& Error() const { return error_; }
   const std::filesystem::path& TemporaryPath() const { return temporary_; }

   // Renames the temporary file onto the target; false (and Error()) on failure.
   bool Commit();

   // Whether a file name is one a PendingFile gives its temporary file: what
   // a process killed while writing leaves behind.
   static bool IsTemporaryName(const std::string& filename);

private:
   std::filesystem::path target_;
   std::filesystem::path temporary_;
   std::string error_;
   bool committed_ = false;
};

} // namespace vexildump

#endif
