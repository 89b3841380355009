// URLs that carry a password or a signed query, given to vexil-dump as users
// give them: no line the command says, no file it writes and no command line
// holds the secret; its record knows such an input again by a hash under a
// key that no output folder holds; and a redirect on the same server keeps
// the credentials while one to another server gets none.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "Support.h"
#include "TestServers.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vexiltest {
namespace {

const char* const kChain = "chain-event-root-5.34.root";
// Unlike any word the command says, so that a search for them finds only a leak.
const char* const kUser = "reader";
const char* const kPassword = "pw7c1e9d0a";
const char* const kSignature = "sig5f3a9c0e7b";

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// nginx serving folder/data, as a server of signed or password-protected
// files does: /data/ for all (the query of a signed URL, which nginx
// ignores), /private/ for kUser alone (an htpasswd file of openssl's
// -apr1 hash), /slow/ likewise but at 1 KiB/s, /moved/ a redirect to
// /private/ on this server, /away/ one to /private/ on the server at
// awayPort. Its log has a line a request: method, status, path and the
// Authorization header, quoted ("-" for none).
class CredentialServer : public TestServer {
public:
   CredentialServer(const std::string& folder, const std::string& name, int awayPort)
      : fFolder(folder + "/" + name), fData(folder + "/data/"), fAwayPort(awayPort)
   {
      fs::create_directories(fFolder + "/temp");
      const std::string hash = fFolder + "/hash";
      const std::string command = "openssl passwd -apr1 '" + std::string(kPassword) + "' >'" + hash + "'";
      if (std::system(command.c_str()) != 0) {
         fFailure = "openssl passwd failed";
         return;
      }
      std::string line = ReadFile(hash);
      while (!line.empty() && line.back() == '\n') line.pop_back();
      WriteText(fFolder + "/users", std::string(kUser) + ":" + line + "\n");
      Launch(fFolder + "/output.log");
   }
   std::string Failure() const { return fFailure.empty() ? TestServer::Failure() : fFailure; }

   // http://127.0.0.1:PORT/path, with kUser's password in it when asked.
   std::string Url(const std::string& path, bool withPassword) const
   {
      return "http://" + (withPassword ? std::string(kUser) + ":" + kPassword + "@" : std::string()) +
             "127.0.0.1:" + std::to_string(Port()) + path;
   }
   std::string Shown(const std::string& path) const { return Url(path, false); }

