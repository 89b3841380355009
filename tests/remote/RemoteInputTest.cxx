// Files read through root:// and http:// from real servers on 127.0.0.1:
// the same documents as from the local file, in few requests, and clear
// failures when the server is missing, refuses or stops.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "Documents.h"
#include "EventData.h"
#include "Support.h"
#include "TBranch.h"
#include "TestServers.h"
#include "file/ByteSource.h"
#include "tree/Internals.h"

namespace fs = std::filesystem;

namespace vexiltest {
namespace {

const char* const kChain = "chain-event-root-5.34.root";
const char* const kLarge = "large-event.root"; // 200,000 points
const char* const kPoints = "points-2m.root";  // 2,000,000 points

// The served files and the servers, made once for the whole run.
struct Served {
   std::string folder;
   std::unique_ptr<NginxServer> nginx;
   std::unique_ptr<XrootdServer> xrootd;
   std::string Local(const std::string& file) const { return folder + "/data/" + file; }
};
Served* gServed = nullptr;

class ServedFiles : public testing::Environment {
public:
   void SetUp() override
   {
      BypassProxies();
      const std::string folder = MakeServingFolder("vexil-remote");
      ASSERT_FALSE(folder.empty());
      gServed = new Served{folder, nullptr, nullptr};
      // xrootd reads the files as nobody.
      ::chmod(folder.c_str(), 0755);
      // A failure here, unlike an exception, still has TearDown remove the folder.
      const std::string sharedChain = std::string(VEXIL_SHARED_DIR) + "/rootfiles/" + kChain;
      std::error_code copied;
      fs::copy_file(sharedChain, gServed->Local(kChain), copied);
      ASSERT_FALSE(copied) << sharedChain << ": " << copied.message();
      vexilbench::WriteEvent(vexilbench::MakeEvent(0.1), gServed->Local(kLarge), 101);
      vexilbench::WriteEvent(vexilbench::MakeEvent(1.0), gServed->Local(kPoints), 101);
      gServed->nginx = std::make_unique<NginxServer>(gServed->folder);
      gServed->xrootd = std::make_unique<XrootdServer>(gServed->folder);
   }
   void TearDown() override
   {
      if (!gServed) return;
      gServed->nginx.reset();
      gServed->xrootd.reset();
      std::error_code ignored;
      fs::remove_all(gServed->folder, ignored);
      delete gServed;
      gServed = nullptr;
   }
};
const auto* const kServedFiles = testing::AddGlobalTestEnvironment(new ServedFiles);

enum class Scheme { kHttp, kXrootd };

std::string SchemeName(Scheme s) { return s == Scheme::kHttp ? "http" : "root"; }

// The URL of a served file; empty (with a failure) when its server is down.
std::string Url(Scheme scheme, const std::string& file, const std::string& location = "/data/")
{
   const TestServer& server =
      scheme == Scheme::kHttp ? static_cast<const TestServer&>(*gServed->nginx) : *gServed->xrootd;
   if (!server.Failure().empty()) {
      ADD_FAILURE() << server.Failure();
      return "";
   }
   return scheme == Scheme::kHttp ? gServed->nginx->Url(location + file) : gServed->xrootd->Url("/data/" + file);
}

class RemoteTest : public ReaderTest {
protected:
   void SetUp() override
   {
      ReaderTest::SetUp();
      ASSERT_NE(gServed, nullptr);
   }
};

// Every document of a file, one after another, as one reader each writes it.
std::vector<std::string> AllDocuments(RemoteTest& test, const std::string& input,
                                      std::string (RemoteTest::*output)(const std::string&,
                                                                        const std::function<void(VexilReader&)>&))
{
   std::vector<std::string> documents;
   for (const vexil::Document& d : vexil::kDocuments)
      documents.push_back((test.*output)(input, [&](VexilReader& r) { vexil::Write(d, r); }));
   return documents;
}

struct DocumentsCase {
   Scheme scheme;
   const char* file;
};

class RemoteDocuments : public RemoteTest, public testing::WithParamInterface<DocumentsCase> {
public:
   using ReaderTest::Output;
};

TEST_P(RemoteDocuments, AreTheLocalFilesDocumentsByteForByte)
{
   const std::string url = Url(GetParam().scheme, GetParam().file);
   ASSERT_FALSE(url.empty());
   const auto local = AllDocuments(*this, gServed->Local(GetParam().file), &RemoteDocuments::Output);
   testing::internal::CaptureStderr();
   const auto remote = AllDocuments(*this, url, &RemoteDocuments::Output);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
   ASSERT_EQ(remote.size(), local.size());
   for (size_t i = 0; i < local.size(); ++i) {
      EXPECT_GT(local[i].size(), 100u) << vexil::kDocuments[i].name;
      EXPECT_TRUE(remote[i] == local[i]) << vexil::kDocuments[i].name << " differs";
   }
}

INSTANTIATE_TEST_SUITE_P(Served, RemoteDocuments,
                         testing::Values(DocumentsCase{Scheme::kHttp, kChain}, DocumentsCase{Scheme::kXrootd, kChain},
                                         DocumentsCase{Scheme::kHttp, kLarge}, DocumentsCase{Scheme::kXrootd, kLarge}),
                         [](const testing::TestParamInfo<DocumentsCase>& info) {
                            return SchemeName(info.param.scheme) + (info.param.file == kChain ? "_chain" : "_large");
                         });

// Runs vexil-dump with args; its exit status, -1 when it did not end normally.
int RunVexilDump(const std::vector<std::string>& args, const std::string& log)
{
   std::string command = std::string(VEXIL_DUMP);
   for (const std::string& a : args) command += " '" + a + "'";
   command += " >'" + log + "' 2>&1 </dev/null";
   const int status = std::system(command.c_str());
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RemoteVexilDump : public RemoteTest, public testing::WithParamInterface<Scheme> {};

// The same documents in two folders, as many as expected, and nothing else
// but the summary.json of a one-input conversion, which names its own input.
void ExpectSameDocuments(const fs::path& remote, const fs::path& local, size_t expected)
{
   size_t compared = 0;
   for (const auto& entry : fs::directory_iterator(local)) {
      if (entry.path().filename() == "summary.json") continue;
      const fs::path copy = remote / entry.path().filename();
      ASSERT_TRUE(fs::exists(copy)) << copy;
      EXPECT_TRUE(ReadFile(copy.string()) == ReadFile(entry.path().string())) << copy << " differs";
      ++compared;
   }
   EXPECT_EQ(compared, expected);
   EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(remote), fs::directory_iterator())),
             compared + fs::exists(remote / "summary.json"));
}

