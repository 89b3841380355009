/*
 * Runs real programs for the tests: nginx and xrootd as servers, openssl to make certificates, and
 * the VEXIL_DUMP program in the background. A server's constructor prepares its folder and calls
 * TestServer::Launch, which picks a port, gets the command line from CommandFor, forks and waits
 * until the port accepts. CommandFor also writes the configuration, so it runs again for each new
 * port. What a client did is read back from the servers' own logs. fPid goes back to -1 once a
 * child is reaped, so that no later signal hits a reused pid.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vexiltest {

void BypassProxies()
{
   setenv("no_proxy", "127.0.0.1,localhost", 1);
   setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

std::string MakeServingFolder(const std::string& prefix)
{
   // mkdtemp writes the chosen name over the X's in place, hence the writable buffer. The data
   // folder below it holds the files that both nginx and xrootd serve.
   std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
   if (!mkdtemp(pattern.data())) return "";
   std::error_code ec;
   std::filesystem::create_directories(pattern + "/data", ec);
   return ec ? "" : pattern;
}

namespace {

using Clock = std::chrono::steady_clock;

// A port the kernel just gave out on 127.0.0.1, free at that moment.
int FreePort()
{
   const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof address;
   int port = 0;
   if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
   ::close(fd);
   return port;
}

bool Accepts(int port)
{
   const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   address.sin_port = htons(static_cast<uint16_t>(port));
   const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
   ::close(fd);
   return ok;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Waits up to the given time for the process to end; true when it has.
bool Reaped(pid_t pid, std::chrono::milliseconds patience)
{
   const auto deadline = Clock::now() + patience;
   while (true) {
      // WNOHANG gives 0 while the process runs. A true result has also collected the exit status,
      // so the pid must not be used again.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
}

} // namespace

// The derived part is already destroyed here, so Stop may use nothing but the base's own members.
TestServer::~TestServer() { Stop(); }

// Must be called from the derived constructor once the members CommandFor reads are set; a base
// constructor could not reach the override. fFailure is empty after a successful start. The
// calling thread has to outlive the server, because Linux sends the parent-death signal when the
// thread that forked ends.
void TestServer::Launch(const std::string& logFile)
{
   // Between FreePort closing its socket and the server binding, another process may take the
   // port, so a failed start is tried again with a new one.
   for (int attempt = 0; attempt < 5; ++attempt) {
      const int port = FreePort();
      const std::vector<std::string> command = CommandFor(port);
      // Built before the fork, as the child of a threaded process should not allocate memory. The
      // pointers lead into command, which has to live until execve.
      std::vector<char*> argv;
      for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const pid_t parent = ::getpid();
      const pid_t pid = ::fork();
      if (pid < 0) {
         fFailure = std::string("cannot start a process: ") + std::strerror(errno);
         return;
      }
      if (pid == 0) {
         // The server goes with the test, even when the test dies first.
         ::prctl(PR_SET_PDEATHSIG, SIGKILL);
         // Had the test died before prctl took effect, no signal would ever come; a changed parent
         // pid shows that case.
         if (::getppid() != parent) ::_exit(127);
         const int in = ::open("/dev/null", O_RDONLY);
         const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
         if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
             ::dup2(out, STDERR_FILENO) < 0)
            ::_exit(127);
         ::execve(argv[0], argv.data(), environ);
         ::_exit(127);
      }
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      bool exited = false;
      while (Clock::now() < deadline) {
         // Looked at before the port, so that a child already gone does not count as started when
         // some other process answers there.
         if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            exited = true;
            break;
         }
         if (Accepts(port)) {
            fPid = pid;
            fPort = port;
            fFailure.clear();
            return;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!exited) {
         ::kill(pid, SIGKILL);
         ::waitpid(pid, nullptr, 0);
      }
      std::ifstream log(logFile);
      std::ostringstream text;
      text << log.rdbuf();
      fFailure = command[0] + " did not start on port " + std::to_string(port) + ":\n" + text.str();
   }
}

void TestServer::Kill()
{
   if (fPid <= 0) return;
   ::kill(fPid, SIGKILL);
   ::waitpid(fPid, nullptr, 0);
   fPid = -1;
}

// A stopped server keeps its port: the kernel still completes connections while the listen queue
// has room, but no answer comes. To a client it hangs instead of refusing.
void TestServer::Pause()
{
   if (fPid > 0 && ::kill(fPid, SIGSTOP) == 0) fPaused = true;
}

void TestServer::Resume()
{
   if (fPid > 0 && fPaused && ::kill(fPid, SIGCONT) == 0) fPaused = false;
}

void TestServer::Stop()
{
   if (fPid <= 0) return;
   // SIGTERM stays pending in a stopped process, so without this a paused server would sit out the
   // five seconds and be killed.
   Resume();
   ::kill(fPid, SIGTERM);
   if (!Reaped(fPid, std::chrono::seconds(5))) Kill();
   fPid = -1;
}

// fData ends in a slash like the locations do, because nginx's alias swaps the location prefix for
// this text: /data/a.root is read from data/a.root in the given folder.
NginxServer::NginxServer(const std::string& folder) : fFolder(folder + "/nginx"), fData(folder + "/data/")
{
   std::filesystem::create_directories(fFolder + "/temp");
   Launch(fFolder + "/output.log");
}

// The name gives this server a folder of its own, so it can run beside others on the same data.
// Setting fTls is what makes CommandFor add ssl.
NginxServer::NginxServer(const std::string& folder, const std::string& name, const TlsIdentity& tls)
   : fFolder(folder + "/nginx-" + name), fData(folder + "/data/"), fTls(tls)
{
   std::filesystem::create_directories(fFolder + "/temp");
   Launch(fFolder + "/output.log");
}

std::vector<std::string> NginxServer::CommandFor(int port)
{
   const std::string& f = fFolder;
   // The same files appear under several paths that behave differently: /single/ ignores a request
   // for more than one range and sends the whole file, /slow/ sends about 2 MB a second,
   // /documents/ prefers a .gz neighbour if the client accepts gzip, and /private/ asks for a
   // password. /moved/ redirects to /data/, and /forbidden/ gives 403.
   const std::string& data = fData;
   const std::string listen = "    listen 127.0.0.1:" + std::to_string(port) + (fTls ? " ssl;\n" : ";\n");
   const std::string tls =
      fTls ? "    ssl_certificate " + fTls->certificate + ";\n    ssl_certificate_key " + fTls->key + ";\n" : "";
   // One process that stays in the foreground: its pid is the server's.
   WriteText(f + "/nginx.conf", "daemon off;\n"
                                "master_process off;\n"
                                "worker_processes 1;\n"
                                "pid " +
                                   f +
                                   "/nginx.pid;\n"
                                   "error_log " +
                                   f +
                                   "/error.log;\n"
                                   "events { worker_connections 64; }\n"
                                   "http {\n"
                                   "  log_format counted '$request_method $status $bytes_sent \"$http_range\"';\n"
                                   "  access_log " +
                                   f +
                                   "/access.log counted;\n"
                                   "  client_body_temp_path " +
                                   f +
                                   "/temp;\n"
                                   "  proxy_temp_path " +
                                   f +
                                   "/temp;\n"
                                   "  fastcgi_temp_path " +
                                   f +
                                   "/temp;\n"
                                   "  uwsgi_temp_path " +
                                   f +
                                   "/temp;\n"
                                   "  scgi_temp_path " +
                                   f +
                                   "/temp;\n"
                                   "  large_client_header_buffers 4 8k;\n"
                                   "  server {\n" +
                                   listen + tls + "    location /data/ { alias " + data +
                                   "; }\n"
                                   "    location /forbidden/ { deny all; }\n"
                                   "    location /moved/ { rewrite ^/moved/(.*)$ /data/$1 redirect; }\n"
                                   "    location /single/ { alias " +
                                   data +
                                   "; max_ranges 1; }\n"
                                   "    location /slow/ { alias " +
                                   data +
                                   "; limit_rate 2m; }\n"
                                   "    location /documents/ { alias " +
                                   data +
                                   "; gzip_static on;"
                                   " types { application/json json; } }\n"
                                   "    location /private/ { alias " +
                                   data +
                                   "; auth_basic events;"
                                   " auth_basic_user_file " +
                                   f +
                                   "/users; }\n"
                                   "  }\n"
                                   "}\n");
   WriteText(f + "/users", std::string(kHttpUser) + ":{PLAIN}" + kHttpPassword + "\n");
   return {"/usr/sbin/nginx", "-p", f, "-c", f + "/nginx.conf"};
}

std::string NginxServer::AccessLog() const { return fFolder + "/access.log"; }

// Reads the "counted" log format set in CommandFor, so both must change together. The line GET 206
// 1324 "bytes=0-99" gives method GET, status 206, bytesSent 1324 and range bytes=0-99. nginx logs
// a request when it is finished, so one still being sent is not here yet.
std::vector<NginxServer::Request> NginxServer::Requests() const
{
   std::vector<Request> requests;
   std::ifstream log(AccessLog());
   for (std::string line; std::getline(log, line);) {
      std::istringstream in(line);
      Request r{};
      in >> r.method >> r.status >> r.bytesSent >> std::ws;
      std::getline(in, r.range);
      if (r.range.size() >= 2) r.range = r.range.substr(1, r.range.size() - 2);
      // nginx writes - for a header that was not sent.
      if (r.range == "-") r.range.clear();
      requests.push_back(r);
   }
   return requests;
}

TestCertificates::TestCertificates(const std::string& folder) : fFolder(folder + "/certificates")
{
   std::filesystem::create_directories(fFolder);
   // openssl ca keeps the certificates it signed in a database of its own.
   WriteText(fFolder + "/ca.cnf", "[ca]\n"
                                  "default_ca = test\n"
                                  "[test]\n"
                                  "database = " +
                                     fFolder +
                                     "/index.txt\n"
                                     "new_certs_dir = " +
                                     fFolder +
                                     "\n"
                                     "serial = " +
                                     fFolder +
                                     "/serial\n"
                                     "default_md = sha256\n"
                                     "policy = any\n"
                                     "unique_subject = no\n"
                                     "[any]\n"
                                     "commonName = supplied\n");
   WriteText(fFolder + "/index.txt", "");
   WriteText(fFolder + "/serial", "01\n");
   // Two unrelated roots: a certificate signed by the second fails for a client that trusts only
   // the first.
   MakeAuthority("authority");
   MakeAuthority("stranger-authority");
}

bool TestCertificates::Run(const std::vector<std::string>& command)
{
   // The first failure sticks and later commands are skipped, so callers can chain calls without
   // checking each, and fFailure names the first cause.
   if (!fFailure.empty()) return false;
   const std::string log = fFolder + "/openssl.log";
   std::vector<char*> argv;
   for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
   argv.push_back(nullptr);
   const pid_t pid = ::fork();
   if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
          ::dup2(out, STDERR_FILENO) < 0)
         ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
   }
   int status = 0;
   if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
   std::ifstream said(log);
   std::ostringstream text;
   text << said.rdbuf();
   fFailure = command[0] + " " + command[1] + " failed:\n" + text.str();
   return false;
}

void TestCertificates::MakeAuthority(const std::string& name)
{
   const std::string base = fFolder + "/" + name;
   // -nodes leaves the key unencrypted, so nothing asks for a passphrase. The certificate is
   // signed with its own key and lasts two days.
   Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out",
        base + ".crt", "-subj", "/CN=vexil test " + name, "-days", "2"});
}

// Makes a key and a request, then has the chosen authority sign it. openssl ca takes explicit
// dates, such as 20200101000000Z, so an expired certificate or one not yet valid can be made. The
// paths come back even when a step failed; fFailure tells.
TlsIdentity TestCertificates::Sign(const std::string& name, const std::string& altNames, const std::string& start,
                                   const std::string& end, bool byStranger)
{
   const std::string base = fFolder + "/" + name;
   const std::string signer = fFolder + (byStranger ? "/stranger-authority" : "/authority");
   WriteText(base + ".ext", "[server]\nsubjectAltName = " + altNames + "\n");
   Run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".csr",
        "-subj", "/CN=" + name});
   // The alternative names come from the .ext file at signing and not from the request. -batch
   // keeps openssl from asking for confirmation.
   Run({"/usr/bin/openssl",
        "ca",
        "-batch",
        "-notext",
        "-config",
        fFolder + "/ca.cnf",
        "-cert",
        signer + ".crt",
        "-keyfile",
        signer + ".key",
        "-in",
        base + ".csr",
        "-out",
        base + ".crt",
        "-startdate",
        start,
        "-enddate",
        end,
        "-extfile",
        base + ".ext",
        "-extensions",
        "server"});
   return {base + ".crt", base + ".key"};
}

XrootdServer::XrootdServer(const std::string& folder) : fFolder(folder + "/xrootd")
{
   std::filesystem::create_directories(fFolder + "/admin");
   // xrootd will not run as root; it then runs as nobody, which must be able
   // to keep its state here.
   if (::geteuid() == 0)
      if (const passwd* nobody = ::getpwnam("nobody")) {
         if (::chown((fFolder + "/admin").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
      }
   Launch(fFolder + "/output.log");
}

std::vector<std::string> XrootdServer::CommandFor(int port)
{
   const std::string& f = fFolder;
   // The root is the folder above fFolder, so the exported /data is the data folder beside it:
   // with fFolder /tmp/t/xrootd, /data/a.root is read from /tmp/t/data/a.root.
   const std::string root = std::filesystem::path(fFolder).parent_path().string();
   // xrootd listens on every interface; it lets in this machine alone.
   // all.pidpath: its pid file too, which is else NAME/xrootd.pid in the
   // system's temporary folder, shared by every run.
   std::string config;
   // The two trace settings produce the log lines that Opens and Reads count; without them both
   // would give 0.
   for (const std::string& line :
        std::vector<std::string>{"all.export /data", "oss.localroot " + root, "all.adminpath " + f + "/admin",
                                 "all.pidpath " + f + "/admin", "xrd.port " + std::to_string(port), "xrd.network nodnr",
                                 "xrd.allow host localhost", "ofs.trace open", "xrootd.trace fsio"})
      config += line + "\n";
   WriteText(f + "/xrootd.cfg", config);
   // LogLines depends on the name after -n, which becomes a folder in the log's path.
   std::vector<std::string> command = {"/usr/bin/xrootd",       "-c", f + "/xrootd.cfg", "-l",
                                       f + "/admin/xrootd.log", "-n", "vexiltest"};
   if (::geteuid() == 0) {
      command.push_back("-R");
      command.push_back("nobody");
   }
   return command;
}

Background::Background(const std::vector<std::string>& args, const std::string& log)
{
   std::vector<std::string> command = {VEXIL_DUMP};
   command.insert(command.end(), args.begin(), args.end());
   std::vector<char*> argv;
   for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
   argv.push_back(nullptr);
   fPid = ::fork();
   if (fPid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
   }
}

Background::~Background()
{
   if (fPid > 0) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, nullptr, 0);
   }
}

// Gives the exit code, or -1 on timeout or death by a signal. After a timeout fPid stays, so Wait
// can be called again and the destructor still kills the child.
int Background::Wait(std::chrono::seconds patience)
{
   const auto deadline = Clock::now() + patience;
   int status = 0;
   while (::waitpid(fPid, &status, WNOHANG) != fPid) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   fPid = -1;
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> XrootdServer::LogLines() const
{
   // -n vexiltest puts the log into a folder of that name.
   std::ifstream log(fFolder + "/admin/vexiltest/xrootd.log");
   std::vector<std::string> lines;
   for (std::string line; std::getline(log, line);) lines.push_back(line);
   return lines;
}

int XrootdServer::Opens(const std::string& path) const
{
   const std::string opened = " ofs_open: ";
   const std::string name = " fn=" + path;
   int opens = 0;
   for (const std::string& line : LogLines())
      opens += line.find(opened) != std::string::npos && line.size() >= name.size() &&
               line.compare(line.size() - name.size(), name.size(), name) == 0;
   return opens;
}

int XrootdServer::Reads() const
{
   // "Xrootd_Protocol: 0 fh=0 read 30135@0", and readv for a vector.
   int reads = 0;
   for (const std::string& line : LogLines()) {
      const size_t handle = line.find(" fh=");
      if (line.find("Xrootd_Protocol: ") == std::string::npos || handle == std::string::npos) continue;
      // Starting past the space in " fh=", the search finds the one after the handle: in "fh=0
      // read 30135@0" the text behind it begins with read. Four letters are compared, so a readv
      // line counts too, as one.
      const size_t request = line.find(' ', handle + 1);
      reads += request != std::string::npos && line.compare(request + 1, 4, "read") == 0;
   }
   return reads;
}

} // namespace vexiltest