   struct Request {
      std::string method;
      int status = 0;
      std::string authorization;
      std::string path;
   };
   std::vector<Request> Requests() const
   {
      std::vector<Request> requests;
      std::ifstream log(fFolder + "/access.log");
      for (std::string line; std::getline(log, line);) {
         std::istringstream in(line);
         Request r;
         in >> r.method >> r.status >> r.path >> std::ws;
         std::getline(in, r.authorization);
         requests.push_back(r);
      }
      return requests;
   }

private:
   std::vector<std::string> CommandFor(int port) override
   {
      const std::string& f = fFolder;
      const std::string auth = " auth_basic events; auth_basic_user_file " + f + "/users;";
      const std::string away =
         fAwayPort ? "    location /away/ { rewrite ^/away/(.*)$ http://127.0.0.1:" + std::to_string(fAwayPort) +
                        "/private/$1 redirect; }\n"
                   : "";
      WriteText(f + "/nginx.conf", "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                   "pid " +
                                      f + "/nginx.pid;\nerror_log " + f +
                                      "/error.log;\n"
                                      "events { worker_connections 64; }\n"
                                      "http {\n"
                                      "  log_format seen '$request_method $status $uri \"$http_authorization\"';\n"
                                      "  access_log " +
                                      f +
                                      "/access.log seen;\n"
                                      "  client_body_temp_path " +
                                      f + "/temp;\n  proxy_temp_path " + f +
                                      "/temp;\n"
                                      "  fastcgi_temp_path " +
                                      f + "/temp;\n  uwsgi_temp_path " + f +
                                      "/temp;\n"
                                      "  scgi_temp_path " +
                                      f +
                                      "/temp;\n"
                                      "  server {\n    listen 127.0.0.1:" +
                                      std::to_string(port) +
                                      ";\n"
                                      "    location /data/ { alias " +
                                      fData +
                                      "; }\n"
                                      "    location /private/ { alias " +
                                      fData + ";" + auth +
                                      " }\n"
                                      "    location /slow/ { alias " +
                                      fData + ";" + auth +
                                      " limit_rate 1k; }\n"
                                      "    location /moved/ { rewrite ^/moved/(.*)$ /private/$1 redirect; }\n" +
                                      away + "  }\n}\n");
      return {"/usr/sbin/nginx", "-p", f, "-c", f + "/nginx.conf"};
   }
   std::string fFolder;
   std::string fData;
   int fAwayPort;
   std::string fFailure;
};

// The served files and two servers: the one the URLs name, and the one
// its /away/ redirects to.
struct Served {
   std::string folder;
   std::unique_ptr<CredentialServer> elsewhere;
   std::unique_ptr<CredentialServer> server;
   std::string Local(const std::string& file) const { return folder + "/data/" + file; }
};
Served* gServed = nullptr;

class ServedFiles : public testing::Environment {
public:
   void SetUp() override
   {
      BypassProxies();
      const std::string folder = MakeServingFolder("vexil-credentials");
      ASSERT_FALSE(folder.empty());
      gServed = new Served{folder, nullptr, nullptr};
      for (const char* name : {"a.root", "b.root", "d.root"}) {
         std::error_code copied;
         fs::copy_file(std::string(VEXIL_SHARED_DIR) + "/rootfiles/" + kChain, gServed->Local(name), copied);
         ASSERT_FALSE(copied) << copied.message();
      }
      gServed->elsewhere = std::make_unique<CredentialServer>(folder, "elsewhere", 0);
      gServed->server = std::make_unique<CredentialServer>(folder, "server", gServed->elsewhere->Port());
   }
   void TearDown() override
   {
      if (!gServed) return;
      gServed->server.reset();
      gServed->elsewhere.reset();
      std::error_code ignored;
      fs::remove_all(gServed->folder, ignored);
      delete gServed;
      gServed = nullptr;
   }
};
const auto* const kServedFiles = testing::AddGlobalTestEnvironment(new ServedFiles);

// A signed URL of a served file, as object stores hand them out.
std::string Signed(const std::string& path, const std::string& signature = kSignature)
{
   return gServed->server->Url(path, false) +
          "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Expires=3600&X-Amz-Signature=" + signature;
}

struct Ran {
   int status = -1;
   std::string out;
   std::string err;
};

struct SurfaceCase {
   const char* name;
   std::vector<std::string> args; // OUT stands for the test's output folder
   int status;
   std::string said; // in standard output or error
};

class Credentials : public ReaderTest {
protected:
   void SetUp() override
   {
      ReaderTest::SetUp();
      ASSERT_NE(gServed, nullptr);
      for (const CredentialServer* server : {gServed->server.get(), gServed->elsewhere.get()})
         ASSERT_EQ(server->Failure(), "");
      fs::create_directories(Path("lists"));
      fs::create_directories(Path("logs"));
      // The user's key of this test's own, outside every output folder.
      setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
   }
   void TearDown() override
   {
      unsetenv("XDG_STATE_HOME");
      ReaderTest::TearDown();
   }
   std::string UserKeyFile() { return Path("state/vexil-dump/input-key"); }

   // vexil-dump with args, its standard output and error kept in logs/.
   Ran VexilDump(const std::vector<std::string>& args)
   {
      const std::string log = Path("logs/" + std::to_string(fRuns++));
      std::string command = "'" + std::string(VEXIL_DUMP) + "'";
      for (const std::string& a : args) command += " '" + a + "'";
      command += " >'" + log + ".out' 2>'" + log + ".err' </dev/null";
      const int status = std::system(command.c_str());
      return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(log + ".out"), ReadFile(log + ".err")};
   }

   // A list of inputs for --from; the lists are the only files that hold the secrets.
   std::string List(const std::string& name, const std::vector<std::string>& inputs)
   {
      std::string text;
      for (const std::string& input : inputs) text += input + "\n";
      WriteText(Path("lists/" + name), text);
      return Path("lists/" + name);
   }

   // Every file under the test's folder but the lists and the user's key:
   // what the command wrote and said.
   void ExpectNoSecretWritten()
   {
      std::size_t searched = 0;
      for (const auto& entry : fs::recursive_directory_iterator(fDir)) {
         if (!entry.is_regular_file() || entry.path().parent_path() == Path("lists") || entry.path() == UserKeyFile())
            continue;
         const std::string text = ReadFile(entry.path().string());
         EXPECT_EQ(text.find(kPassword), std::string::npos) << entry.path() << ":\n" << text;
         EXPECT_EQ(text.find(kSignature), std::string::npos) << entry.path() << ":\n" << text;
         ++searched;
      }
      EXPECT_GT(searched, 0u);
   }

