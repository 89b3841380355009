// What a batch knows an input by in its record. A URL's user name, password
// and query (tokens, signatures) are secrets: the record shows the input
// without them, and knows one that has them by a keyed hash of it, which
// tells a rerun of the same URL without letting anyone who reads the record
// test guesses at the secret. The key is the output folder's own, shared by
// the shards that convert into it.
#ifndef VEXIL_DUMP_INPUTIDS_H
#define VEXIL_DUMP_INPUTIDS_H

#include <filesystem>
#include <string>

namespace vexildump {

// The input as the command shows and records it: a URL without its user
// name, password and query.
std::string ShownInput(const std::string& input);

// Whether ShownInput leaves something out of input.
bool HasSecrets(const std::string& input);

class InputIds {
public:
   // The name of the key's file in the output folder.
   static std::string KeyFile() { return ".vexil-dump.key"; }

   // Reads the folder's key, making it first (mode 0600) when there is none.
   // False, with why, when it can be neither read nor made.
   bool UseFolderKey(const std::filesystem::path& folder, std::string& error);

   // HMAC-SHA-256 of input under the folder's key, 64 hexadecimal digits;
   // UseFolderKey must have succeeded.
   std::string Hmac(const std::string& input) const;

private:
   std::string fKey;
};

} // namespace vexildump

#endif
