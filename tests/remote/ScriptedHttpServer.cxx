/*
 * Answers HTTP requests on a loopback socket from one acceptor thread plus one thread for each
 * connection. A connection thread collects a request head, records it, asks the script for an
 * answer or falls back to PlainAnswer, then writes the bytes out. The request log, the open
 * sockets and the thread list are shared between threads under fMutex, while the stop flag and the
 * counters are atomic. The destructor needs its order: stop accepting, wake the connections, then
 * join their threads.
 */
#include "ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vexiltest {

namespace {

// "A-B,C-D" of "bytes=A-B,C-D", each number digits alone; empty otherwise.
std::vector<std::pair<uint64_t, uint64_t>> ParseRanges(const std::string& header)
{
   std::vector<std::pair<uint64_t, uint64_t>> ranges;
   if (header.rfind("bytes=", 0) != 0) return {};
   // Reads at most 19 digits, since any such number still fits in 64 bits. A 20th digit is left
   // unread, fails the test for what must follow, and so rejects the header.
   const auto number = [&](size_t& pos, uint64_t& value) {
      const size_t start = pos;
      value = 0;
      while (pos < header.size() && header[pos] >= '0' && header[pos] <= '9' && pos - start < 19)
         value = value * 10 + static_cast<uint64_t>(header[pos++] - '0');
      return pos > start;
   };
   for (size_t pos = 6;;) {
      uint64_t first = 0, last = 0;
      // Both ends must be given, so "bytes=5-" and "bytes=-5" give an empty list. From
      // "bytes=0-9,20-29" come {0,9} and {20,29}; order and overlap are not checked.
      if (!number(pos, first) || pos >= header.size() || header[pos++] != '-' || !number(pos, last)) return {};
      ranges.emplace_back(first, last);
      if (pos == header.size()) return ranges;
      if (header[pos++] != ',') return {};
   }
}

std::string HeaderValue(const std::string& head, const std::string& name)
{
   for (size_t line = head.find("\r\n"); line != std::string::npos; line = head.find("\r\n", line + 2)) {
      const size_t start = line + 2;
      if (head.size() - start > name.size() && strncasecmp(head.c_str() + start, name.c_str(), name.size()) == 0 &&
          head[start + name.size()] == ':') {
         const size_t end = head.find("\r\n", start);
         std::string value = head.substr(start + name.size() + 1, end - start - name.size() - 1);
         value.erase(0, value.find_first_not_of(' '));
         return value;
      }
   }
   return "";
}

} // namespace

ScriptedHttpServer::ScriptedHttpServer(std::string file, Script script)
   : fFile(std::move(file)), fScript(std::move(script))
{
   fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof address;
   // Port 0 from the zeroed address lets the kernel choose, and getsockname reads the choice back.
   // On failure no acceptor starts and fPort stays 0.
   if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
       ::listen(fListener, 64) != 0 || ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fFailure = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
      return;
   }
   fPort = ntohs(address.sin_port);
   fAcceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
   fStopping = true;
   // Shutting a socket down wakes whoever waits on it.
   if (fListener >= 0) ::shutdown(fListener, SHUT_RDWR);
   if (fAcceptor.joinable()) fAcceptor.join();
   {
      std::lock_guard<std::mutex> lock(fMutex);
      for (int connection : fOpen) ::shutdown(connection, SHUT_RDWR);
   }
   // With the acceptor gone fThreads no longer grows, so it is walked without the lock. Holding
   // fMutex here would deadlock, as Serve takes it before it ends.
   for (std::thread& thread : fThreads) thread.join();
   if (fListener >= 0) ::close(fListener);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::Requests() const
{
   std::lock_guard<std::mutex> lock(fMutex);
   return fRequests;
}

void ScriptedHttpServer::AcceptLoop()
{
   while (!fStopping) {
      pollfd waiting{fListener, POLLIN, 0};
      if (::poll(&waiting, 1, 1000) <= 0) continue;
      const int connection = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++fConnections;
      std::lock_guard<std::mutex> lock(fMutex);
      fOpen.push_back(connection);
      fThreads.emplace_back([this, connection] { Serve(connection); });
   }
}

