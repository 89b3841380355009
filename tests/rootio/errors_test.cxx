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

// A VEXIL_NET_TIMEOUT that is no whole number of seconds XRootD can take is
// refused when a URL is opened, before any request; a good one is used.
TEST(NetworkTimeout, AWrongValueRefusesTheOpenOfAURL)
{
   struct Case {
      const char* value;
      bool refused;
   };
   const Case cases[] = {{"0", true},     {"-5", true},   {"abc", true},
                         {"2s", true},    {"65536", true}, {"99999999999999999999", true},
                         {"30", false},   {"65535", false}};
   const char* before = std::getenv("VEXIL_NET_TIMEOUT");
   const std::string saved = before ? before : "";
   for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      setenv("VEXIL_NET_TIMEOUT", c.value, 1);
      for (const char* url : {"http://127.0.0.1:9/event.root", "root://127.0.0.1:9//event.root"}) {
         std::string message;
         try {
            openByteSource(url);
         } catch (const FileError& e) {
            message = e.what();
         }
         EXPECT_EQ(message.find("VEXIL_NET_TIMEOUT is \"" + std::string(c.value) + "\"") != std::string::npos, c.refused)
            << url << ": " << message;
      }
      if (!c.refused) EXPECT_EQ(networkTimeoutSeconds(), std::atoi(c.value));
   }
   if (before)
      setenv("VEXIL_NET_TIMEOUT", saved.c_str(), 1);
   else
      unsetenv("VEXIL_NET_TIMEOUT");
}

} // namespace
