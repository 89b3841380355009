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

#include "RootioUrls.h"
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

// A URL in a message has no user name, password or query (tokens and
// signatures); an @ of the path or the query is no user's.
TEST(UrlNames, WithoutCredentialsLeavesOutUserPasswordAndQuery)
{
   const std::pair<const char*, const char*> cases[] = {
      {"http://u:p@host:8080/a/b.root?X-Amz-Signature=s", "http://host:8080/a/b.root"},
      {"https://u:p@host?X-Amz-Signature=s@t", "https://host"},
      {"http://host?token=a@b", "http://host"},
      {"http://u:p@host#part", "http://host#part"},
      {"root://user@host//data/x.root", "root://host//data/x.root"},
      {"http://host/p@th/x.root?a=b@c", "http://host/p@th/x.root"},
      {"http://host/x.root", "http://host/x.root"},
      {"/local/a?b@c.root", "/local/a?b@c.root"},
   };
   for (const auto& [url, shown] : cases) EXPECT_EQ(withoutCredentials(url), shown) << url;
}

// A network setting of a value it cannot take (VEXIL_NET_TIMEOUT: a whole
// number of seconds XRootD can take; VEXIL_NET_WHOLE_FILE_BYTES: a whole
// number of bytes) is refused when a URL is opened, before any request; a
// good one is used.
TEST(NetworkSettings, AWrongValueRefusesTheOpenOfAURL)
{
   struct Case {
      const char* variable;
      const char* value;
      bool refused;
   };
   const char* const kTimeout = "VEXIL_NET_TIMEOUT";
   const char* const kWhole = "VEXIL_NET_WHOLE_FILE_BYTES";
   const Case cases[] = {{kTimeout, "0", true},   {kTimeout, "-5", true},     {kTimeout, "abc", true},
                         {kTimeout, "2s", true},  {kTimeout, "65536", true},  {kTimeout, "99999999999999999999", true},
                         {kTimeout, "30", false}, {kTimeout, "65535", false}, {kWhole, "-1", true},
                         {kWhole, "1MiB", true},  {kWhole, " 5", true},       {kWhole, "99999999999999999999", true},
                         {kWhole, "0", false},    {kWhole, "4194304", false}};
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
      const char* before = std::getenv(c.variable);
      const std::string saved = before ? before : "";
      setenv(c.variable, c.value, 1);
      for (const char* url : {"http://127.0.0.1:9/event.root", "root://127.0.0.1:9//event.root"}) {
         std::string message;
         try {
            openByteSource(url);
         } catch (const FileError& e) {
            message = e.what();
         }
         EXPECT_EQ(message.find(std::string(c.variable) + " is \"" + c.value + "\"") != std::string::npos, c.refused)
            << url << ": " << message;
      }
      if (!c.refused && c.variable == kTimeout) {
         EXPECT_EQ(networkTimeoutSeconds(), std::atoi(c.value));
      }
      if (!c.refused && c.variable == kWhole) {
         EXPECT_EQ(wholeFileBytes(), std::strtoull(c.value, nullptr, 10));
      }
      if (before)
         setenv(c.variable, saved.c_str(), 1);
      else
         unsetenv(c.variable);
   }
}

} // namespace
