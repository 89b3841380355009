// http:// and https:// names, read through libcurl with range requests. A
// module that rootio loads at the first such name (see ByteSource.cxx), so
// that a process reading local files alone does not load libcurl and the
// libraries it brings.
#include "file/ByteSource.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace rootio {

namespace {

// A Range header stays within the 8 KB that servers commonly allow for one
// header line.
constexpr size_t kMaxRangeHeaderBytes = 7000;
// Single-range requests in flight at once, for servers without multi-range.
constexpr size_t kParallelRequests = 8;

struct Easy {
   CURL* handle = nullptr;
   Easy() : handle(curl_easy_init())
   {
      if (!handle) throw IOError("libcurl could not start a transfer");
   }
   ~Easy() { curl_easy_cleanup(handle); }
   Easy(const Easy&) = delete;
   Easy& operator=(const Easy&) = delete;
};

struct Multi {
   CURLM* handle = curl_multi_init();
   ~Multi() { curl_multi_cleanup(handle); }
};

// What one response brought: its status, its headers of interest, its body.
struct Response {
   long status = 0;
   std::string contentType;
   std::string contentRange;
   std::string body;
   size_t bodyLimit = 0; // a body beyond this aborts the transfer
   char error[CURL_ERROR_SIZE] = {};
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
   auto* r = static_cast<Response*>(user);
   const size_t n = size * count;
   if (r->body.size() + n > r->bodyLimit) return 0;
   r->body.append(data, n);
   return n;
}

std::string headerValue(const char* data, size_t n, const char* name)
{
   const size_t len = std::strlen(name);
   if (n <= len || strncasecmp(data, name, len) != 0) return {};
   std::string value(data + len, n - len);
   const size_t first = value.find_first_not_of(" \t");
   const size_t last = value.find_last_not_of(" \t\r\n");
   return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
   auto* r = static_cast<Response*>(user);
   const size_t n = size * count;
   // A redirect's headers come first: each new status line starts afresh.
   if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
      r->contentType.clear();
      r->contentRange.clear();
      r->body.clear();
   }
   if (std::string v = headerValue(data, n, "Content-Type:"); !v.empty()) r->contentType = v;
   if (std::string v = headerValue(data, n, "Content-Range:"); !v.empty()) r->contentRange = v;
   return n;
}

// "bytes FIRST-LAST/TOTAL": the first byte and the length of a part.
bool parseContentRange(const std::string& text, uint64_t& first, uint64_t& length)
{
   unsigned long long a = 0, b = 0;
   if (std::sscanf(text.c_str(), "bytes %llu-%llu", &a, &b) != 2 || b < a) return false;
   first = a;
   length = b - a + 1;
   return true;
}

// One piece of the file a response carried.
struct Part {
   uint64_t offset;
   const char* data;
   uint64_t size;
};

// The parts of a multipart/byteranges body, each found by its own
// Content-Range, so that no boundary is looked for inside the data.
std::vector<Part> multipartParts(const std::string& body, const std::string& contentType)
{
   std::vector<Part> parts;
   const size_t key = contentType.find("boundary=");
   if (key == std::string::npos) throw IOError("the server's multi-range answer names no boundary");
   std::string boundary = contentType.substr(key + 9);
   boundary = boundary.substr(0, boundary.find(';'));
   if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
   const std::string delimiter = "--" + boundary;
   size_t pos = 0;
   while (true) {
      pos = body.find(delimiter, pos);
      if (pos == std::string::npos) throw IOError("the server's multi-range answer ends early");
      pos += delimiter.size();
      if (body.compare(pos, 2, "--") == 0) return parts;
      const size_t headersEnd = body.find("\r\n\r\n", pos);
      if (headersEnd == std::string::npos) throw IOError("the server's multi-range answer ends early");
      uint64_t first = 0, length = 0;
      bool ranged = false;
      for (size_t line = pos; line < headersEnd;) {
         const size_t next = std::min(body.find("\r\n", line), headersEnd);
         const std::string value = headerValue(body.data() + line, next - line, "Content-Range:");
         if (!value.empty()) ranged = parseContentRange(value, first, length);
         line = next + 2;
      }
      const size_t dataStart = headersEnd + 4;
      if (!ranged || length > body.size() - dataStart) throw IOError("the server's multi-range answer is damaged");
      parts.push_back({first, body.data() + dataStart, length});
      pos = dataStart + static_cast<size_t>(length);
   }
}

