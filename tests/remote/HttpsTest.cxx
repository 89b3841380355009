// Files read over https:// from nginx with certificates of a CA the test
// makes: with that CA given as users give it, every document of the chain
// event byte for byte; a certificate that names another host, has expired
// or comes from an unknown CA, refused with the reason.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Documents.h"
#include "Support.h"
#include "TestServers.h"

namespace fs = std::filesystem;

namespace vexiltest {
namespace {

const std::string kRootFiles = std::string(VEXIL_SHARED_DIR) + "/rootfiles/";
const char* const kChain = "chain-event-root-5.34.root";

// A certificate's validity, in openssl's dates.
constexpr const char* kLongAgo = "20200101000000Z";
// An expired certificate's whole validity, 2020 to 2021, lies in the past. The others start on the
// same old date and run to 2099, so their dates can't be the cause of a refusal.
constexpr const char* kAYearLater = "20210101000000Z";
constexpr const char* kFarAhead = "20991231235959Z";

// Made once for the whole program and shared by its tests. Members are destroyed in reverse order,
// so the servers go before the certificates object they were set up from.
struct Servers {
   std::string folder;
   std::unique_ptr<TestCertificates> certificates;
   std::unique_ptr<NginxServer> trusted, otherHost, expired, stranger;
};
// Null until the serving folder exists; the fixture and TearDown both check it.
Servers* gServers = nullptr;

class HttpsServers : public testing::Environment {
public:
   // An ASSERT that fails here returns early and can leave some of the pointers in gServers null.
   void SetUp() override
   {
      BypassProxies();
      const std::string folder = MakeServingFolder("vexil-https");
      ASSERT_FALSE(folder.empty());
      // Assigned before the steps that can fail, so that TearDown still finds the folder to
      // remove.
      gServers = new Servers{folder, nullptr, nullptr, nullptr, nullptr, nullptr};
      std::error_code copied;
      // The error_code overload throws nothing, so a failed copy is reported by the assertion
      // below.
      fs::copy_file(kRootFiles + kChain, folder + "/data/" + kChain, copied);
      ASSERT_FALSE(copied) << copied.message();
      gServers->certificates = std::make_unique<TestCertificates>(folder);
      TestCertificates& ca = *gServers->certificates;
      const TlsIdentity trusted = ca.Sign("trusted", "IP:127.0.0.1, DNS:localhost", kLongAgo, kFarAhead);
      // Same CA and dates as the trusted one: only the name is wrong for a client that connects to
      // 127.0.0.1.
      const TlsIdentity otherHost = ca.Sign("other-host", "DNS:elsewhere.example", kLongAgo, kFarAhead);
      const TlsIdentity expired = ca.Sign("expired", "IP:127.0.0.1", kLongAgo, kAYearLater);
      const TlsIdentity stranger = ca.Sign("stranger", "IP:127.0.0.1", kLongAgo, kFarAhead, true);
      ASSERT_EQ(ca.Failure(), "");
      gServers->trusted = std::make_unique<NginxServer>(folder, "trusted", trusted);
      gServers->otherHost = std::make_unique<NginxServer>(folder, "other-host", otherHost);
      gServers->expired = std::make_unique<NginxServer>(folder, "expired", expired);
      gServers->stranger = std::make_unique<NginxServer>(folder, "stranger", stranger);
   }
   void TearDown() override
   {
      if (!gServers) return;
      std::error_code ignored;
      // Copied first, because the delete destroys the string and the folder must outlast the
      // servers that use it.
      const std::string folder = gServers->folder;
      delete gServers;
      gServers = nullptr;
      fs::remove_all(folder, ignored);
   }
};
// Registered during static initialization, before main runs the tests. GoogleTest owns the
// environment and deletes it.
const auto* const kHttpsServers = testing::AddGlobalTestEnvironment(new HttpsServers);

// The variables through which a user names CA certificates.
const char* const kAuthorityVariables[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE"};

class Https : public ReaderTest {
protected:
   void SetUp() override
   {
      ReaderTest::SetUp();
      ASSERT_NE(gServers, nullptr);
      // Values inherited from the caller's shell would add a CA of their own; with both cleared, a
      // test sees just the one it sets.
      for (const char* variable : kAuthorityVariables) unsetenv(variable);
   }
   void TearDown() override
   {
      for (const char* variable : kAuthorityVariables) unsetenv(variable);
      ReaderTest::TearDown();
   }
   // A server that failed to start is recorded as a non-fatal failure, since ASSERT can't be used
   // in a function that returns a value; the URL is returned all the same.
   static std::string Url(const NginxServer& server)
   {
      EXPECT_EQ(server.Failure(), "");
      return server.Url(std::string("/data/") + kChain);
   }
};

// The dump that wrote a reference document, by the document's file name:
// spacepoints-OPTION.json, or DumpVtx.json and the like.
const vexil::Document* DocumentOfFile(const std::string& file)
{
   // The comparison ignores case for the Dump files: DumpVtx.json has the stem "DumpVtx", which
   // matches a document named "vtx". Space-point names must match exactly.
   const std::string stem = fs::path(file).stem().string();
   for (const vexil::Document& d : vexil::kDocuments) {
      const std::string name = d.name;
      if (vexil::IsSpacePoints(d) ? stem == "spacepoints-" + name
                                  : strcasecmp(stem.c_str(), ("Dump" + name).c_str()) == 0)
         return &d;
   }
   return nullptr;
}

class HttpsWithAuthority : public Https, public testing::WithParamInterface<const char*> {};

TEST_P(HttpsWithAuthority, ReadsEveryDocumentOfTheChainEventByteForByte)
{
   // One variable is set per instance, so each is shown to be enough without the other.
   setenv(GetParam(), gServers->certificates->AuthorityFile().c_str(), 1);
   const std::string url = Url(*gServers->trusted);
   size_t compared = 0;
   for (const auto& entry : fs::directory_iterator(kRootFiles + "chain-event-root-5.34.documents")) {
      const vexil::Document* document = DocumentOfFile(entry.path().string());
      ASSERT_NE(document, nullptr) << entry.path();
      testing::internal::CaptureStderr();
      const std::string text = Dump(url, [&](VexilReader& r) { vexil::Write(*document, r); });
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << entry.path();
      // Compared inside EXPECT_TRUE so that a mismatch prints the file's path, not two whole
      // documents.
      EXPECT_TRUE(text == ReadFile(entry.path().string())) << entry.path() << " differs";
      ++compared;
   }
   // Without this count, an empty or incomplete reference folder would pass.
   EXPECT_EQ(compared, 13u);
}

INSTANTIATE_TEST_SUITE_P(CaFrom, HttpsWithAuthority, testing::ValuesIn(kAuthorityVariables),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

struct RefusedCase {
   const char* name;
   // A pointer to member, because the case table is built before main, when gServers is still
   // null; the test applies it to gServers once the servers exist.
   std::unique_ptr<NginxServer> Servers::*server;
   // The CA file in CURL_CA_BUNDLE: the test's CA, none, or a missing file.
   enum Authority { kTestCa, kNone, kMissingFile } authority;
   // What vexil-dump's message says, every piece.
   std::vector<const char*> said;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// Apart from the missing CA file, each case has one defect: the certificate's name, its dates, its
// issuer, or no CA given for a good certificate.
const RefusedCase kRefusedCases[] = {
   {"certificate_of_another_host",
    &Servers::otherHost,
    RefusedCase::kTestCa,
    {"the server's certificate is refused", "target host name '127.0.0.1'"}},
   {"expired_certificate",
    &Servers::expired,
    RefusedCase::kTestCa,
    {"the server's certificate is refused", "certificate has expired"}},
   {"certificate_of_an_unknown_ca",
    &Servers::stranger,
    RefusedCase::kTestCa,
    {"the server's certificate is refused", "unable to get local issuer certificate",
     "CURL_CA_BUNDLE or SSL_CERT_FILE"}},
   // The system's store alone does not know the test's CA.
   {"no_ca_given",
    &Servers::trusted,
    RefusedCase::kNone,
    {"the server's certificate is refused", "unable to get local issuer certificate",
     "CURL_CA_BUNDLE or SSL_CERT_FILE"}},
   {"ca_file_missing",
    &Servers::trusted,
    RefusedCase::kMissingFile,
    {"cannot read the CA certificates", "no-such-ca.crt"}},
};

class HttpsRefused : public Https, public testing::WithParamInterface<RefusedCase> {};

// vexil-dump fails at once with a message naming the reason, and writes
// nothing.
TEST_P(HttpsRefused, FailsNamingTheReasonAndWritesNothing)
{
   // With kNone neither branch below runs, and both variables stay unset as SetUp left them.
   const RefusedCase& c = GetParam();
   if (c.authority == RefusedCase::kTestCa)
      setenv("CURL_CA_BUNDLE", gServers->certificates->AuthorityFile().c_str(), 1);
   // The path lies in the test's own folder, where nothing creates that file.
   if (c.authority == RefusedCase::kMissingFile) setenv("CURL_CA_BUNDLE", Path("no-such-ca.crt").c_str(), 1);
   const NginxServer& server = *(gServers->*c.server);
   const std::string out = Path("out.json"), log = Path("dump.log");
   int status = 0;
   {
      // The inner block ends the Background object's life before its log is read.
      Background dump({"-d", "truth", Url(server), "-o", out}, log);
      status = dump.Wait(std::chrono::seconds(60));
   }
   const std::string said = ReadFile(log);
   EXPECT_EQ(status, 1) << said;
   // Pieces are searched for separately, so their order and the text between them don't matter.
   for (const char* piece : c.said) EXPECT_NE(said.find(piece), std::string::npos) << piece << " in:\n" << said;
   // Even an empty output file counts as a failure.
   EXPECT_FALSE(fs::exists(out)) << said;
   // Refused at the first request: nothing to try again.
   EXPECT_EQ(said.find("tried again"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Certificates, HttpsRefused, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexiltest
