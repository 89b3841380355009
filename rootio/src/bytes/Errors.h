// What rootio throws when a file cannot be read or written as asked. The
// API layer turns either kind into a ROOT-style message and a failed result.
#ifndef ROOTIO_BYTES_ERRORS_H
#define ROOTIO_BYTES_ERRORS_H

#include <cstring>
#include <stdexcept>
#include <string>

namespace rootio {

// Either of the two below: for the places that report both alike.
class FileError : public std::runtime_error {
public:
   using std::runtime_error::runtime_error;
};

// The content does not hold what the format promises (or a value cannot be
// written within its limits).
class FormatError : public FileError {
public:
   using FileError::FileError;
};

// The system or a server refused: a file that cannot be opened, a read or
// write that failed, a lost connection. systemError: the errno behind it,
// whose reason ends the message ("what: reason", or the reason alone).
class IOError : public FileError {
public:
   explicit IOError(const std::string& what, int systemError = 0)
      : FileError(systemError == 0 ? what : (what.empty() ? "" : what + ": ") + std::strerror(systemError)),
        fSystemError(systemError)
   {
   }
   int systemError() const { return fSystemError; }

private:
   int fSystemError;
};

} // namespace rootio

#endif