   // Runs each case; then the vtx documents (paths in out) are the local file's.
   void RunEach(const std::vector<SurfaceCase>& cases, const std::string& out, const std::vector<std::string>& vtxFiles)
   {
      for (const SurfaceCase& c : cases) {
         const Ran run = VexilDump(c.args);
         EXPECT_EQ(run.status, c.status) << c.name << ":\n" << run.out << run.err;
         EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << c.name << ":\n" << run.out << run.err;
      }
      const std::string local = Path("local-vtx.json");
      ASSERT_EQ(VexilDump({"-d", "vtx", gServed->Local("a.root"), "-o", local}).status, 0);
      for (const std::string& name : vtxFiles) EXPECT_TRUE(ReadFile(out + "/" + name) == ReadFile(local)) << name;
   }

   json Record(const std::string& path)
   {
      std::ifstream in(path);
      return json::parse(in);
   }

   int fRuns = 0;
};

std::string HmacHex(const std::string& key, const std::string& text)
{
   unsigned char digest[EVP_MAX_MD_SIZE];
   unsigned int length = 0;
   HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
        text.size(), digest, &length);
   std::string hex;
   for (unsigned int i = 0; i < length; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", digest[i]);
      hex += two;
   }
   return hex;
}

// The files below folder whose bytes could key the record's HMACs: any of 32 bytes.
std::vector<std::string> KeyLikeFilesIn(const std::string& folder)
{
   std::vector<std::string> found;
   for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && entry.file_size() == 32) found.push_back(entry.path().string());
   return found;
}

// One input with its secrets, through each of the command's one-input
// surfaces: it is named without them and they go nowhere.
TEST_F(Credentials, OneInputNamesTheUrlWithoutItsSecrets)
{
   const CredentialServer& s = *gServed->server;
   const std::string out = Path("out");
   fs::create_directories(out);
   const std::vector<SurfaceCase> cases = {
      {"list", {"--list", s.Url("/private/a.root", true)}, 0, s.Shown("/private/a.root") + "\n"},
      {"list_signed", {"--list", Signed("/data/a.root")}, 0, s.Shown("/data/a.root") + "\n"},
      {"document", {"-d", "vtx", s.Url("/private/a.root", true), "-o", out + "/vtx.json"}, 0, ""},
      {"document_signed", {"-d", "vtx", Signed("/data/a.root"), "-o", out + "/vtx-signed.json"}, 0, ""},
      {"document_missing",
       {"-d", "vtx", s.Url("/private/missing.root", true), "-o", out + "/no.json"},
       1,
       "cannot open " + s.Shown("/private/missing.root") + ": HTTP 404"},
      {"document_refused",
       {"-d", "vtx",
        "http://reader:wrong-" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(s.Port()) + "/private/a.root",
        "-o", out + "/no.json"},
       1,
       "cannot open " + s.Shown("/private/a.root") + ": HTTP 401"},
      {"all", {"--all", s.Url("/private/a.root", true), "-o", out + "/all"}, 0, "wrote " + out + "/all/vtx.json"},
      {"all_timeout",
       {"--all", Signed("/data/a.root"), "-o", out + "/timed", "--timeout", "120"},
       0,
       "converted " + s.Shown("/data/a.root") + " into " + out + "/timed"},
      {"all_timeout_missing",
       {"--all", s.Url("/private/missing.root", true), "-o", out + "/timed-missing", "--timeout", "120"},
       1,
       "vexil-dump: cannot open " + s.Shown("/private/missing.root") + ": HTTP 404"},
   };
   RunEach(cases, out, {"vtx.json", "vtx-signed.json", "all/vtx.json", "timed/vtx.json"});
   ExpectNoSecretWritten();
}

