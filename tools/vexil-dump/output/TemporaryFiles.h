// The temporary files of a run: the names a signal that ends the run
// early removes (Signals.h), so no partial document is left behind.
#ifndef VEXIL_DUMP_TEMPORARYFILES_H
#define VEXIL_DUMP_TEMPORARYFILES_H

#include <string>

namespace vexildump {

// Removes every registered file; safe in a signal handler (Signals.h).
void RemoveRegisteredTemporaryFiles();

// A name the handlers remove while it is registered.
class RegisteredTemporaryFile {
public:
   RegisteredTemporaryFile() = default;
   // Registers path; false when the path is too long or every slot is taken.
   bool Register(const std::string& path);
   // Removes the file now and stops guarding it.
   void Remove();
   // Stops guarding the name (the file was renamed to its final name).
   void Forget();
   ~RegisteredTemporaryFile() { Remove(); }
   RegisteredTemporaryFile(const RegisteredTemporaryFile&) = delete;
   RegisteredTemporaryFile& operator=(const RegisteredTemporaryFile&) = delete;

   const std::string& Path() const { return fPath; }

private:
   std::string fPath;
   int fSlot = -1;
};

} // namespace vexildump

#endif
