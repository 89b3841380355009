// Real servers for the remote-input tests: nginx and xrootd from Debian's
// packages, each with its configuration, logs and state in a folder of the
// test's own, listening on 127.0.0.1 and stopped by process id.
#ifndef VEXIL_TESTS_REMOTE_TESTSERVERS_H
#define VEXIL_TESTS_REMOTE_TESTSERVERS_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexiltest {

// The test's servers are on this machine only: curl must send no request
// of the run to a proxy.
void BypassProxies();
// A new folder of the test's own under the temporary folder, named
// prefix-XXXXXX, with its data/ folder; empty when it cannot be made.
std::string MakeServingFolder(const std::string& prefix);

class TestServer {
public:
   virtual ~TestServer();
   TestServer(const TestServer&) = delete;
   TestServer& operator=(const TestServer&) = delete;

   // Empty when the server runs, else why it does not.
   const std::string& Failure() const { return fFailure; }
   int Port() const { return fPort; }
   pid_t Pid() const { return fPid; }
   // Ends the server at once, as a crash or a pulled cable would.
   void Kill();
   // Freezes and thaws it: it keeps its connections but answers nothing.
   void Pause();
   void Resume();

protected:
   TestServer() = default;
   // The command that runs the server on port, its configuration written.
   virtual std::vector<std::string> CommandFor(int port) = 0;
   // Starts the command on a free port and waits until it accepts
   // connections; a few ports are tried in case another process takes one
   // first. Its standard output and error go to logFile.
   void Launch(const std::string& logFile);

private:
   void Stop();
   pid_t fPid = -1;
   int fPort = 0;
   bool fPaused = false;
   std::string fFailure;
};

// The one user of nginx's /private/ location.
inline const char* const kHttpUser = "reader";
inline const char* const kHttpPassword = "secret";

// A server's certificate and key, PEM files.
struct TlsIdentity {
   std::string certificate;
   std::string key;
};

// What read() returns once it has stopped changing: a server logs a request
// after its answer is sent, so a client that has exited may not be in its log
// yet, and a busy machine may write that line late.
template <class Read>
auto Settled(Read read)
{
   auto seen = read();
   for (int quiet = 0, polls = 0; quiet < 3 && polls < 100; ++polls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto again = read();
      quiet = again.size() == seen.size() ? quiet + 1 : 0;
      seen = std::move(again);
   }
   return seen;
}

// nginx serving folder/data at /data/, with a few locations for the tests:
// /forbidden/ (403), /moved/ (a redirect to /data/), /single/ (one range a
// request), /slow/ (at a limited rate), /documents/ (X.json.gz for X.json,
// with Content-Encoding: gzip, as gzip_static serves compressed documents)
// and /private/ (for kHttpUser only). Its access log has one line a
// request: method, status, bytes sent, and the Range header.
// With a TLS identity it speaks https:// alone; its files are then in
// folder/nginx-NAME, so that several such servers can share folder/data.
class NginxServer : public TestServer {
public:
   explicit NginxServer(const std::string& folder);
   NginxServer(const std::string& folder, const std::string& name, const TlsIdentity& tls);
   std::string Url(const std::string& path) const
   {
      return (fTls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(Port()) + path;
   }
   std::string AccessLog() const;

   struct Request {
      std::string method;
      int status;
      long long bytesSent;
      std::string range;
   };
   std::vector<Request> Requests() const;
   std::vector<Request> SettledRequests() const
   {
      return Settled([this] { return Requests(); });
   }

private:
   std::vector<std::string> CommandFor(int port) override;
   std::string fFolder;
   std::string fData;
   std::optional<TlsIdentity> fTls;
};

// A certificate authority of the test's own, made with Debian's openssl in
// folder, and the server certificates it signs.
class TestCertificates {
public:
   explicit TestCertificates(const std::string& folder);
   // Empty when every certificate was made, else what openssl said.
   const std::string& Failure() const { return fFailure; }
   // The CA's certificate, as a user gives it to the reader.
   std::string AuthorityFile() const { return fFolder + "/authority.crt"; }
   // A key and a certificate for the subjectAltName value (such as
   // "IP:127.0.0.1"), valid from start to end (openssl's YYYYMMDDHHMMSSZ),
   // signed by this CA or, with byStranger, by another that no one trusts.
   TlsIdentity Sign(const std::string& name, const std::string& altNames, const std::string& start,
                    const std::string& end, bool byStranger = false);

private:
   bool Run(const std::vector<std::string>& command);
   void MakeAuthority(const std::string& name);
   std::string fFolder;
   std::string fFailure;
};

// xrootd exporting folder/data as /data. Its log has a line for every open
// of a file and every read.
class XrootdServer : public TestServer {
public:
   explicit XrootdServer(const std::string& folder);
   std::string Url(const std::string& path) const { return "root://127.0.0.1:" + std::to_string(Port()) + "/" + path; }
   // Where it writes its process id (all.pidpath/NAME/xrootd.pid): in its
   // folder, as everything of its own, in place of NAME/xrootd.pid in the system's temporary folder.
   std::string PidFile() const { return fFolder + "/admin/vexiltest/xrootd.pid"; }
   // How often a client has opened the file at path ("/data/x.root") so far.
   int Opens(const std::string& path) const;
   // How many reads (one range or a vector of them each) clients have asked
   // for so far, of any file: the log names a read's file by handle alone.
   int Reads() const;

private:
   std::vector<std::string> LogLines() const;
   std::vector<std::string> CommandFor(int port) override;
   std::string fFolder;
};

// vexil-dump started in the background, its output in a log; killed if it
// is still running when this goes.
class Background {
public:
   Background(const std::vector<std::string>& args, const std::string& log);
   ~Background();
   Background(const Background&) = delete;
   Background& operator=(const Background&) = delete;
   // The exit status, or -1 when it has not ended within the time or was
   // killed by a signal.
   int Wait(std::chrono::seconds patience);
   pid_t Pid() const { return fPid; }

private:
   pid_t fPid = -1;
};

} // namespace vexiltest

#endif