// A batch of URLs with secrets: its progress, failure summary and record
// name them without; the record knows each by the HMAC of the URL under the
// folder's key, so the same batch skips what it converted, and a URL
// signed anew converts again in its event's one record.
TEST_F(Credentials, BatchRecordsNoSecretAndSkipsWhatItConverted)
{
   const CredentialServer& s = *gServed->server;
   fs::copy_file(gServed->Local("a.root"), Path("c.root"));
   const std::string password = s.Url("/private/a.root", true);
   const std::string missing = s.Url("/private/missing.root", true);
   std::vector<std::string> inputs = {password, Signed("/data/b.root"), missing, Path("c.root")};
   const std::string out = Path("batch");
   const std::vector<std::string> batch = {"--all", "--from", List("batch", inputs), "-o", out, "-j", "2"};
   // The key an earlier version kept in the folder, which anyone it is served to could read.
   fs::create_directories(out);
   WriteText(out + "/.vexil-dump.key", std::string(32, 'k'));

   Ran run = VexilDump(batch);
   EXPECT_EQ(run.status, 1) << run.err;
   EXPECT_NE(run.err.find("removed " + out + "/.vexil-dump.key, the key an earlier version kept in the folder"),
             std::string::npos)
      << run.err;
   for (const std::string& said :
        {"] converted " + s.Shown("/private/a.root") + "\n", "] converted " + s.Shown("/data/b.root") + "\n",
         "] FAILED cannot open " + s.Shown("/private/missing.root") + ": ",
         "inputs failed:\n  cannot open " + s.Shown("/private/missing.root") + ": "})
      EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;

   // The key is the user's, in a folder of the user's alone; the output folder holds none.
   struct stat key {};
   ASSERT_EQ(::stat(UserKeyFile().c_str(), &key), 0);
   EXPECT_EQ(key.st_mode & 0777, 0600u);
   EXPECT_EQ(key.st_size, 32);
   struct stat keyFolder {};
   ASSERT_EQ(::stat(Path("state/vexil-dump").c_str(), &keyFolder), 0);
   EXPECT_EQ(keyFolder.st_mode & 0777, 0700u);
   EXPECT_EQ(KeyLikeFilesIn(out), std::vector<std::string>{});
   const std::string keyBytes = ReadFile(UserKeyFile());
   std::map<std::string, json> events;
   const json record = Record(out + "/index.json");
   for (const json& event : record.at("events")) events[event.at("name").get<std::string>()] = event;
   ASSERT_EQ(events.size(), 4u) << run.err;
   const std::map<std::string, std::pair<std::string, std::string> > expected =
      {{"a", {s.Shown("/private/a.root"), password}},
       {"b", {s.Shown("/data/b.root"), Signed("/data/b.root")}},
       {"missing", {s.Shown("/private/missing.root"), missing}},
       {"c", {Path("c.root"), ""}}};
   for (const auto& [name, shownAndGiven] : expected) {
      const json& event = events[name];
      EXPECT_EQ(event.value("input", ""), shownAndGiven.first) << event;
      if (shownAndGiven.second.empty())
         EXPECT_FALSE(event.contains("input_hmac")) << event;
      else
         EXPECT_EQ(event.value("input_hmac", ""), HmacHex(keyBytes, shownAndGiven.second)) << event;
   }
   const Ran valid = VexilDump({"--validate", out + "/index.json"});
   EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

   run = VexilDump(batch);
   EXPECT_NE(run.err.find("4 inputs, 3 already converted, 1 to convert"), std::string::npos) << run.err;

   inputs[1] = Signed("/data/b.root", std::string(kSignature) + "2");
   run = VexilDump({"--all", "--from", List("signed-anew", inputs), "-o", out});
   EXPECT_NE(run.err.find("4 inputs, 2 already converted, 2 to convert"), std::string::npos) << run.err;
   EXPECT_NE(run.err.find("] converted " + s.Shown("/data/b.root") + "\n"), std::string::npos) << run.err;
   std::size_t recordsOfB = 0;
   const json again = Record(out + "/index.json");
   for (const json& event : again.at("events")) recordsOfB += event.at("name") == "b";
   EXPECT_EQ(recordsOfB, 1u);
   ExpectNoSecretWritten();
}

