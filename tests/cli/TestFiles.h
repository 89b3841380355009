// Reading back what a command wrote, for the command-line tests.
#ifndef VEXIL_TESTS_CLI_TESTFILES_H
#define VEXIL_TESTS_CLI_TESTFILES_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace clitest {

// The running test's own folder, made empty: PREFIX-PID/Suite.Name in the
// temporary folder, so parallel test processes never share one.
inline std::filesystem::path FreshTestFolder(const std::string& prefix)
{
   const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
   std::string name = std::string(info->test_suite_name()) + "." + info->name();
   for (char& c : name)
      if (c == '/') c = '_';
   const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid())) / name;
   std::filesystem::remove_all(dir);
   std::filesystem::create_directories(dir);
   return dir;
}

// Removes a test's folder, and its process's folder once nothing else is in it,
// however the test ended. VEXIL_KEEP_FAILED_TEST_FOLDERS keeps a failed test's,
// to be looked at.
inline void RemoveTestFolder(const std::filesystem::path& dir)
{
   if (testing::Test::HasFailure() && std::getenv("VEXIL_KEEP_FAILED_TEST_FOLDERS")) {
      std::cerr << "kept " << dir.string() << "\n";
      return;
   }
   std::filesystem::remove_all(dir);
   std::error_code ec;
   std::filesystem::remove(dir.parent_path(), ec);
}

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

// The files of one event's folder but the summary.json that one-file --all
// writes there (a batch's index.json holds what it says).
inline std::set<std::string> EventFilesIn(const std::filesystem::path& folder)
{
   std::set<std::string> names = FilesIn(folder);
   names.erase("summary.json");
   return names;
}

// Its documents: neither that summary nor the thumbnail.
inline std::set<std::string> DocumentsIn(const std::filesystem::path& folder)
{
   std::set<std::string> names = EventFilesIn(folder);
   names.erase("thumbnail.png");
   return names;
}

} // namespace clitest

#endif