TEST_P(RemoteVexilDump, AllWritesTheLocalDocuments)
{
   const std::string url = Url(GetParam(), kChain);
   ASSERT_FALSE(url.empty());
   ASSERT_EQ(RunVexilDump({"--all", gServed->Local(kChain), "-o", Path("local")}, Path("local.log")), 0);
   ASSERT_EQ(RunVexilDump({"--all", url, "-o", Path("remote")}, Path("remote.log")), 0) << ReadFile(Path("remote.log"));
   ExpectSameDocuments(Path("remote"), Path("local"), 9);
}

// A scheme is of either case, as in any URL: HTTP:// and ROOT:// are read
// from their servers, not looked for as local paths.
TEST_P(RemoteVexilDump, AnUpperCaseSchemeIsTheSameUrl)
{
   std::string url = Url(GetParam(), kChain);
   ASSERT_FALSE(url.empty());
   for (std::size_t i = 0; i < url.find("://"); ++i) url[i] = static_cast<char>(std::toupper(url[i]));
   ASSERT_EQ(RunVexilDump({"--all", gServed->Local(kChain), "-o", Path("local")}, Path("local.log")), 0);
   ASSERT_EQ(RunVexilDump({"--all", url, "-o", Path("remote")}, Path("remote.log")), 0) << ReadFile(Path("remote.log"));
   ExpectSameDocuments(Path("remote"), Path("local"), 9);
}

// The test's xrootd keeps its process id in its own folder: a fixed folder
// in the system's temporary folder would be shared by every run on the machine.
TEST_F(RemoteTest, XrootdKeepsItsPidFileInItsFolder)
{
   ASSERT_EQ(gServed->xrootd->Failure(), "");
   std::string pid = ReadFile(gServed->xrootd->PidFile());
   while (!pid.empty() && pid.back() == '\n') pid.pop_back();
   EXPECT_EQ(pid, std::to_string(gServed->xrootd->Pid()));
}

// How often the server has had the served file opened: xrootd logs each
// open, and the HTTP source opens a file with the one request that asks for
// its first byte (later ones find it read).
int OpensOf(Scheme scheme, const std::string& file)
{
   if (scheme == Scheme::kXrootd) return gServed->xrootd->Opens("/data/" + file);
   int opens = 0;
   for (const NginxServer::Request& request : gServed->nginx->SettledRequests())
      opens += request.range.rfind("bytes=0-", 0) == 0;
   return opens;
}

// Every conversion of one input reads it through one open: the header,
// keys, class layouts and tree records are fetched once, not once a document.
TEST_P(RemoteVexilDump, EachConversionOpensItsInputOnce)
{
   const std::string url = Url(GetParam(), kChain);
   ASSERT_FALSE(url.empty());
   const std::vector<std::vector<std::string>> conversions = {
      {"--all", url, "-o", Path("all")},
      {"-d", "truth", url, "-o", Path("truth.json")},
      {"-d", "mc", url, "-o", Path("mc.json")},
      {"--list", url},
   };
   for (const std::vector<std::string>& args : conversions) {
      SCOPED_TRACE(args.front());
      const int before = OpensOf(GetParam(), kChain);
      const size_t logged = gServed->nginx->SettledRequests().size();
      ASSERT_EQ(RunVexilDump(args, Path("run.log")), 0) << ReadFile(Path("run.log"));
      EXPECT_EQ(OpensOf(GetParam(), kChain) - before, 1);
      if (GetParam() == Scheme::kHttp) { // what the conversion cost the server
         const auto requests = gServed->nginx->SettledRequests();
         long long sent = 0;
         for (size_t i = logged; i < requests.size(); ++i) sent += requests[i].bytesSent;
         const std::string what = args.front() == "-d" ? args[1] : args.front().substr(2);
         RecordProperty(what + "_requests", std::to_string(requests.size() - logged));
         RecordProperty(what + "_bytes", std::to_string(sent));
      }
   }
   EXPECT_EQ(std::distance(fs::directory_iterator(Path("all")), fs::directory_iterator()), 10); // and summary.json
}

// The chain event is fetched whole when it is opened: --all and each single
// document cost the server one request over HTTP, counted in its own log
// (nginx's requests and the bytes it sent, headers included), and a handful
// of reads after the open over XRootD; the documents stay the local ones.
TEST_P(RemoteVexilDump, ChainEventTakesAHandfulOfRequests)
{
   const std::string url = Url(GetParam(), kChain);
   ASSERT_FALSE(url.empty());
   struct Conversion {
      std::vector<std::string> args;
      std::string local; // the local file's output, to compare
      long long requests;
   };
   ASSERT_EQ(RunVexilDump({"--all", gServed->Local(kChain), "-o", Path("local")}, Path("local.log")), 0);
   std::vector<Conversion> conversions = {{{"--all", url, "-o", Path("all")}, "", 1}};
   for (const vexil::Document& d : vexil::kDocuments) {
      const std::string local = Path(std::string("local-") + d.name + ".json");
      ASSERT_EQ(RunVexilDump({"-d", d.name, gServed->Local(kChain), "-o", local}, Path("local.log")), 0) << d.name;
      conversions.push_back({{"-d", d.name, url, "-o", Path(std::string(d.name) + ".json")}, local, 1});
   }
   const long long fileBytes = static_cast<long long>(fs::file_size(gServed->Local(kChain)));
   for (const Conversion& c : conversions) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1]);
      const size_t logged = gServed->nginx->SettledRequests().size();
      const int reads = gServed->xrootd->Reads();
      ASSERT_EQ(RunVexilDump(c.args, Path("run.log")), 0) << ReadFile(Path("run.log"));
      if (GetParam() == Scheme::kHttp) {
         const auto requests = gServed->nginx->SettledRequests();
         long long sent = 0;
         for (size_t i = logged; i < requests.size(); ++i) sent += requests[i].bytesSent;
         EXPECT_LE(static_cast<long long>(requests.size() - logged), c.requests);
         EXPECT_LE(sent, 1.2 * fileBytes);
      } else {
         EXPECT_GE(gServed->xrootd->Reads() - reads, 1) << "xrootd logged no read";
         EXPECT_LE(gServed->xrootd->Reads() - reads, 3);
      }
      if (!c.local.empty()) {
         EXPECT_TRUE(ReadFile(c.args[4]) == ReadFile(c.local)) << c.args[1] << " differs";
      }
   }
   ExpectSameDocuments(Path("all"), Path("local"), 9);
}