// The shards of one job share the folder's key: each one's record knows
// its inputs again, and the merge joins them.
TEST_F(Credentials, ShardsShareTheKeyAndMerge)
{
   const CredentialServer& s = *gServed->server;
   const std::vector<std::string> inputs = {s.Url("/private/a.root", true), Signed("/data/b.root"),
                                            s.Url("/private/d.root", true)};
   const std::string list = List("sharded", inputs);
   const std::string out = Path("sharded");
   for (const char* shard : {"0/2", "1/2"}) {
      const Ran run = VexilDump({"--all", "--from", list, "-o", out, "--shard", shard});
      EXPECT_EQ(run.status, 0) << shard << ":\n" << run.err;
   }
   const Ran merged = VexilDump({"--merge-index", out});
   EXPECT_EQ(merged.status, 0) << merged.err;
   const json record = Record(out + "/index.json");
   EXPECT_EQ(record.at("events").size(), 3u) << record;
   EXPECT_EQ(record.value("events_converted", 0), 3) << record;
   for (const char* shard : {"0/2", "1/2"}) {
      const Ran again = VexilDump({"--all", "--from", list, "-o", out, "--shard", shard});
      EXPECT_NE(again.err.find(" already converted, 0 to convert"), std::string::npos) << shard << ":\n" << again.err;
   }
   const Ran valid = VexilDump({"--validate", out + "/index.json"});
   EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

   // b signed anew (its shard, 0, is the first of the list as shown) and
   // converted again by its task alone: the same list to the merge, one
   // record of b, known by the new signature.
   std::vector<std::string> resigned = inputs;
   resigned[1] = Signed("/data/b.root", std::string(kSignature) + "2");
   const Ran again = VexilDump({"--all", "--from", List("resigned", resigned), "-o", out, "--shard", "0/2"});
   EXPECT_NE(again.err.find("2 inputs in shard 0/2 of 3, 1 already converted, 1 to convert"), std::string::npos)
      << again.err;
   const Ran mergedAgain = VexilDump({"--merge-index", out});
   EXPECT_EQ(mergedAgain.status, 0) << mergedAgain.err;
   std::size_t recordsOfB = 0;
   const json mergedRecord = Record(out + "/index.json");
   for (const json& event : mergedRecord.at("events"))
      if (event.at("name") == "b") {
         ++recordsOfB;
         EXPECT_EQ(event.value("input_hmac", ""), HmacHex(ReadFile(UserKeyFile()), resigned[1])) << event;
      }
   EXPECT_EQ(recordsOfB, 1u) << mergedRecord;
   ExpectNoSecretWritten();
}

struct RefusalCase {
   const char* name;
   std::vector<std::string> inputs;
   std::string key; // put in the folder as its key first, when not empty
   int status;
   std::string said;
};

// A batch refused before it converts anything names its inputs without
// their secrets; a key that is not one (damaged, cut short) is refused
// rather than the inputs recorded under another.
TEST_F(Credentials, BatchRefusalsNameNoSecret)
{
   const CredentialServer& s = *gServed->server;
   const std::vector<RefusalCase> cases = {
      {"same_folder",
       {s.Url("/private/a.root", true), Signed("/data/a.root")},
       "",
       2,
       "two inputs would share the folder a: " + s.Shown("/data/a.root") + " and " + s.Shown("/private/a.root") +
          "; nothing converted"},
      {"damaged_key",
       {s.Url("/private/a.root", true), Signed("/data/b.root")},
       "short",
       1,
       "vexil-dump/input-key: it is not 32 bytes long; nothing converted"},
   };
   for (const RefusalCase& c : cases) {
      const std::string out = Path(c.name);
      fs::create_directories(out);
      fs::remove_all(Path("state"));
      if (!c.key.empty()) {
         fs::create_directories(Path("state/vexil-dump"));
         WriteText(UserKeyFile(), c.key);
      }
      const Ran run = VexilDump({"--all", "--from", List(c.name, c.inputs), "-o", out});
      EXPECT_EQ(run.status, c.status) << c.name << ":\n" << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ":\n" << run.err;
      EXPECT_FALSE(fs::exists(out + "/a")) << c.name;
   }
   ExpectNoSecretWritten();
}

// The command lines of this test's vexil-dump processes now, by pid.
std::map<int, std::string> CommandLinesUnder(const std::string& folder)
{
   std::map<int, std::string> found;
   for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string words = ReadFile(entry.path().string() + "/cmdline");
      for (char& c : words)
         if (c == '\0') c = ' ';
      if (words.rfind(VEXIL_DUMP, 0) == 0 && words.find(folder) != std::string::npos) found[std::stoi(pid)] = words;
   }
   return found;
}

