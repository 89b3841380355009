// What the system refuses is an IOError with its reason; what a file's
// bytes get wrong is a FormatError. Callers report both as a FileError.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "file/ByteSource.h"
#include "file/FileReader.h"
#include "file/FileWriter.h"

namespace {

using namespace rootio;
namespace fs = std::filesystem;

class Errors : public testing::Test {
protected:
   void SetUp() override
   {
      std::string pattern = testing::TempDir() + "rootio-errors-XXXXXX";
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      fFolder = pattern;
   }
   void TearDown() override
   {
      if (!fFolder.empty()) fs::remove_all(fFolder);
   }
   std::string path(const std::string& name) const { return (fs::path(fFolder) / name).string(); }

   std::string fFolder;
};

// The error thrown by call, checked to be an IOError for errno (0: none) with that message.
template <class Call>
void expectIOError(Call&& call, int systemError, const std::string& message)
{
   try {
      call();
      ADD_FAILURE() << "no error";
   } catch (const IOError& e) {
      EXPECT_EQ(e.systemError(), systemError);
      EXPECT_EQ(e.what(), message);
   } catch (const std::exception& e) {
      ADD_FAILURE() << "not an IOError: " << e.what();
   }
}

TEST_F(Errors, OpenAndWriteFailuresAreIOErrorsWithTheSystemReason)
{
   expectIOError([&] { openLocalSource(path("missing.root")); }, ENOENT, std::strerror(ENOENT));
   expectIOError([&] { openLocalSource(fFolder); }, 0, "not a regular file");
   expectIOError([&] { FileWriter(path("no-folder/new.root"), "new.root", "", 101); }, ENOENT, std::strerror(ENOENT));
   EXPECT_FALSE(fs::exists(path("no-folder")));
}

TEST_F(Errors, ContentThatBreaksTheFormatIsAFormatError)
{
   std::ofstream(path("text.root")) << std::string(200, 'x');
   try {
      FileReader reader(openLocalSource(path("text.root")));
      ADD_FAILURE() << "a text file opened as a ROOT file";
   } catch (const IOError& e) {
      ADD_FAILURE() << "an IOError: " << e.what();
   } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "not a ROOT file (no \"root\" magic)");
   }
}

} // namespace