// A batch of URLs of both kinds: each event into a folder of its name.
TEST_F(RemoteTest, BatchOfUrlsWritesEachEventsLocalDocuments)
{
   const std::string chain = Url(Scheme::kHttp, kChain), large = Url(Scheme::kXrootd, kLarge);
   ASSERT_FALSE(chain.empty());
   ASSERT_FALSE(large.empty());
   ASSERT_EQ(RunVexilDump({"--all", chain, large, "-o", Path("remote"), "-j", "2"}, Path("remote.log")), 0)
      << ReadFile(Path("remote.log"));
   // The large event has no clusters, deblobbed charge or dead areas.
   for (const auto& [file, documents] : {std::pair{kChain, 9}, std::pair{kLarge, 5}}) {
      const std::string name = fs::path(file).stem().string();
      ASSERT_EQ(RunVexilDump({"--all", gServed->Local(file), "-o", Path("local/" + name)}, Path("local.log")), 0);
      ExpectSameDocuments(Path("remote/" + name), Path("local/" + name), documents);
   }
}

INSTANTIATE_TEST_SUITE_P(Served, RemoteVexilDump, testing::Values(Scheme::kHttp, Scheme::kXrootd),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });

// The network libraries are loaded for the names that need them: a local
// file's conversion loads neither libcurl nor XRootD's client (dozens of
// libraries at every start of a batch's workers), a URL only its own. The
// dynamic loader names every library it loads under LD_DEBUG=files.
TEST_F(RemoteTest, EachNetworkLibraryIsLoadedOnlyForTheNamesThatNeedIt)
{
   struct Case {
      std::string input;
      std::vector<std::string> loaded, notLoaded;
   };
   const std::vector<Case> cases = {
      {gServed->Local(kChain), {}, {"librootio-http", "libcurl", "librootio-xrootd", "libXrdCl"}},
      {Url(Scheme::kHttp, kChain), {"librootio-http", "libcurl"}, {"librootio-xrootd", "libXrdCl"}},
      {Url(Scheme::kXrootd, kChain), {"librootio-xrootd", "libXrdCl"}, {"librootio-http"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.input);
      const std::string log = Path("loader.log");
      const std::string command = "LD_DEBUG=files '" + std::string(VEXIL_DUMP) + "' -d vtx '" + c.input + "' -o '" +
                                  Path("vtx.json") + "' >'" + log + "' 2>&1 </dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(log);
      const std::string said = ReadFile(log);
      ASSERT_NE(said.find("librootio"), std::string::npos) << "the loader named nothing";
      for (const std::string& library : c.loaded) EXPECT_NE(said.find(library), std::string::npos) << library;
      for (const std::string& library : c.notLoaded) EXPECT_EQ(said.find(library), std::string::npos) << library;
   }
}

// The stored bytes of every basket of the trees' branches bound by a dump.
long long BasketBytes(TFile& file, const std::vector<std::pair<const char*, std::vector<std::string>>>& trees)
{
   long long bytes = 0;
   for (const auto& [treeName, branches] : trees) {
      auto* tree = dynamic_cast<TTree*>(file.Get(treeName));
      if (!tree) {
         ADD_FAILURE() << "no tree " << treeName;
         continue;
      }
      for (const std::string& name : branches)
         for (const rootio::BasketRef& basket : rootio::implOf(*tree->GetBranch(name.c_str())).baskets)
            bytes += basket.bytes;
   }
   return bytes;
}

class RemoteReadAhead : public RemoteTest, public testing::WithParamInterface<Scheme> {};

// A dump of 2,000,000 points in 7 branches of thousands of baskets: the
// source and, for nginx, the server count what it took.
TEST_P(RemoteReadAhead, DumpFetchesItsBasketsInAFewRequests)
{
   const std::string url = Url(GetParam(), kPoints);
   ASSERT_FALSE(url.empty());
   // What opening needs: the header, keys, class layouts and the two trees.
   // The open itself, of a file larger than is read whole, takes two
   // requests at most: its start, then its end as the header places it.
   long long openingBytes = 0, openingCalls = 0, openCalls = 0;
   {
      std::unique_ptr<TFile> file(TFile::Open(url.c_str()));
      ASSERT_NE(file, nullptr);
      openCalls = file->GetReadCalls();
      ASSERT_NE(file->Get("T_rec_charge"), nullptr);
      ASSERT_NE(file->Get("Trun"), nullptr);
      openingBytes = file->GetBytesRead();
      openingCalls = file->GetReadCalls();
   }
   std::unique_ptr<TFile> local(TFile::Open(gServed->Local(kPoints).c_str()));
   ASSERT_NE(local, nullptr);
   const long long basketBytes =
      BasketBytes(*local, {{"T_rec_charge", {"x", "y", "z", "q", "nq", "cluster_id", "real_cluster_id"}},
                           {"Trun", {"runNo", "subRunNo", "eventNo", "detector"}}});
   size_t baskets = 0;
   for (const char* b : {"x", "y", "z", "q", "nq", "cluster_id", "real_cluster_id"})
      baskets += rootio::implOf(*dynamic_cast<TTree*>(local->Get("T_rec_charge"))->GetBranch(b)).baskets.size();
   ASSERT_GT(baskets, 2000u) << "the file should hold many baskets";

   const size_t logged = gServed->nginx->SettledRequests().size();
   long long bytes = 0, calls = 0;
   {
      auto reader = Open(url);
      reader->DumpSpacePoints("rec_charge_blob");
      bytes = reader->rootFile->GetBytesRead();
      calls = reader->rootFile->GetReadCalls();
   }
   const std::string document = ReadFile(Path("out.json"));
   EXPECT_EQ(document, Output(gServed->Local(kPoints), [](VexilReader& r) { r.DumpSpacePoints("rec_charge_blob"); }));

   RecordProperty("basket_bytes", std::to_string(basketBytes));
   RecordProperty("opening_bytes", std::to_string(openingBytes));
   RecordProperty("open_requests", std::to_string(openCalls));
   RecordProperty("opening_requests", std::to_string(openingCalls));
   RecordProperty("dump_bytes", std::to_string(bytes));
   RecordProperty("dump_requests", std::to_string(calls));
   EXPECT_LE(bytes, 1.1 * basketBytes + openingBytes) << "baskets: " << basketBytes << ", opening: " << openingBytes;
   EXPECT_GE(bytes, basketBytes);
   EXPECT_LE(calls, 36) << "opening took " << openingCalls;
   EXPECT_LE(openCalls, 2);
   if (GetParam() == Scheme::kHttp) {
      // The server's own count, headers of each part included.
      const auto requests = gServed->nginx->SettledRequests();
      long long sent = 0;
      for (size_t i = logged; i < requests.size(); ++i) sent += requests[i].bytesSent;
      EXPECT_EQ(static_cast<long long>(requests.size() - logged), calls);
      EXPECT_LE(sent, 1.1 * basketBytes + openingBytes);
   }
}

INSTANTIATE_TEST_SUITE_P(Served, RemoteReadAhead, testing::Values(Scheme::kHttp, Scheme::kXrootd),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });

struct OpenFailureCase {
   const char* name;
   Scheme scheme;
   std::string location; // where the file is asked for; nginx only
   const char* file;
   const char* credentials; // put into the URL, never to be shown
   const char* reason;
};

class RemoteOpenFailure : public RemoteTest, public testing::WithParamInterface<OpenFailureCase> {};

// A file that cannot be opened is a missing file to the library: an Error
// naming the URL without credentials, and the documents of a missing file.
TEST_P(RemoteOpenFailure, IsAMissingFileWithAClearError)
{
   const OpenFailureCase& c = GetParam();
   const std::string url = Url(c.scheme, c.file, c.location);
   ASSERT_FALSE(url.empty());
   std::string withCredentials = url;
   if (*c.credentials) withCredentials.insert(url.find("://") + 3, std::string(c.credentials) + "@");

   testing::internal::CaptureStderr();
   EXPECT_EQ(TFile::Open(withCredentials.c_str()), nullptr);
   const std::string remote = Output(withCredentials, [](VexilReader& r) { r.DumpVtx(); });
   const std::string error = testing::internal::GetCapturedStderr();
   EXPECT_NE(error.find("Error in <TFile::TFile>: cannot open " + url + ": "), std::string::npos) << error;
   EXPECT_NE(error.find(c.reason), std::string::npos) << error;
   EXPECT_EQ(error.find("secret"), std::string::npos) << error;

   testing::internal::CaptureStderr();
   const std::string missing = Output(Path("missing.root"), [](VexilReader& r) { r.DumpVtx(); });
   testing::internal::GetCapturedStderr();
   EXPECT_EQ(remote, missing);
}

