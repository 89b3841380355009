// How a batch's record names an input. A URL's user name, password and
// query (tokens, signatures) are secrets: the record shows the input without
// them, and keeps of one that has them a keyed hash of it as given, which
// tells a rerun whether it comes with the same secrets without letting
// anyone who reads the record test guesses at them. The key is the user's
// own, kept outside every output folder (a folder is served and shared
// whole), and so shared by the shards of a job on a shared home.
#ifndef VEXIL_DUMP_INPUTIDS_H
#define VEXIL_DUMP_INPUTIDS_H

#include <filesystem>
#include <string>

#include "EventRecord.h"

namespace vexildump {

using vexil::ShownInput;

// Whether ShownInput leaves something out of input.
bool HasSecrets(const std::string& input);

class InputIds {
public:
   // The name of the key's file that earlier versions kept in the output
   // folder, where anyone who reads the folder could use it.
   static std::string FolderKeyFile() { return ".vexil-dump.key"; }

   // The user's key file: $XDG_STATE_HOME/vexil-dump/input-key, else
   // $HOME/.local/state/vexil-dump/input-key; empty when neither is set.
   static std::filesystem::path UserKeyFile();

   // Reads the user's key, making it first (mode 0600, in a folder of mode
   // 0700) when there is none. False, with why, when it can be neither read
   // nor made.
   bool UseUserKey(std::string& error);

   // HMAC-SHA-256 of input under the user's key, 64 hexadecimal digits;
   // UseUserKey must have succeeded.
   std::string Hmac(const std::string& input) const;

private:
   std::string fKey;
};

} // namespace vexildump

#endif