// Copies what the parts hold into the ranges; every range must be covered
// by one part (a server may merge neighbouring ranges into one).
void fill(const std::vector<Part>& parts, const ByteRange* ranges, size_t count)
{
   for (size_t i = 0; i < count; ++i) {
      const ByteRange& r = ranges[i];
      const auto holds = [&](const Part& p) { return p.offset <= r.offset && r.offset + r.size <= p.offset + p.size; };
      auto part = std::find_if(parts.begin(), parts.end(), holds);
      if (part == parts.end())
         throw IOError("the server did not return bytes " + std::to_string(r.offset) + " to " +
                           std::to_string(r.offset + r.size));
      std::memcpy(r.out, part->data + (r.offset - part->offset), r.size);
   }
}

std::string rangeHeader(const ByteRange* ranges, size_t count)
{
   std::string header;
   for (size_t i = 0; i < count; ++i) {
      header += header.empty() ? "" : ",";
      header += std::to_string(ranges[i].offset) + "-" + std::to_string(ranges[i].offset + ranges[i].size - 1);
   }
   return header;
}

bool transient(CURLcode code)
{
   return code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
          code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE;
}

std::string statusText(long status)
{
   switch (status) {
   case 401: return "HTTP 401 (authentication required)";
   case 403: return "HTTP 403 (forbidden)";
   case 404: return "HTTP 404 (not found)";
   default: return "HTTP " + std::to_string(status);
   }
}