INSTANTIATE_TEST_SUITE_P(
   Served, RemoteOpenFailure,
   testing::Values(
      OpenFailureCase{"http_missing", Scheme::kHttp, "/data/", "missing.root", "", "HTTP 404"},
      OpenFailureCase{"http_forbidden", Scheme::kHttp, "/forbidden/", kChain, "", "HTTP 403"},
      OpenFailureCase{"http_credentials", Scheme::kHttp, "/data/", "missing.root", "reader:secret", "HTTP 404"},
      OpenFailureCase{"root_missing", Scheme::kXrootd, "", "missing.root", "", "no such file"},
      OpenFailureCase{"root_credentials", Scheme::kXrootd, "", "missing.root", "reader:secret", "no such file"}),
   [](const testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

class RemoteHttp : public RemoteTest {};

TEST_F(RemoteHttp, FollowsARedirect)
{
   const std::string url = Url(Scheme::kHttp, kChain, "/moved/");
   ASSERT_FALSE(url.empty());
   const auto dump = [](VexilReader& r) { r.DumpOp(); };
   EXPECT_EQ(Output(url, dump), Output(gServed->Local(kChain), dump));
   const auto requests = gServed->nginx->SettledRequests();
   ASSERT_FALSE(requests.empty());
   EXPECT_EQ(requests.back().status, 206);
}

// A folder written with --compress gzip, served as nginx's gzip_static
// serves it: a client asking for X.json gets X.json.gz with
// Content-Encoding: gzip and decodes it itself, as browsers do, into the
// document the plain conversion writes.
TEST_F(RemoteHttp, ServesCompressedDocumentsThatClientsDecodeThemselves)
{
   ASSERT_EQ(std::system(("'" + std::string(VEXIL_DUMP) + "' --all '" + gServed->Local(kChain) + "' -o '" +
                          gServed->Local("compressed") + "' --compress gzip 2>/dev/null")
                            .c_str()),
             0);
   ASSERT_EQ(std::system(("'" + std::string(VEXIL_DUMP) + "' --all '" + gServed->Local(kChain) + "' -o '" +
                          Path("plain") + "' 2>/dev/null")
                            .c_str()),
             0);
   for (const std::string name : {"op.json", "truth.json", "mc.json"}) {
      const std::string url = Url(Scheme::kHttp, "compressed/" + name, "/documents/");
      ASSERT_FALSE(url.empty());
      const fs::path headers = Path("headers.txt");
      const fs::path body = Path("body.json");
      const std::string curl =
         "curl -sS --compressed -D '" + headers.string() + "' -o '" + body.string() + "' '" + url + "'";
      ASSERT_EQ(std::system(curl.c_str()), 0) << curl;
      std::ifstream headerText(headers);
      const std::string received((std::istreambuf_iterator<char>(headerText)), std::istreambuf_iterator<char>());
      EXPECT_NE(received.find("Content-Encoding: gzip"), std::string::npos) << received;
      EXPECT_NE(received.find("Content-Type: application/json"), std::string::npos) << received;
      std::ifstream got(body, std::ios::binary), expected(Path("plain/" + name), std::ios::binary);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>()),
                std::string((std::istreambuf_iterator<char>(expected)), std::istreambuf_iterator<char>()))
         << name;
   }
}

// A password in the URL or in ~/.netrc opens a file that asks for one; none
// gets a clear refusal, and no message shows the password.
TEST_F(RemoteHttp, TakesCredentialsFromTheUrlOrNetrc)
{
   const std::string url = Url(Scheme::kHttp, kChain, "/private/");
   ASSERT_FALSE(url.empty());
   const auto dump = [](VexilReader& r) { r.DumpVtx(); };
   const std::string local = Output(gServed->Local(kChain), dump);
   const char* const home = std::getenv("HOME");
   const std::string savedHome = home ? home : "";
   setenv("HOME", fDir.c_str(), 1);

   testing::internal::CaptureStderr();
   EXPECT_EQ(TFile::Open(url.c_str()), nullptr);
   std::string error = testing::internal::GetCapturedStderr();
   EXPECT_NE(error.find("cannot open " + url + ": HTTP 401"), std::string::npos) << error;

   std::string withPassword = url;
   withPassword.insert(url.find("://") + 3, std::string(kHttpUser) + ":" + kHttpPassword + "@");
   testing::internal::CaptureStderr();
   EXPECT_EQ(Output(withPassword, dump), local);
   std::ofstream(Path(".netrc")) << "machine 127.0.0.1 login " << kHttpUser << " password " << kHttpPassword << "\n";
   EXPECT_EQ(Output(url, dump), local);
   error += testing::internal::GetCapturedStderr();
   EXPECT_EQ(error.find(kHttpPassword), std::string::npos) << error;

   if (home)
      setenv("HOME", savedHome.c_str(), 1);
   else
      unsetenv("HOME");
}