// Each worker gets its input another way than its command line, which
// every user sees (ps): the command lines of the batch (given --from) and
// of its workers hold no secret while the workers read from a slow server.
// The batch is ended once both are seen; its workers go with it.
TEST_F(Credentials, WorkersCommandLinesHoldNoSecret)
{
   const CredentialServer& s = *gServed->server;
   const std::string out = Path("slow");
   std::map<int, std::string> seen; // the batch's command line and its workers'
   const auto workersIn = [](const std::map<int, std::string>& commandLines) {
      std::size_t workers = 0;
      for (const auto& [pid, words] : commandLines) workers += words.find("--input-fd") != std::string::npos;
      return workers;
   };
   {
      Background batch({"--all", "--from", List("slow", {s.Url("/slow/a.root", true), s.Url("/slow/b.root", true)}),
                        "-o", out, "-j", "2"},
                       Path("logs/slow.log"));
      for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           workersIn(seen) < 2 && std::chrono::steady_clock::now() < deadline;) {
         for (const auto& [pid, words] : CommandLinesUnder(out)) seen[pid] = words;
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_EQ(workersIn(seen), 2u) << ReadFile(Path("logs/slow.log"));
      EXPECT_EQ(seen.size(), 3u);
   }
   for (const auto& [pid, words] : seen) EXPECT_EQ(words.find(kPassword), std::string::npos) << words;
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
   while (!CommandLinesUnder(out).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EXPECT_TRUE(CommandLinesUnder(out).empty());
   ExpectNoSecretWritten();
}

struct RedirectCase {
   const char* name;
   std::string path;
   int status;
   std::string said;
};

// A redirect on the same scheme, host and port keeps the URL's user and
// password for every request after it; one to another port gets none. The
// file is not fetched whole, so that requests follow the redirected one.
TEST_F(Credentials, RedirectsKeepCredentialsOnTheSameServerOnly)
{
   const CredentialServer& s = *gServed->server;
   const std::string local = Path("local-vtx.json");
   ASSERT_EQ(VexilDump({"-d", "vtx", gServed->Local("a.root"), "-o", local}).status, 0);
   const std::size_t before = s.Requests().size();
   const std::vector<RedirectCase> cases = {
      {"same_server", "/moved/a.root", 0, ""},
      {"other_port", "/away/a.root", 1, "cannot open " + s.Shown("/away/a.root") + ": HTTP 401"},
   };
   setenv("VEXIL_NET_WHOLE_FILE_BYTES", "0", 1);
   for (const RedirectCase& c : cases) {
      const Ran run = VexilDump({"-d", "vtx", s.Url(c.path, true), "-o", Path(std::string(c.name) + ".json")});
      EXPECT_EQ(run.status, c.status) << c.name << ":\n" << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ":\n" << run.err;
   }
   unsetenv("VEXIL_NET_WHOLE_FILE_BYTES");
   EXPECT_TRUE(ReadFile(Path("same_server.json")) == ReadFile(local));
   const std::vector<CredentialServer::Request> requests = Settled([&s] { return s.Requests(); });
   std::size_t rangedAfterRedirect = 0;
   for (std::size_t i = before; i < requests.size(); ++i)
      if (requests[i].path == "/private/a.root" && requests[i].method == "GET") {
         EXPECT_NE(requests[i].authorization, "\"-\"");
         rangedAfterRedirect += requests[i].status == 206;
      }
   // The redirected opening request and the one for the file's end.
   EXPECT_GE(rangedAfterRedirect, 2u);
   const std::vector<CredentialServer::Request> elsewhere = Settled([] { return gServed->elsewhere->Requests(); });
   EXPECT_FALSE(elsewhere.empty());
   for (const CredentialServer::Request& r : elsewhere)
      EXPECT_EQ(r.authorization, "\"-\"") << r.method << " " << r.path;
   ExpectNoSecretWritten();
}

// The URL with its scheme as given here, of any case ("HTTP", "Http", "ftp").
std::string WithScheme(const std::string& url, const std::string& scheme)
{
   return scheme + url.substr(url.find("://"));
}

// A scheme of either case is a URL; one that no source reads is no URL to
// read, yet is shown without its password wherever the command names it.
TEST_F(Credentials, AnySchemeIsShownWithoutItsSecrets)
{
   const CredentialServer& s = *gServed->server;
   const std::string out = Path("out");
   fs::create_directories(out);
   const std::string password = s.Url("/private/a.root", true);
   const std::vector<SurfaceCase> cases = {
      {"all_upper",
       {"--all", WithScheme(password, "HTTP"), "-o", out + "/upper"},
       0,
       "wrote " + out + "/upper/vtx.json"},
      {"document_mixed", {"-d", "vtx", WithScheme(password, "Http"), "-o", out + "/vtx.json"}, 0, ""},
      {"list_upper",
       {"--list", WithScheme(password, "HTTP")},
       0,
       WithScheme(s.Shown("/private/a.root"), "HTTP") + "\n"},
      {"list_unknown", {"--list", WithScheme(password, "ftp")}, 1, WithScheme(s.Shown("/private/a.root"), "ftp")},
      {"document_unknown",
       {"-d", "vtx", WithScheme(password, "ftp"), "-o", out + "/no.json"},
       1,
       WithScheme(s.Shown("/private/a.root"), "ftp")},
      {"batch",
       {"--all", "--from",
        List("schemes", {WithScheme(password, "HTTP"), WithScheme(s.Url("/private/b.root", true), "ftp")}), "-o",
        out + "/batch"},
       1,
       "] converted " + WithScheme(s.Shown("/private/a.root"), "HTTP") + "\n"},
   };
   RunEach(cases, out, {"vtx.json", "upper/vtx.json", "batch/a/vtx.json"});
   // The failure of the unknown scheme is recorded, and shown on the page, without the password.
   const std::string page = ReadFile(out + "/batch/index.html");
   EXPECT_NE(page.find(WithScheme(s.Shown("/private/b.root"), "ftp")), std::string::npos);
   ExpectNoSecretWritten();
}

// Whether the process has begun its work, which it does only after it has
// read its command line: it has a connection open or a worker started.
bool BeganWork(pid_t pid)
{
   const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
   std::error_code ec;
   for (fs::directory_iterator entry(fds, ec), end; !ec && entry != end; entry.increment(ec))
      if (fs::read_symlink(entry->path(), ec).string().rfind("socket:", 0) == 0) return true;
   for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string stat = ReadFile(entry.path().string() + "/stat");
      const auto close = stat.rfind(')');
      int parent = 0;
      if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == pid)
         return true;
   }
   return false;
}

