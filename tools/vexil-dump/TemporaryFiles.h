// The temporary files of a run, and the signals that end a run early. A run
// interrupted by SIGINT, SIGTERM, SIGHUP or SIGPIPE removes every temporary
// file it holds and then dies of that signal, so its parent sees the usual
// status and no partial document is left behind.
#ifndef VEXIL_DUMP_TEMPORARYFILES_H
#define VEXIL_DUMP_TEMPORARYFILES_H

#include <csignal>
#include <string>

namespace vexildump {

// Installs the removing handlers. A signal the process was started with
// ignored (nohup, trap '' PIPE) stays ignored. Call once, early in main.
void RemoveTemporaryFilesOnSignals();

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

   const std::string& Path() const { return path_; }

private:
   std::string path_;
   int slot_ = -1;
};

// Holds back the four signals while it lives: a file written in place is not
// left half-copied by an interruption, which takes effect right after.
class SignalsHeldBack {
public:
   SignalsHeldBack();
   ~SignalsHeldBack();
   SignalsHeldBack(const SignalsHeldBack&) = delete;
   SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
   sigset_t previous_;
};

} // namespace vexildump

#endif