void ScriptedHttpServer::Serve(int connection)
{
   std::string pending;
   bool open = true;
   while (open && !fStopping) {
      size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
         pollfd waiting{connection, POLLIN, 0};
         const int ready = ::poll(&waiting, 1, 1000);
         if (fStopping) break;
         if (ready <= 0) continue;
         char buffer[4096];
         const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
         if (n <= 0) break;
         pending.append(buffer, static_cast<size_t>(n));
      }
      if (headEnd == std::string::npos) break;
      // The last header keeps its line break, which HeaderValue looks for to end the value.
      const std::string head = pending.substr(0, headEnd + 2);
      pending.erase(0, headEnd + 4);
      Request request;
      request.method = head.substr(0, head.find(' '));
      request.rangeHeader = HeaderValue(head, "Range");
      request.ranges = ParseRanges(request.rangeHeader);
      request.ifRange = HeaderValue(head, "If-Range");
      {
         std::lock_guard<std::mutex> lock(fMutex);
         // Number and entry are made under one lock, so the number is also the request's index in
         // fRequests.
         request.number = fRequests.size();
         fRequests.push_back(request);
      }
      // The script runs outside the lock, so it may call Requests(). Several connections can be in
      // it at once, so state it changes needs a guard of its own.
      std::optional<Answer> answer = fScript ? fScript(request) : std::nullopt;
      if (answer)
         ++fScripted;
      else
         answer = PlainAnswer(request);
      Send(connection, *answer);
      open = !answer->close;
   }
   std::lock_guard<std::mutex> lock(fMutex);
   // Erased and closed under one lock: otherwise the destructor could shut down a descriptor
   // number the system has already given to something else.
   fOpen.erase(std::find(fOpen.begin(), fOpen.end(), connection));
   ::close(connection);
}

void ScriptedHttpServer::Send(int connection, const Answer& answer)
{
   const size_t headEnd = answer.bytes.find("\r\n\r\n");
   const size_t atOnce = answer.bytesPerSecond <= 0 || headEnd == std::string::npos ? answer.bytes.size() : headEnd + 4;
   for (size_t sent = 0; sent < atOnce;) {
      // send may take only a part. MSG_NOSIGNAL turns a client that hung up into an error here
      // instead of a SIGPIPE, which would by default end the test.
      const ssize_t n = ::send(connection, answer.bytes.data() + sent, atOnce - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
   }
   if (atOnce == answer.bytes.size()) return;
   // At 50 bytes a second the pause is 20000 microseconds; the time spent in send comes on top.
   const auto pause = std::chrono::microseconds(1000000 / answer.bytesPerSecond);
   for (size_t i = atOnce; i < answer.bytes.size(); ++i) {
      if (fStopping || ::send(connection, &answer.bytes[i], 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(pause);
   }
}

ScriptedHttpServer::Answer ScriptedHttpServer::PlainAnswer(const Request& request) const
{
   const std::string size = std::to_string(fFile.size());
   if (request.method == "HEAD")
      return {"HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\nAccept-Ranges: bytes\r\n\r\n"};
   if (request.method != "GET") return {"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"};
   if (request.rangeHeader.empty()) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n";
      Answer whole(head + fFile);
      whole.fileBytes = {{head.size(), fFile.size()}};
      return whole;
   }
   std::vector<std::pair<uint64_t, uint64_t>> ranges;
   // An end past the file is clipped: 90-200 of 100 bytes becomes 90-99. With an empty file no
   // range passes the first test, so 1 is never taken from a size of 0.
   for (auto [first, last] : request.ranges)
      if (first < fFile.size() && first <= last) ranges.emplace_back(first, std::min<uint64_t>(last, fFile.size() - 1));
   // One unusable range refuses the whole request, as does a header ParseRanges could not read.
   if (ranges.empty() || ranges.size() != request.ranges.size())
      return {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + size + "\r\nContent-Length: 0\r\n\r\n"};
   if (ranges.size() == 1) {
      const auto [first, last] = ranges.front();
      const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                               std::to_string(last) + "/" + size +
                               "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n";
      Answer part(head + fFile.substr(first, last - first + 1));
      part.fileBytes = {{head.size(), last - first + 1}};
      return part;
   }
   std::vector<std::pair<size_t, size_t>> fileBytes;
   const std::string body = Multipart(ranges, kBoundary, &fileBytes);
   const std::string head =
      std::string("HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=") + kBoundary +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
   for (auto& span : fileBytes) span.first += head.size();
   Answer parts(head + body);
   parts.fileBytes = fileBytes;
   return parts;
}

// The ranges must lie within the file, as PlainAnswer makes sure; substr throws for a start past
// the end.
std::string ScriptedHttpServer::Multipart(const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                                          const std::string& boundary,
                                          std::vector<std::pair<size_t, size_t>>* fileBytes) const
{
   std::string body;
   for (auto [first, last] : ranges) {
      body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
              std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(fFile.size()) + "\r\n\r\n";
      // Taken after the part's headers and before its bytes, so the size so far is the offset of
      // the first file byte.
      if (fileBytes) fileBytes->emplace_back(body.size(), last - first + 1);
      body += fFile.substr(first, last - first + 1);
   }
   return body + "\r\n--" + boundary + "--\r\n";
}

} // namespace vexiltest