struct CommandLineCase {
   const char* name;
   std::vector<std::string> args; // OUT stands for the case's output folder
};

// Once its command line is read, the command overwrites the secrets in it,
// as curl does with -u: every user sees it (ps), and while the input is read
// from a slow server it shows the URL without its password.
TEST_F(Credentials, TheCommandLineLosesItsSecretsOnceRead)
{
   const CredentialServer& s = *gServed->server;
   const std::string a = s.Url("/slow/a.root", true);
   const std::string b = s.Url("/slow/b.root", true);
   const std::vector<CommandLineCase> cases = {
      {"all", {"--all", a, "-o", "OUT"}},
      {"document", {"-d", "vtx", a, "-o", "OUT/vtx.json"}},
      {"timeout", {"--all", a, "-o", "OUT", "--timeout", "600"}},
      {"batch", {"--all", a, b, "-o", "OUT", "-j", "2"}},
   };
   for (const CommandLineCase& c : cases) {
      const std::string out = Path(std::string("slow-") + c.name);
      fs::create_directories(out);
      std::vector<std::string> args = c.args;
      for (std::string& arg : args)
         if (arg.rfind("OUT", 0) == 0) arg = out + arg.substr(3);
      std::string words;
      {
         Background run(args, Path("logs/" + std::string(c.name) + ".log"));
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         while (!BeganWork(run.Pid()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
         ASSERT_TRUE(BeganWork(run.Pid())) << c.name << ": " << ReadFile(Path("logs/" + std::string(c.name) + ".log"));
         words = ReadFile("/proc/" + std::to_string(run.Pid()) + "/cmdline");
      }
      for (char& character : words)
         if (character == '\0') character = ' ';
      EXPECT_EQ(words.find(kPassword), std::string::npos) << c.name << ": " << words;
      EXPECT_NE(words.find(s.Shown("/slow/a.root")), std::string::npos) << c.name << ": " << words;
      // Its workers go with it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!CommandLinesUnder(out).empty() && std::chrono::steady_clock::now() < deadline)
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   ExpectNoSecretWritten();
}

} // namespace
} // namespace vexiltest
