// An HTTP server in a thread of the test's own, on 127.0.0.1 and a port the
// kernel hands out, that serves one file as a plain server does (HEAD, one
// range, several ranges as multipart/byteranges) except for the answers a
// test scripts, which go out byte for byte as given: the hostile or broken
// servers a reader must survive.
#ifndef VEXIL_TESTS_REMOTE_SCRIPTEDHTTPSERVER_H
#define VEXIL_TESTS_REMOTE_SCRIPTEDHTTPSERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexiltest {

class ScriptedHttpServer {
public:
   struct Request {
      size_t number = 0; // 0 for the first request the server got
      std::string method;
      std::string rangeHeader; // as sent, empty when there was none
      // The ranges asked for, first and last byte; empty when the header
      // is missing or not of the form "bytes=A-B,C-D".
      std::vector<std::pair<uint64_t, uint64_t>> ranges;
      std::string ifRange; // the If-Range header, empty when there was none
   };
   struct Answer {
      Answer(std::string bytes = "", bool close = false) : bytes(std::move(bytes)), close(close) {}
      std::string bytes;
      // Closes the connection once the bytes are sent, as after a cut.
      bool close = false;
      // Sends the body a byte at a time, this many a second, after the
      // header block at once; 0 sends all at once.
      int bytesPerSecond = 0;
      // Where the file's own bytes lie in bytes, as offset and length; the
      // rest is status line, headers and multipart framing. Set by
      // PlainAnswer.
      std::vector<std::pair<size_t, size_t>> fileBytes;
   };
   // A scripted answer for the request, or nothing for the plain one.
   using Script = std::function<std::optional<Answer>(const Request&)>;

   ScriptedHttpServer(std::string file, Script script);
   ~ScriptedHttpServer();
   ScriptedHttpServer(const ScriptedHttpServer&) = delete;
   ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

   // Empty when the server listens, else why it does not.
   const std::string& Failure() const { return fFailure; }
   int Port() const { return fPort; }
   std::string Url(const std::string& path = "/event.root") const
   {
      return "http://127.0.0.1:" + std::to_string(fPort) + path;
   }
   const std::string& File() const { return fFile; }

   // What a plain server answers.
   Answer PlainAnswer(const Request& request) const;
   // A multipart/byteranges body of the given parts, each framed as a plain
   // server frames it; fileBytes, when given, gets where their bytes lie.
   std::string Multipart(const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                         const std::string& boundary = kBoundary,
                         std::vector<std::pair<size_t, size_t>>* fileBytes = nullptr) const;
   static constexpr const char* kBoundary = "3d6b6a416f9b5";

   std::vector<Request> Requests() const;
   size_t Connections() const { return fConnections; }
   size_t ScriptedAnswers() const { return fScripted; }

private:
   void AcceptLoop();
   void Serve(int connection);
   void Send(int connection, const Answer& answer);

   std::string fFile;
   Script fScript;
   std::string fFailure;
   int fListener = -1;
   int fPort = 0;
   std::atomic<bool> fStopping{false};
   std::atomic<size_t> fConnections{0};
   std::atomic<size_t> fScripted{0};
   mutable std::mutex fMutex; // guards the members below
   std::vector<Request> fRequests;
   std::vector<int> fOpen;
   std::vector<std::thread> fThreads;
   std::thread fAcceptor;
};

} // namespace vexiltest

#endif
