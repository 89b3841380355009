// Reading back what a command wrote, for the command-line tests.
#ifndef VEXIL_TESTS_CLI_TESTFILES_H
#define VEXIL_TESTS_CLI_TESTFILES_H

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace clitest {

inline std::string ReadFile(const std::filesystem::path& path)
{
   std::ifstream in(path, std::ios::binary);
   std::ostringstream text;
   text << in.rdbuf();
   return text.str();
}

// The names in folder, files and folders alike.
inline std::set<std::string> FilesIn(const std::filesystem::path& folder)
{
   std::set<std::string> names;
   for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
   return names;
}

} // namespace clitest

#endif
