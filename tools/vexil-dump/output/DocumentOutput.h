// Where one document goes, and how it gets there.
//
// - A regular file, or a name that does not exist yet: the document is
//   written under a temporary name in the same folder and renamed onto the
//   name when it is complete, with the mode, owner and group the file had.
//   A file this user could not open for writing is refused, as the kernel
//   would refuse it (root may write a 0444 file, as with cp or >).
// - A regular file that a rename would change beyond its content (it has
//   other hard links, or its owner cannot be kept): the document is completed
//   in a temporary file first, then copied into the file itself.
// - A symlink is followed; its final target is written by the rules above.
// - Anything else (a device, a FIFO, a socket, standard output, /dev/stdout
//   or /dev/fd/N) is written directly, nothing staged.
// Nothing but a regular file is ever renamed over, and only temporary files
// are removed.
//
// A file of an output folder's own (a document of --all, its thumbnail,
// summary or record) is the folder's name, not a way out of it: a symlink
// or a hard link to another file of that name is replaced by the renamed
// file, so nothing outside the folder is written or truncated; a FIFO or a
// device there is written directly, as above.
#ifndef VEXIL_DUMP_DOCUMENTOUTPUT_H
#define VEXIL_DUMP_DOCUMENTOUTPUT_H

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "output/TemporaryFiles.h"

namespace vexildump {

// A stream buffer writing to a file descriptor. The first failed write is
// kept (errno) and ends the writing; Withhold() drops everything from then
// on, so a document known to be lost sends no more bytes.
class DescriptorBuffer : public std::streambuf {
public:
   explicit DescriptorBuffer(int fd);
   void Withhold() { fWithheld = true; }
   bool Withheld() const { return fWithheld; }
   // 0 while every write worked, else the errno of the first that failed.
   int WriteError() const { return fWriteError; }
   // Bytes that have reached the descriptor.
   std::size_t BytesSent() const { return fSent; }
   // Writes what is buffered; false on a write error.
   bool Flush();

protected:
   int_type overflow(int_type c) override;
   std::streamsize xsputn(const char* data, std::streamsize size) override;
   int sync() override { return Flush() ? 0 : -1; }

private:
   bool WriteAll(const char* data, std::size_t size);
   int fFd;
   bool fWithheld = false;
   int fWriteError = 0;
   std::size_t fSent = 0;
   std::vector<char> fBuffer;
};

class DocumentOutput {
public:
   // Whether a name is followed to what it leads to, or is a file of an
   // output folder's own.
   enum class Name { kFollowed, kFolderFile };
   // "-" is standard output. Null with `error` set when the target cannot be
   // written (the reason, as strerror gives it, where there is one).
   static std::unique_ptr<DocumentOutput> Open(const std::string& name, std::string& error,
                                               Name kind = Name::kFollowed);
   ~DocumentOutput();
   DocumentOutput(const DocumentOutput&) = delete;
   DocumentOutput& operator=(const DocumentOutput&) = delete;

   DescriptorBuffer& Buffer() { return *fBuffer; }
   // Whether bytes reach the target as they are written (nothing staged).
   bool Direct() const { return fMode == Mode::kDirect; }
   // Delivers the document to the target: false, with `error`, when it could
   // not be; a staged document is then dropped, the target left as it was
   // (or, for a file written in place, cut short: `error` says so).
   bool Commit(std::string& error);
   // Writes what is buffered and waits until the file system holds it
   // (fsync); false, with `error`, when it cannot.
   bool Sync(std::string& error);
   // Drops a staged document (also done when an uncommitted output dies).
   void Abandon();

private:
   enum class Mode { kDirect, kRenamed, kCopiedInPlace };
   DocumentOutput() = default;
   bool StageBeside(const std::string& target, std::string& error);
   bool CopyIntoTarget(std::string& error);

   Mode fMode = Mode::kDirect;
   std::string fTarget; // the file a staged document goes to
   int fFd = -1;        // what the buffer writes to
   bool fOwnsFd = false;
   bool fCommitted = false;
   RegisteredTemporaryFile fTemporary;
   std::unique_ptr<DescriptorBuffer> fBuffer;
};

// The name of a temporary file for target in folder: at most maxNameLength
// bytes long, target's own name cut short (on a UTF-8 character boundary)
// where the whole would be longer. The XXXXXX is for mkstemp.
std::string TemporaryNamePattern(const std::string& targetName, std::size_t maxNameLength);
// Whether a file name is one TemporaryNamePattern gives: what a process
// killed while writing (by SIGKILL, which no handler sees) leaves behind.
bool IsTemporaryName(const std::string& filename);
// Removes the files of such names in folder, for one who knows that no
// live process writes them.
void RemoveTemporaryFiles(const std::string& folder);

} // namespace vexildump

#endif