// A file changed in place on the server between two reads fails the later
// read rather than mix two versions; one left alone reads on. nginx, asked
// for a range of the version first seen (its ETag is the time and size),
// answers with the whole new file; xrootd's stat beside the read gives the
// new size or modification time.
TEST_F(RemoteTest, FileChangedBetweenReadsFailsTheRead)
{
   const auto leftAlone = [](const std::string&) {};
   const auto appended = [](const std::string& path) {
      std::ofstream(path, std::ios::binary | std::ios::app).put('\x7f');
   };
   // A byte rewritten, the time a few seconds on.
   const auto rewritten = [](const std::string& path) {
      {
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(1000);
         file.put('\x7f');
      }
      fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
   };
   struct ChangeCase {
      Scheme scheme;
      std::function<void(const std::string&)> change;
      const char* error; // empty: the read goes through
   };
   const char* const kChanged = "the file changed on the server while it was read (";
   const ChangeCase cases[] = {
      {Scheme::kHttp, leftAlone, ""},
      {Scheme::kHttp, rewritten, "ETag"},
      {Scheme::kXrootd, leftAlone, ""},
      {Scheme::kXrootd, appended, "size 30135 bytes, then 30136)"},
      {Scheme::kXrootd, rewritten, "modification time "},
   };
   for (const ChangeCase& c : cases) {
      SCOPED_TRACE(SchemeName(c.scheme) + ": " + c.error);
      const std::string path = gServed->Local("changed.root");
      fs::copy_file(gServed->Local(kChain), path, fs::copy_options::overwrite_existing);
      const std::string url = Url(c.scheme, "changed.root");
      ASSERT_FALSE(url.empty());
      const std::unique_ptr<rootio::ByteSource> source = rootio::openByteSource(url);
      char first[4] = {};
      source->read(0, sizeof first, reinterpret_cast<uint8_t*>(first));
      EXPECT_EQ(std::string(first, 4), "root");
      c.change(path);
      uint8_t later[16] = {};
      std::string error;
      try {
         source->read(990, sizeof later, later);
      } catch (const rootio::IOError& e) {
         error = e.what();
      }
      if (*c.error == '\0')
         EXPECT_EQ(error, "");
      else
         EXPECT_NE(error.find(kChanged + std::string(c.error)), std::string::npos) << error;
      fs::remove(path);
   }
}

// A server that serves one range a request answers a multi-range request
// with the whole file: the reader stops that transfer and asks for each
// range alone, several at once.
TEST_F(RemoteHttp, ReadsRangeByRangeFromAServerWithoutMultiRange)
{
   const std::string url = Url(Scheme::kHttp, kLarge, "/single/");
   ASSERT_FALSE(url.empty());
   const size_t logged = gServed->nginx->SettledRequests().size();
   const auto dump = [](VexilReader& r) { r.DumpSpacePoints("rec_charge_blob"); };
   EXPECT_TRUE(Output(url, dump) == Output(gServed->Local(kLarge), dump));
   const auto requests = gServed->nginx->SettledRequests();
   int wholeFile = 0, ranged = 0;
   for (size_t i = logged; i < requests.size(); ++i) {
      if (requests[i].method == "GET" && requests[i].status == 200) ++wholeFile;
      if (requests[i].status == 206) {
         ++ranged;
         EXPECT_EQ(requests[i].range.find(','), std::string::npos) << requests[i].range;
      }
   }
   EXPECT_EQ(wholeFile, 1);
   EXPECT_GT(ranged, 100);
}

enum class Stop { kKilled, kPaused };

struct StopCase {
   Scheme scheme;
   Stop stop;
};
// Each server killed and paused, for the library's reads and for vexil-dump.
const StopCase kStopCases[] = {{Scheme::kHttp, Stop::kKilled},
                               {Scheme::kHttp, Stop::kPaused},
                               {Scheme::kXrootd, Stop::kKilled},
                               {Scheme::kXrootd, Stop::kPaused}};
std::string StopCaseName(const testing::TestParamInfo<StopCase>& info)
{
   return SchemeName(info.param.scheme) + (info.param.stop == Stop::kKilled ? "_killed" : "_paused");
}