class HttpSource : public ByteSource {
public:
   explicit HttpSource(const std::string& url) : fUrl(url), fName(withoutCredentials(url))
   {
      static std::once_flag once;
      std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
      // The size, from a HEAD request; its redirects are followed once here.
      Response r;
      perform(fEasy.handle, r, nullptr, true);
      ++readCalls;
      if (r.status != 200 && r.status != 206) throw IOError(statusText(r.status));
      curl_off_t length = -1;
      curl_easy_getinfo(fEasy.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (length < 0) throw IOError("the server gives no size for the file");
      fSize = static_cast<uint64_t>(length);
      // Later requests go where the redirects led (a URL with a password
      // is kept as given: the effective URL may lack it).
      long redirects = 0;
      char* effective = nullptr;
      if (curl_easy_getinfo(fEasy.handle, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
          curl_easy_getinfo(fEasy.handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
         fUrl = effective;
   }

   const std::string& name() const override { return fName; }
   uint64_t size() const override { return fSize; }
   bool remote() const override { return true; }

   using ByteSource::read;
   void read(const ByteRange* ranges, size_t count) override
   {
      for (size_t start = 0; start < count;) {
         if (!fMultiRange) {
            readInParallel(ranges + start, count - start);
            return;
         }
         size_t n = 1;
         for (size_t length = rangeHeader(ranges + start, 1).size(); start + n < count; ++n) {
            length += 1 + rangeHeader(ranges + start + n, 1).size();
            if (length > kMaxRangeHeaderBytes) break;
         }
         // False when the server turned out to serve one range a request.
         if (readTogether(ranges + start, n)) start += n;
      }
   }

private:
   void setUp(CURL* h, Response& r, const char* range, bool head) const
   {
      curl_easy_reset(h);
      curl_easy_setopt(h, CURLOPT_URL, fUrl.c_str());
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
      curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      const long timeout = networkTimeoutSeconds();
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
      // A transfer may take long; a server silent for the timeout fails it.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r.error);
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
      if (head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      if (range) curl_easy_setopt(h, CURLOPT_RANGE, range);
   }

   static std::string failure(CURLcode code, const Response& r)
   {
      if (code == CURLE_OPERATION_TIMEDOUT) return timeoutMessage();
      return std::string(r.error[0] ? r.error : curl_easy_strerror(code));
   }

   // One request, tried again after a lost or refused connection.
   void perform(CURL* h, Response& r, const char* range, bool head) const
   {
      for (int attempt = 0;; ++attempt) {
         r.body.clear();
         r.error[0] = '\0';
         setUp(h, r, range, head);
         const CURLcode code = curl_easy_perform(h);
         curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
         if (code == CURLE_OK && r.status < 500) return;
         if (code == CURLE_WRITE_ERROR) return; // our own limit stopped the body
         if (attempt == kNetworkRetries || (code != CURLE_OK && !transient(code)))
            throw IOError(code == CURLE_OK ? statusText(r.status) : failure(code, r));
         std::this_thread::sleep_for(std::chrono::milliseconds(200 << attempt));
      }
   }

   // Several ranges in one request. False when the server answered with the
   // whole file instead: it serves one range a request, and later reads go
   // in parallel.
   bool readTogether(const ByteRange* ranges, size_t count)
   {
      Response r;
      uint64_t wanted = 0;
      for (size_t i = 0; i < count; ++i) wanted += ranges[i].size;
      // Room for every part's own headers besides its bytes.
      r.bodyLimit = static_cast<size_t>(wanted) + count * 512 + 4096;
      const std::string range = rangeHeader(ranges, count);
      perform(fEasy.handle, r, range.c_str(), false);
      ++readCalls;
      bytesRead += r.body.size();
      if (r.status == 200 && count > 1) {
         fMultiRange = false;
         return false;
      }
      if (r.status != 206) throw IOError(r.status == 200 ? "the server does not serve byte ranges" : statusText(r.status));
      std::vector<Part> parts;
      uint64_t first = 0, length = 0;
      if (r.contentType.rfind("multipart/byteranges", 0) == 0)
         parts = multipartParts(r.body, r.contentType);
      else if (parseContentRange(r.contentRange, first, length) && length == r.body.size())
         parts.push_back({first, r.body.data(), length});
      else
         throw IOError("the server's range answer does not say which bytes it holds");
      fill(parts, ranges, count);
      return true;
   }

   // One range a request, several requests at once on one set of handles.
   void readInParallel(const ByteRange* ranges, size_t count)
   {
      Multi multi;
      curl_multi_setopt(multi.handle, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kParallelRequests));
      struct Transfer {
         Easy easy;
         Response response;
         std::string range;
         const ByteRange* target = nullptr;
         int attempts = 0;
      };
      std::vector<std::unique_ptr<Transfer>> slots(std::min(count, kParallelRequests));
      size_t next = 0, running = 0;
      const auto start = [&](Transfer& t) {
         t.response = Response();
         t.response.bodyLimit = t.target->size;
         setUp(t.easy.handle, t.response, t.range.c_str(), false);
         curl_easy_setopt(t.easy.handle, CURLOPT_PRIVATE, &t);
         curl_multi_add_handle(multi.handle, t.easy.handle);
         ++running;
      };
      for (auto& slot : slots) {
         slot = std::make_unique<Transfer>();
         slot->target = &ranges[next];
         slot->range = rangeHeader(&ranges[next++], 1);
         start(*slot);
      }
      while (running > 0) {
         int active = 0;
         curl_multi_perform(multi.handle, &active);
         int queued = 0;
         while (CURLMsg* msg = curl_multi_info_read(multi.handle, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            const CURLcode code = msg->data.result;
            curl_easy_getinfo(t->easy.handle, CURLINFO_RESPONSE_CODE, &t->response.status);
            curl_multi_remove_handle(multi.handle, t->easy.handle);
            --running;
            ++readCalls;
            bytesRead += t->response.body.size();
            if ((code != CURLE_OK && transient(code)) || (code == CURLE_OK && t->response.status >= 500)) {
               if (++t->attempts > kNetworkRetries)
                  throw IOError(code == CURLE_OK ? statusText(t->response.status) : failure(code, t->response));
               std::this_thread::sleep_for(std::chrono::milliseconds(200 << t->attempts));
               start(*t);
               continue;
            }
            if (t->response.status == 200) throw IOError("the server does not serve byte ranges");
            if (code != CURLE_OK) throw IOError(failure(code, t->response));
            if (t->response.status != 206 || t->response.body.size() != t->target->size)
               throw IOError(t->response.status == 206 ? "the server returned fewer bytes than asked for"
                                                           : statusText(t->response.status));
            std::memcpy(t->target->out, t->response.body.data(), t->target->size);
            if (next < count) {
               t->target = &ranges[next];
               t->range = rangeHeader(&ranges[next++], 1);
               t->attempts = 0;
               start(*t);
            }
         }
         if (running > 0) curl_multi_poll(multi.handle, nullptr, 0, 1000, nullptr);
      }
   }

   std::string fUrl;
   std::string fName;
   Easy fEasy;
   uint64_t fSize = 0;
   bool fMultiRange = true;
};

} // namespace

} // namespace rootio

extern "C" rootio::ByteSource* rootioOpenHttpSource(const std::string& url) { return new rootio::HttpSource(url); }
