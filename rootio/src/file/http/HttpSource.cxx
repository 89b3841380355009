// http:// and https:// names, read through libcurl with range requests. A
// module that rootio loads at the first such name (see ByteSource.cxx), so
// that a process reading local files alone does not load libcurl and the
// libraries it brings.
#include "file/ByteSource.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace rootio {

namespace {

// A Range header stays within the 8 KB that servers commonly allow for one
// header line.
constexpr size_t kMaxRangeHeaderBytes = 7000;
// Single-range requests in flight at once, for servers without multi-range.
constexpr size_t kParallelRequests = 8;
// A request may take VEXIL_NET_TIMEOUT and a second more for every this
// many bytes it asks for: a server that trickles its answer fails it.
constexpr uint64_t kFloorBytesPerSecond = 16 * 1024;
// The longest boundary MIME allows.
constexpr size_t kMaxBoundary = 70;

void startLibcurl()
{
   static std::once_flag once;
   std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

struct HeaderList {
   curl_slist* list = nullptr;
   HeaderList() = default;
   ~HeaderList() { curl_slist_free_all(list); }
   HeaderList(const HeaderList&) = delete;
   HeaderList& operator=(const HeaderList&) = delete;
   void append(const std::string& line)
   {
      curl_slist* longer = curl_slist_append(list, line.c_str());
      if (!longer) throw IOError("libcurl could not keep a request header");
      list = longer;
   }
};

struct Multi {
   CURLM* handle = curl_multi_init();
   ~Multi() { curl_multi_cleanup(handle); }
};

// What the transfers of one source share: connections, host names and TLS
// sessions. Each transfer has an easy handle of its own (libcurl 7.88 keeps
// a pointer to the previous transfer's freed headers on a handle used again,
// curl issue 11101) and still finds the connection the previous one left.
struct Share {
   CURLSH* handle = nullptr;
   Share()
   {
      startLibcurl();
      handle = curl_share_init();
      if (!handle) throw IOError("libcurl could not start");
      for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
         curl_share_setopt(handle, CURLSHOPT_SHARE, data);
   }
   ~Share() { curl_share_cleanup(handle); }
   Share(const Share&) = delete;
   Share& operator=(const Share&) = delete;
};

// What one response brought: its status, its headers of interest, its body.
struct Response {
   long status = 0;
   std::string contentType;
   std::string contentRange;
   std::string etag;         // the version of the file the answer is of
   std::string lastModified; // the same, by date
   bool headerBlockOpen = false;
   bool headersEnded = false; // the empty line after the headers came
   bool conflicting = false;  // a header of interest came twice, with two values
   bool overflowed = false;   // the body went past bodyLimit and was stopped
   std::string body;
   size_t bodyLimit = 0; // a body beyond this aborts the transfer
   uint64_t asked = 0;   // bytes asked for
   long deadlineMs = 0;  // for the whole transfer
   long elapsedMs = 0;
   long certificateCheck = 0; // OpenSSL's verify result for the server's certificate
   char error[CURL_ERROR_SIZE] = {};
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
   auto* r = static_cast<Response*>(user);
   const size_t n = size * count;
   if (r->body.size() + n > r->bodyLimit) {
      r->overflowed = true;
      return 0;
   }
   r->body.append(data, n);
   return n;
}

std::string trimmed(const std::string& text)
{
   const size_t first = text.find_first_not_of(" \t\r\n");
   const size_t last = text.find_last_not_of(" \t\r\n");
   return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool sameIgnoringCase(const std::string& a, const char* b)
{
   return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

std::string headerValue(const char* data, size_t n, const char* name)
{
   const size_t len = std::strlen(name);
   if (n <= len || strncasecmp(data, name, len) != 0) return {};
   return trimmed(std::string(data + len, n - len));
}

// A header named twice must say the same both times: which of two ranges a
// body holds cannot be told.
void keepHeader(std::string& field, std::string value, bool& conflicting)
{
   if (value.empty()) return;
   if (!field.empty() && field != value) conflicting = true;
   field = std::move(value);
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
   auto* r = static_cast<Response*>(user);
   const size_t n = size * count;
   // A redirect's or an interim answer's headers come before any body: each
   // of their status lines starts afresh. A chunked body's trailers come
   // after it and say nothing of which bytes it holds.
   if (!r->headerBlockOpen) {
      if (r->body.empty() && n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
         r->contentType.clear();
         r->contentRange.clear();
         r->etag.clear();
         r->lastModified.clear();
         r->conflicting = false;
         r->headerBlockOpen = true;
         r->headersEnded = false;
      }
      return n;
   }
   if (n == 0 || data[0] == '\r' || data[0] == '\n') {
      r->headerBlockOpen = false;
      r->headersEnded = true;
      return n;
   }
   keepHeader(r->contentType, headerValue(data, n, "Content-Type:"), r->conflicting);
   keepHeader(r->contentRange, headerValue(data, n, "Content-Range:"), r->conflicting);
   if (std::string tag = headerValue(data, n, "ETag:"); !tag.empty()) r->etag = std::move(tag);
   if (std::string date = headerValue(data, n, "Last-Modified:"); !date.empty()) r->lastModified = std::move(date);
   return n;
}

// An answer that ended before it was whole: a lost connection, tried again.
class CutShort : public IOError {
public:
   using IOError::IOError;
};

// One piece of the file a response carried.
struct Part {
   uint64_t offset;
   const char* data;
   uint64_t size;
};

// Digits alone, at most 19 of them, so that no value wraps.
bool parseNumber(const std::string& text, size_t& pos, uint64_t& value)
{
   const size_t start = pos;
   value = 0;
   while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 19)
      value = value * 10 + static_cast<uint64_t>(text[pos++] - '0');
   return pos > start && (pos == text.size() || text[pos] < '0' || text[pos] > '9');
}

// The first and last byte and the file's size that a Content-Range value
// names: "bytes FIRST-LAST/SIZE", the unit in any case.
struct ContentRange {
   uint64_t first = 0, last = 0, total = 0;
};
ContentRange parseContentRange(const std::string& value)
{
   ContentRange named;
   size_t pos = 6;
   if (value.size() < pos || strncasecmp(value.c_str(), "bytes ", pos) != 0 || !parseNumber(value, pos, named.first) ||
       value[pos++] != '-' || !parseNumber(value, pos, named.last) || pos >= value.size() || value[pos++] != '/')
      throw IOError("the server's range answer does not say which bytes it holds");
   if (value.compare(pos, std::string::npos, "*") == 0)
      throw IOError("the server's range answer gives no size for the file");
   if (!parseNumber(value, pos, named.total) || pos != value.size() || named.last < named.first)
      throw IOError("the server's range answer does not say which bytes it holds");
   return named;
}

// The bytes that a Content-Range value names, of a file of fileSize bytes.
Part namedRange(const std::string& value, uint64_t fileSize)
{
   const ContentRange named = parseContentRange(value);
   if (named.total != fileSize)
      throw IOError("the server's range answer is of a file of " + std::to_string(named.total) + " bytes, not " +
                    std::to_string(fileSize));
   if (named.last >= fileSize) throw IOError("the server's range answer names bytes past the file's end");
   return {named.first, nullptr, named.last - named.first + 1};
}

// The boundary of a multipart/byteranges type, or nothing for another type.
// Media types and parameter names are case-insensitive.
std::optional<std::string> multipartBoundary(const std::string& contentType)
{
   size_t start = contentType.find(';');
   if (!sameIgnoringCase(trimmed(contentType.substr(0, start)), "multipart/byteranges")) return std::nullopt;
   while (start != std::string::npos) {
      const size_t end = contentType.find(';', start + 1);
      const std::string parameter = contentType.substr(start + 1, end == std::string::npos ? end : end - start - 1);
      start = end;
      const size_t equals = parameter.find('=');
      if (equals == std::string::npos || !sameIgnoringCase(trimmed(parameter.substr(0, equals)), "boundary")) continue;
      std::string boundary = trimmed(parameter.substr(equals + 1));
      if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
         boundary = boundary.substr(1, boundary.size() - 2);
      if (boundary.empty() || boundary.size() > kMaxBoundary)
         throw IOError("the server's multi-range answer has a boundary of " + std::to_string(boundary.size()) +
                       " characters (MIME allows 1 to " + std::to_string(kMaxBoundary) + ")");
      return boundary;
   }
   throw IOError("the server's multi-range answer names no boundary");
}

// The parts of a multipart/byteranges body, each found by its own
// Content-Range and followed by exactly CRLF, "--" and the boundary, so that
// no boundary is looked for inside the data.
std::vector<Part> multipartParts(const std::string& body, const std::string& boundary, uint64_t fileSize)
{
   const std::string delimiter = "\r\n--" + boundary;
   const auto endsEarly = [] { return CutShort("the server's multi-range answer ends early"); };
   // Text that must stand at pos: a body that stops within it was cut short.
   const auto expect = [&](size_t pos, const std::string& text) {
      const size_t present = std::min(text.size(), body.size() - pos);
      if (body.compare(pos, present, text, 0, present) != 0)
         throw IOError("the server's multi-range answer is damaged at byte " + std::to_string(pos) + " of its body");
      if (present < text.size()) throw endsEarly();
   };
   // The first delimiter may open the body without its CRLF; a preamble
   // before it is ignored.
   size_t pos = 0;
   if (body.compare(0, delimiter.size() - 2, delimiter, 2) == 0) {
      pos = delimiter.size() - 2;
   } else {
      pos = body.find(delimiter);
      if (pos == std::string::npos) throw endsEarly();
      pos += delimiter.size();
   }
   std::vector<Part> parts;
   while (true) {
      // "--" closes the body (an epilogue may follow); else transport
      // padding and CRLF end the delimiter's line and the part's headers
      // follow, up to an empty line.
      if (body.size() - pos < 2 && body.compare(pos, std::string::npos, "--", 0, body.size() - pos) == 0)
         throw endsEarly();
      if (body.compare(pos, 2, "--") == 0) return parts;
      while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
      expect(pos, "\r\n");
      const size_t headersEnd = body.find("\r\n\r\n", pos);
      if (headersEnd == std::string::npos) throw endsEarly();
      std::optional<Part> part;
      for (size_t line = pos + 2; line < headersEnd + 2;) {
         const size_t next = body.find("\r\n", line);
         const std::string value = headerValue(body.data() + line, next - line, "Content-Range:");
         if (!value.empty()) {
            const Part named = namedRange(value, fileSize);
            if (part && (part->offset != named.offset || part->size != named.size))
               throw IOError("the server's multi-range answer names two ranges for one part");
            part = named;
         }
         line = next + 2;
      }
      if (!part) throw IOError("a part of the server's multi-range answer does not say which bytes it holds");
      const size_t dataStart = headersEnd + 4;
      if (part->size > body.size() - dataStart) throw endsEarly();
      part->data = body.data() + dataStart;
      parts.push_back(*part);
      pos = dataStart + static_cast<size_t>(part->size);
      expect(pos, delimiter);
      pos += delimiter.size();
   }
}

// The parts of the file that an answer to a request for count ranges
// holds. Throws CutShort for an answer that ended before it was whole, and
// IOError for any other that is not what was asked for.
std::vector<Part> answerParts(const Response& r, size_t count, uint64_t fileSize)
{
   if (r.conflicting) throw IOError("the server's range answer names its bytes twice, differently");
   if (const std::optional<std::string> boundary = multipartBoundary(r.contentType)) {
      if (count == 1) throw IOError("the server sent a multipart answer to a one-range request");
      if (r.overflowed) throw IOError("the server sent more than was asked for");
      return multipartParts(r.body, *boundary, fileSize);
   }
   Part part = namedRange(r.contentRange, fileSize);
   if (r.overflowed || r.body.size() > part.size)
      throw IOError("the server sent more bytes than its range answer says");
   if (r.body.size() < part.size) throw CutShort("the server's range answer ends early");
   part.data = r.body.data();
   return {part};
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

std::string failure(CURLcode code, const Response& r)
{
   if (code == CURLE_OPERATION_TIMEDOUT) {
      // A server that never began its answer is silent, whichever limit
      // ended the wait. libcurl ends a transfer at its deadline give or take
      // a few milliseconds of its timer.
      constexpr long kTimerSlackMs = 20;
      if (r.status == 0 || r.elapsedMs + kTimerSlackMs < r.deadlineMs) return timeoutMessage();
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", r.deadlineMs / 1000.0);
      return "the server sent " + std::to_string(r.body.size()) + " of the " + std::to_string(r.asked) +
             " bytes asked for within the " + seconds + " s allowed (VEXIL_NET_TIMEOUT, and 1 s more for every " +
             std::to_string(kFloorBytesPerSecond / 1024) + " KiB)";
   }
   const std::string text = r.error[0] ? r.error : curl_easy_strerror(code);
   if (code == CURLE_PEER_FAILED_VERIFICATION) {
      // OpenSSL's codes for a chain that ends at no CA the reader trusts.
      const bool unknownAuthority = r.certificateCheck == 2 || (r.certificateCheck >= 18 && r.certificateCheck <= 20);
      return "the server's certificate is refused (" + text + ")" +
             (unknownAuthority ? "; a CA of one's own is given in CURL_CA_BUNDLE or SSL_CERT_FILE" : "");
   }
   if (code == CURLE_SSL_CACERT_BADFILE) return "cannot read the CA certificates (" + text + ")";
   // libcurl's word for an answer whose header lines it cannot take, such
   // as a continuation line with no header before it.
   if (code == CURLE_BAD_FUNCTION_ARGUMENT && r.status != 0)
      return "the server's answer has a header line that libcurl refuses (" + text + ")";
   return text;
}

// What one attempt came to: nothing when accept took the answer, else why it
// counts as a lost connection, to be tried again. accept throws CutShort for
// an answer that ended before it was whole; any other failure throws.
template <class Accept>
std::string judge(CURLcode code, const Response& r, Accept&& accept)
{
   if (code == CURLE_OK && r.status >= 500) return statusText(r.status);
   // CURLE_WRITE_ERROR: the body went past what was asked for and was stopped.
   if (code != CURLE_OK && code != CURLE_WRITE_ERROR) {
      if (transient(code)) return failure(code, r);
      throw IOError(failure(code, r));
   }
   if (!r.headersEnded) return "the connection was lost in the middle of the server's answer";
   try {
      accept();
   } catch (const CutShort& cut) {
      return cut.what();
   }
   return {};
}

// The URL that redirects from given led to, with given's user name and
// password when it stays on given's scheme, host and port: they are that
// server's alone, as curl itself keeps them within one redirect.
std::string withCredentialsOnSameServer(const std::string& given, const std::string& led)
{
   const auto parsed = [](const std::string& url) {
      std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
      if (handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) handle.reset();
      return handle;
   };
   const auto part = [](CURLU* url, CURLUPart which, unsigned flags = 0) {
      char* text = nullptr;
      std::optional<std::string> value;
      if (curl_url_get(url, which, &text, flags) == CURLUE_OK) value = text;
      curl_free(text);
      return value;
   };
   const auto from = parsed(given);
   const auto to = parsed(led);
   if (!from || !to) return led;
   const std::optional<std::string> user = part(from.get(), CURLUPART_USER);
   if (!user) return led;
   for (const CURLUPart server : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
      if (part(from.get(), server, CURLU_DEFAULT_PORT) != part(to.get(), server, CURLU_DEFAULT_PORT)) return led;
   curl_url_set(to.get(), CURLUPART_USER, user->c_str(), 0);
   if (const std::optional<std::string> password = part(from.get(), CURLUPART_PASSWORD))
      curl_url_set(to.get(), CURLUPART_PASSWORD, password->c_str(), 0);
   return part(to.get(), CURLUPART_URL).value_or(led);
}

class HttpSource : public ByteSource {
public:
   explicit HttpSource(const std::string& url) : fUrl(url), fName(withoutCredentials(url)), fAuthorities(authorities())
   {
      // One request for the file's start, as much as a file fetched whole
      // may hold: its answer gives the size, the version and, for a small
      // file, every byte. Its redirects are followed once here.
      Response r;
      r.asked = openingRequestBytes();
      r.bodyLimit = static_cast<size_t>(r.asked);
      const std::string range = "0-" + std::to_string(r.asked - 1);
      perform(r, range.c_str(), [&](CURL* h) {
         if (r.status == 416 && r.contentRange == "bytes */0")
            throw IOError("the server gives the file's size as 0 bytes");
         if (r.status == 200) {
            // The whole file, from a server that ignored the range: taken
            // when it is no more than was asked for (libcurl holds the body
            // to its Content-Length).
            if (r.overflowed)
               throw IOError("the server does not serve byte ranges, and the file is larger than the " +
                             std::to_string(r.asked) + " bytes it would be read whole at (VEXIL_NET_WHOLE_FILE_BYTES)");
            fSize = r.body.size();
         } else if (r.status == 206) {
            // A multipart answer has no Content-Range of its own: answerParts
            // refuses it.
            uint64_t total = 0;
            if (!multipartBoundary(r.contentType)) {
               const ContentRange named = parseContentRange(r.contentRange);
               if (named.last >= r.asked) throw IOError("the server sent more than was asked for");
               total = named.total;
            }
            const std::vector<Part> parts = answerParts(r, 1, total);
            if (parts[0].offset != 0)
               throw IOError("the server's answer to bytes 0 to " + std::to_string(r.asked) + " begins at byte " +
                             std::to_string(parts[0].offset));
            fSize = total;
         } else {
            throw IOError(statusText(r.status));
         }
         // No ROOT file is empty, and a range of no bytes cannot be asked for.
         if (fSize == 0) throw IOError("the server gives the file's size as 0 bytes");
         // Later ranges are asked for of this version alone: a server whose
         // file has changed since answers with the whole new file. If-Range
         // takes a strong ETag or a date.
         fETag = r.etag;
         fLastModified = r.lastModified;
         const bool strongTag = !fETag.empty() && fETag.compare(0, 2, "W/") != 0;
         const std::string& version = strongTag ? fETag : fLastModified;
         if (!version.empty()) fIfRange.append("If-Range: " + version);
         // Later requests go where the redirects led, which names no user.
         long redirects = 0;
         char* effective = nullptr;
         if (curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
             curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            fUrl = withCredentialsOnSameServer(url, effective);
      });
      fOpeningBytes.assign(r.body.begin(), r.body.end());
   }

   const std::string& name() const override { return fName; }
   uint64_t size() const override { return fSize; }
   bool remote() const override { return true; }
   std::vector<uint8_t> takeOpeningBytes() override { return std::move(fOpeningBytes); }

   using ByteSource::read;
   void read(const ByteRange* given, size_t givenCount) override
   {
      // A range of no bytes needs no request (and has no last byte to name).
      std::vector<ByteRange> wanted;
      std::copy_if(given, given + givenCount, std::back_inserter(wanted),
                   [](const ByteRange& r) { return r.size > 0; });
      const ByteRange* ranges = wanted.data();
      const size_t count = wanted.size();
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
   // The CA certificates a user names as for the curl command, CURL_CA_BUNDLE
   // before SSL_CERT_FILE; empty for the system's store. Nothing turns the
   // check of the server's certificate off.
   static std::string authorities()
   {
      for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
         if (const char* file = std::getenv(variable); file && *file) return file;
      return {};
   }

   void setUp(CURL* h, Response& r, const char* range) const
   {
      curl_easy_setopt(h, CURLOPT_SHARE, fShare.handle);
      curl_easy_setopt(h, CURLOPT_URL, fUrl.c_str());
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
      curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!fAuthorities.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, fAuthorities.c_str());
      const long timeout = networkTimeoutSeconds();
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
      // A server silent for the timeout fails a transfer, and so does one
      // that has not sent what was asked for by the deadline.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
      r.deadlineMs = static_cast<long>(timeout * 1000 + r.asked * 1000 / kFloorBytesPerSecond);
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, r.deadlineMs);
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r.error);
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
      curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
      if (range) curl_easy_setopt(h, CURLOPT_RANGE, range);
      if (range && fIfRange.list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, fIfRange.list);
   }

   // An answer of another version of the file than the first answer's
   // fails the read: its bytes and the ones read before would not go
   // together. A server that ignores If-Range still names the version.
   void expectSameVersion(const Response& r) const
   {
      const auto differs = [](const std::string& first, const std::string& now) {
         return !first.empty() && !now.empty() && first != now;
      };
      const bool tagDiffers = differs(fETag, r.etag);
      if (tagDiffers || differs(fLastModified, r.lastModified))
         throw IOError("the file changed on the server while it was read (" +
                       (tagDiffers ? "ETag " + fETag + ", then " + r.etag
                                   : "Last-Modified " + fLastModified + ", then " + r.lastModified) +
                       ")");
   }

   // Before an attempt: what the last one brought is dropped.
   static void clear(Response& r)
   {
      Response fresh;
      fresh.bodyLimit = r.bodyLimit;
      fresh.asked = r.asked;
      r = std::move(fresh);
   }

   // After an attempt: its status and time, and what it counts for.
   void finish(CURL* h, Response& r)
   {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
      curl_off_t elapsed = 0;
      curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &elapsed);
      r.elapsedMs = static_cast<long>(elapsed / 1000);
      curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &r.certificateCheck);
      ++readCalls;
      bytesRead += r.body.size();
   }

   // One request, tried again after a lost or refused connection or an
   // answer cut short. accept(handle) judges the answer (see judge()).
   template <class Accept>
   void perform(Response& r, const char* range, Accept&& accept)
   {
      for (int attempt = 0;; ++attempt) {
         clear(r);
         Easy easy;
         setUp(easy.handle, r, range);
         const CURLcode code = curl_easy_perform(easy.handle);
         finish(easy.handle, r);
         const std::string lost = judge(code, r, [&] { accept(easy.handle); });
         if (lost.empty()) return;
         if (attempt == kNetworkRetries) throw IOError(lost);
         std::this_thread::sleep_for(std::chrono::milliseconds(200 << attempt));
      }
   }

   // Several ranges in one request. False when the server answered with the
   // whole file instead: it serves one range a request, and later reads go
   // in parallel.
   bool readTogether(const ByteRange* ranges, size_t count)
   {
      Response r;
      for (size_t i = 0; i < count; ++i) r.asked += ranges[i].size;
      // Room for every part's own headers besides its bytes.
      r.bodyLimit = static_cast<size_t>(r.asked) + count * 512 + 4096;
      const std::string range = rangeHeader(ranges, count);
      bool wholeFile = false;
      perform(r, range.c_str(), [&](CURL*) {
         if (r.status == 200 || r.status == 206) expectSameVersion(r);
         wholeFile = r.status == 200 && count > 1;
         if (wholeFile) return;
         if (r.status != 206)
            throw IOError(r.status == 200 ? "the server does not serve byte ranges" : statusText(r.status));
         fill(answerParts(r, count, fSize), ranges, count);
      });
      if (wholeFile) fMultiRange = false;
      return !wholeFile;
   }

   // One range a request, several requests at once.
   void readInParallel(const ByteRange* ranges, size_t count)
   {
      Multi multi;
      curl_multi_setopt(multi.handle, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kParallelRequests));
      struct Transfer {
         std::unique_ptr<Easy> easy;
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
         t.response.asked = t.target->size;
         t.easy = std::make_unique<Easy>();
         setUp(t.easy->handle, t.response, t.range.c_str());
         curl_easy_setopt(t.easy->handle, CURLOPT_PRIVATE, &t);
         curl_multi_add_handle(multi.handle, t.easy->handle);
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
            finish(t->easy->handle, t->response);
            curl_multi_remove_handle(multi.handle, t->easy->handle);
            --running;
            const std::string lost = judge(code, t->response, [&] {
               if (t->response.status == 200 || t->response.status == 206) expectSameVersion(t->response);
               if (t->response.status != 206)
                  throw IOError(t->response.status == 200 ? "the server does not serve byte ranges"
                                                          : statusText(t->response.status));
               fill(answerParts(t->response, 1, fSize), t->target, 1);
            });
            if (!lost.empty()) {
               if (++t->attempts > kNetworkRetries) throw IOError(lost);
               std::this_thread::sleep_for(std::chrono::milliseconds(200 << t->attempts));
               start(*t);
               continue;
            }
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
   std::string fAuthorities;
   std::string fETag, fLastModified; // the file's version when opened
   HeaderList fIfRange;
   std::vector<uint8_t> fOpeningBytes; // what the first request brought, until taken
   Share fShare;
   uint64_t fSize = 0;
   bool fMultiRange = true;
};

} // namespace

} // namespace rootio

extern "C" rootio::ByteSource* rootioOpenHttpSource(const std::string& url) { return new rootio::HttpSource(url); }