class RemoteServerStops : public RemoteTest, public testing::WithParamInterface<StopCase> {
protected:
   void SetUp() override
   {
      RemoteTest::SetUp();
      setenv("VEXIL_NET_TIMEOUT", "2", 1);
      // A server of the test's own, to be stopped, serving the same files.
      fs::create_directories(Path("own"));
      fs::create_symlink(gServed->folder + "/data", Path("own/data"));
      ::chmod(fDir.c_str(), 0755);
      if (GetParam().scheme == Scheme::kHttp)
         fServer = std::make_unique<NginxServer>(Path("own"));
      else
         fServer = std::make_unique<XrootdServer>(Path("own"));
      ASSERT_EQ(fServer->Failure(), "");
   }
   void TearDown() override
   {
      fServer.reset();
      unsetenv("VEXIL_NET_TIMEOUT");
      RemoteTest::TearDown();
   }
   std::string OwnUrl(const std::string& file) const
   {
      if (auto* nginx = dynamic_cast<NginxServer*>(fServer.get())) return nginx->Url("/data/" + file);
      return static_cast<XrootdServer*>(fServer.get())->Url("/data/" + file);
   }
   void StopServer()
   {
      if (GetParam().stop == Stop::kKilled)
         fServer->Kill();
      else
         fServer->Pause();
   }
   std::unique_ptr<TestServer> fServer;
};

// Open, then the server goes: the dump reports an Error naming the file,
// within the timeout and the few retries.
TEST_P(RemoteServerStops, DuringADumpGivesAnErrorNotAHang)
{
   const std::string url = OwnUrl(kLarge);
   auto reader = Open(url);
   ASSERT_NE(reader->rootFile, nullptr);
   // The dump finds its trees read already; its baskets are still to come.
   ASSERT_NE(reader->rootFile->Get("T_rec_charge"), nullptr);
   ASSERT_NE(reader->rootFile->Get("Trun"), nullptr);
   StopServer();
   testing::internal::CaptureStderr();
   const auto start = std::chrono::steady_clock::now();
   reader->DumpSpacePoints("rec_charge_blob");
   const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   const std::string error = testing::internal::GetCapturedStderr();
   EXPECT_NE(error.find("Error in <TBranch::GetEntry>: "), std::string::npos) << error;
   EXPECT_NE(error.find("cannot read " + url + ": "), std::string::npos) << error;
   if (GetParam().stop == Stop::kPaused) {
      EXPECT_NE(error.find("did not answer within 2 s"), std::string::npos) << error;
   }
   // Far below a hang, far above the 2 s timeout and the retries.
   EXPECT_LT(seconds, 30) << error;
}

INSTANTIATE_TEST_SUITE_P(Served, RemoteServerStops, testing::ValuesIn(kStopCases), StopCaseName);

class VexilDumpServerStops : public RemoteServerStops {};

// The server goes while vexil-dump reads the baskets (nginx sends them
// slowly here): it fails the document, writes no file and ends on its own.
TEST_P(VexilDumpServerStops, FailsTheDocumentAndWritesNothing)
{
   auto* nginx = dynamic_cast<NginxServer*>(fServer.get());
   const std::string url = nginx ? nginx->Url("/slow/" + std::string(kLarge)) : OwnUrl(kLarge);
   const std::string out = Path("rec_charge_blob.json");
   Background dump({"-d", "rec_charge_blob", url, "-o", out}, Path("dump.log"));
   if (nginx) {
      // Once the first requests of opening are answered, the baskets are
      // under way for seconds.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (nginx->Requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_GE(nginx->Requests().size(), 2u) << ReadFile(Path("dump.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
   }
   StopServer();
   EXPECT_EQ(dump.Wait(std::chrono::seconds(60)), 1) << ReadFile(Path("dump.log"));
   EXPECT_FALSE(fs::exists(out));
   const std::string log = ReadFile(Path("dump.log"));
   EXPECT_NE(log.find(url + ": "), std::string::npos) << log;
   if (GetParam().stop == Stop::kPaused) {
      EXPECT_NE(log.find("did not answer within 2 s"), std::string::npos) << log;
   }
}

INSTANTIATE_TEST_SUITE_P(Served, VexilDumpServerStops, testing::ValuesIn(kStopCases), StopCaseName);

} // namespace
} // namespace vexiltest
