// Files read over http:// from servers that answer wrongly, brokenly or with
// intent: the reader never crashes, never hangs and never writes a document
// other than the local file's. Each server is a ScriptedHttpServer that
// answers as a plain server does but for the answers a case gives.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include "EventData.h"
#include "ScriptedHttpServer.h"
#include "Support.h"
#include "TestServers.h"
#include "file/ByteSource.h"

namespace fs = std::filesystem;

namespace vexiltest {
namespace {

using Request = ScriptedHttpServer::Request;
using Answer = ScriptedHttpServer::Answer;
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// The two files served: the real chain event (30,135 bytes, read a range a
// request) and an event written here whose baskets are read several ranges
// a request.
enum class Served { kChain, kEvent };

struct Files {
   std::string folder;
   std::string chain, event; // local paths
   std::string chainBytes, eventBytes;
};
Files* gFiles = nullptr;

const std::string& LocalPath(Served s) { return s == Served::kChain ? gFiles->chain : gFiles->event; }
const std::string& Bytes(Served s) { return s == Served::kChain ? gFiles->chainBytes : gFiles->eventBytes; }

class HostileHttpFiles : public testing::Environment {
public:
   void SetUp() override
   {
      std::string pattern = (fs::temp_directory_path() / "vexil-hostile-XXXXXX").string();
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      gFiles = new Files{pattern, pattern + "/chain.root", pattern + "/event.root", "", ""};
      fs::copy_file(std::string(VEXIL_SHARED_DIR) + "/rootfiles/chain-event-root-5.34.root", gFiles->chain);
      vexilbench::WriteEvent(vexilbench::MakeEvent(0.004), gFiles->event, 101);
      gFiles->chainBytes = ReadFile(gFiles->chain);
      gFiles->eventBytes = ReadFile(gFiles->event);
   }
   void TearDown() override
   {
      if (!gFiles) return;
      std::error_code ignored;
      fs::remove_all(gFiles->folder, ignored);
      delete gFiles;
      gFiles = nullptr;
   }
};
const auto* const kHostileHttpFiles = testing::AddGlobalTestEnvironment(new HostileHttpFiles);

// The document each file is read for: the chain's reads a range a request,
// the event's several.
const char* DocumentOf(Served s) { return s == Served::kChain ? "truth" : "rec_charge_blob"; }

// A 206 answer of the given headers and body; one of a multipart body.
std::string PartialContent(const std::string& headers, const std::string& body)
{
   return "HTTP/1.1 206 Partial Content\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
          body;
}
std::string MultipartAnswer(const std::string& contentType, const std::string& body)
{
   return PartialContent("Content-Type: " + contentType + "\r\n", body);
}
std::string Slice(Served s, uint64_t first, uint64_t last) { return Bytes(s).substr(first, last - first + 1); }
std::string RangeText(uint64_t first, uint64_t last, uint64_t total)
{
   return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

bool IsMultiRange(const Request& r) { return r.ranges.size() > 1; }
// The request that opens the file, for its start, its size and its version.
bool IsOpening(const Request& r) { return r.number == 0; }
bool IsFirstAfterOpening(const Request& r) { return r.number == 1; }
bool IsFirstMultiRange(const ScriptedHttpServer& server, const Request& r)
{
   if (!IsMultiRange(r)) return false;
   const auto earlier = server.Requests();
   return std::none_of(earlier.begin(), earlier.begin() + static_cast<long>(r.number), IsMultiRange);
}
// A one-range request after the server has refused a multi-range one (by
// answering it with the whole file, below): the reader's fallback.
bool IsFallback(const ScriptedHttpServer& server, const Request& r)
{
   if (r.ranges.size() != 1) return false;
   const auto earlier = server.Requests();
   return std::any_of(earlier.begin(), earlier.begin() + static_cast<long>(r.number), IsMultiRange);
}
std::optional<Answer> WholeFileForMultiRange(const ScriptedHttpServer& server, const Request& r)
{
   if (!IsMultiRange(r)) return std::nullopt;
   return Answer{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(server.File().size()) + "\r\n\r\n" +
                 server.File()};
}

// The plain answer with header lines put in after its status line.
Answer WithHeaders(const ScriptedHttpServer& server, const Request& r, const std::string& headers)
{
   Answer answer = server.PlainAnswer(r);
   answer.bytes.insert(answer.bytes.find("\r\n") + 2, headers);
   for (auto& span : answer.fileBytes) span.first += headers.size();
   return answer;
}
const char* const kFirstVersion = "ETag: \"v1\"\r\n";
const char* const kSecondVersion = "ETag: \"v2\"\r\n";

using Script = std::optional<Answer> (*)(const ScriptedHttpServer&, const Request&);

// The opening request answered with the chain's first 4 KiB alone.
std::optional<Answer> OpeningOfFirst4KiB(const ScriptedHttpServer&, const Request& r)
{
   if (!IsOpening(r)) return std::nullopt;
   return Answer{PartialContent("Content-Range: bytes 0-4095/30135\r\n", Slice(Served::kChain, 0, 4095))};
}

struct HostileCase {
   const char* name;
   Served served;
   Script script;
   // Empty: the local file's document, byte for byte. Else vexil-dump fails
   // with this in its message and writes nothing.
   const char* error;
   // VEXIL_NET_WHOLE_FILE_BYTES: by default the files are read record by
   // record, the chain's first 16 KiB with the opening and the rest in one.
   const char* wholeFileBytes = "0";
};

const HostileCase kHostileCases[] = {
   // A header line that begins with a space, in the first answer after the
   // opening's: libcurl 7.88 took it for the continuation of the previous
   // answer's last header, freed by then.
   {"header_line_begins_with_a_space", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsFirstAfterOpening(r)) return std::nullopt;
       return Answer{"HTTP/1.1 206 Partial Content\r\n erver: hhs\r\nContent-Range: bytes 0-127/30135\r\n"
                     "Content-Length: 128\r\n\r\n" +
                     Slice(Served::kChain, 0, 127)};
    },
    "a header line that libcurl refuses"},
   // A one-range request answered with a multipart answer whose one part
   // carries a byte less than its Content-Range says.
   {"one_range_answered_with_a_short_multipart_part", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{MultipartAnswer("multipart/byteranges; boundary=BOUNDARY",
                                     "\r\n--BOUNDARY\r\nContent-Range: bytes 0-16383/30135\r\n\r\n" +
                                        Slice(Served::kChain, 0, 16382) + "\r\n--BOUNDARY--\r\n")};
    },
    "a multipart answer to a one-range request"},
   // The last part of a multi-range answer a byte short, or a byte long,
   // before a delimiter that is whole.
   {"multipart_part_a_byte_short", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFirstMultiRange(server, r)) return std::nullopt;
       std::string body = server.Multipart(r.ranges);
       const std::string close = std::string("\r\n--") + ScriptedHttpServer::kBoundary + "--\r\n";
       body.erase(body.size() - close.size() - 1, 1);
       return Answer{
          MultipartAnswer(std::string("multipart/byteranges; boundary=") + ScriptedHttpServer::kBoundary, body)};
    },
    "multi-range answer is damaged"},
   {"multipart_part_a_byte_long", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFirstMultiRange(server, r)) return std::nullopt;
       std::string body = server.Multipart(r.ranges);
       const std::string close = std::string("\r\n--") + ScriptedHttpServer::kBoundary + "--\r\n";
       body.insert(body.size() - close.size(), "x");
       return Answer{
          MultipartAnswer(std::string("multipart/byteranges; boundary=") + ScriptedHttpServer::kBoundary, body)};
    },
    "multi-range answer is damaged"},
   // The right bytes, said to be of a file of another size.
   {"content_range_of_another_file_size", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsFirstAfterOpening(r)) return std::nullopt;
       return Answer{PartialContent("Content-Range: bytes 0-127/30136\r\n", Slice(Served::kChain, 0, 127))};
    },
    "of a file of 30136 bytes, not 30135"},
   {"multipart_part_of_another_file_size", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFirstMultiRange(server, r)) return std::nullopt;
       std::string body = server.Multipart(r.ranges);
       const std::string total = "/" + std::to_string(server.File().size()) + "\r\n";
       body.replace(body.find(total), total.size(), "/" + std::to_string(server.File().size() + 1) + "\r\n");
       return Answer{
          MultipartAnswer(std::string("multipart/byteranges; boundary=") + ScriptedHttpServer::kBoundary, body)};
    },
    "bytes, not"},
   // The plain answer, at 50 bytes a second: a trickle that never falls
   // below the speed that counts as silence (libcurl's speed check, of whole
   // seconds, may take 2 bytes a second for less than 1).
   {"answer_at_50_bytes_a_second", Served::kChain,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       Answer answer = server.PlainAnswer(r);
       answer.bytesPerSecond = 50;
       return answer;
    },
    "of the 16384 bytes asked for within the 3.0 s allowed"},
   // A boundary longer than the 70 characters MIME allows; one of 70.
   {"boundary_of_95000_characters", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFirstMultiRange(server, r)) return std::nullopt;
       const std::string boundary(95000, 'b');
       return Answer{
          MultipartAnswer("multipart/byteranges; boundary=" + boundary, server.Multipart(r.ranges, boundary))};
    },
    "a boundary of 95000 characters"},
   {"boundary_of_70_characters", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsMultiRange(r)) return std::nullopt;
       const std::string boundary = std::string(69, '7') + "0";
       return Answer{
          MultipartAnswer("multipart/byteranges; boundary=" + boundary, server.Multipart(r.ranges, boundary))};
    },
    ""},
   // Media types and parameter names are case-insensitive; a parameter may
   // be quoted and stand among others.
   {"media_type_in_capitals_and_quoted_boundary", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsMultiRange(r)) return std::nullopt;
       return Answer{MultipartAnswer("Multipart/ByteRanges ; Charset=binary; Boundary=\"b:c=d\"",
                                     server.Multipart(r.ranges, "b:c=d"))};
    },
    ""},
   // A file of no bytes, given whole or refusing the range, then a range
   // of one byte.
   {"file_of_size_0", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (IsOpening(r)) return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
       return Answer{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/1\r\nContent-Length: 1\r\n\r\nr"};
    },
    "gives the file's size as 0 bytes"},
   {"file_of_size_0_refusing_the_range", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (IsOpening(r))
          return Answer{"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\nContent-Length: 0\r\n\r\n"};
       return Answer{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/1\r\nContent-Length: 1\r\n\r\nr"};
    },
    "gives the file's size as 0 bytes"},
   // A server that answers a multi-range request with the whole file, and
   // then the reader's one-range requests wrongly.
   {"fallback_answer_without_content_range", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFallback(server, r)) return WholeFileForMultiRange(server, r);
       const auto [first, last] = r.ranges.front();
       return Answer{PartialContent("", Slice(Served::kEvent, first, last))};
    },
    "does not say which bytes it holds"},
   {"fallback_answer_with_garbled_content_range", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFallback(server, r)) return WholeFileForMultiRange(server, r);
       const auto [first, last] = r.ranges.front();
       return Answer{PartialContent("Content-Range: bytes x-y/z\r\n", Slice(Served::kEvent, first, last))};
    },
    "does not say which bytes it holds"},
   {"fallback_answer_a_byte_further_on", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFallback(server, r)) return WholeFileForMultiRange(server, r);
       const auto [first, last] = r.ranges.front();
       return Answer{PartialContent("Content-Range: " + RangeText(first + 1, last + 1, server.File().size()) + "\r\n",
                                    Slice(Served::kEvent, first + 1, last + 1))};
    },
    "did not return bytes"},
   {"fallback_answer_in_multipart", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFallback(server, r)) return WholeFileForMultiRange(server, r);
       return Answer{MultipartAnswer(std::string("multipart/byteranges; boundary=") + ScriptedHttpServer::kBoundary,
                                     server.Multipart(r.ranges))};
    },
    "a multipart answer to a one-range request"},
   // The connection cut inside the header block, or inside a multipart body
   // of no stated length, once: the request is tried again.
   {"connection_cut_in_the_header_block", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-127/30135\r\n", true};
    },
    ""},
   {"connection_cut_in_a_multipart_body", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsFirstMultiRange(server, r)) return std::nullopt;
       const std::string body = server.Multipart(r.ranges);
       return Answer{std::string("HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=") +
                        ScriptedHttpServer::kBoundary + "\r\nConnection: close\r\n\r\n" +
                        body.substr(0, body.size() / 2),
                     true};
    },
    ""},
   // A redirect of the opening request to another protocol.
   {"opening_redirected_to_ftp", Served::kChain,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1:" + std::to_string(server.Port()) +
                     "/event.root\r\nContent-Length: 0\r\n\r\n"};
    },
    "ftp"},
   // A chunked answer whose trailer names other bytes than its headers.
   {"chunked_trailer_names_other_bytes", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsFirstAfterOpening(r)) return std::nullopt;
       if (r.ranges.size() != 1 || r.ranges[0].second >= 30135) return std::nullopt;
       const auto [first, last] = r.ranges[0];
       char chunk[20];
       std::snprintf(chunk, sizeof chunk, "%llx", static_cast<unsigned long long>(last - first + 1));
       return Answer{"HTTP/1.1 206 Partial Content\r\nContent-Range: " + RangeText(first, last, 30135) +
                     "\r\nTransfer-Encoding: chunked\r\nTrailer: Content-Range\r\n\r\n" + chunk + "\r\n" +
                     Slice(Served::kChain, first, last) +
                     "\r\n0\r\nContent-Range: " + RangeText(first + 1, last + 1, 30135) + "\r\n\r\n"};
    },
    ""},
   // The file changes on the server after the opening request, or between
   // two range requests: the answers name another version, by ETag or by
   // date, and the read fails rather than mix the two. The bytes stay the
   // same, so only the version can tell.
   {"file_changed_after_the_opening", Served::kChain,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       return WithHeaders(server, r, IsOpening(r) ? kFirstVersion : kSecondVersion);
    },
    "the file changed on the server while it was read (ETag \"v1\", then \"v2\")"},
   {"file_changed_between_two_multi_range_requests", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       const bool later = IsMultiRange(r) && !IsFirstMultiRange(server, r);
       return WithHeaders(server, r, later ? kSecondVersion : kFirstVersion);
    },
    "the file changed on the server while it was read (ETag \"v1\", then \"v2\")"},
   {"file_changed_by_date_alone", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       return WithHeaders(server, r,
                          IsOpening(r) ? "Last-Modified: Mon, 01 Jan 2024 10:00:00 GMT\r\n"
                                       : "Last-Modified: Mon, 01 Jan 2024 10:00:07 GMT\r\n");
    },
    "(Last-Modified Mon, 01 Jan 2024 10:00:00 GMT, then Mon, 01 Jan 2024 10:00:07 GMT)"},
   // A server that keeps to If-Range: a range of a version it no longer
   // has is answered with the whole new file.
   {"file_changed_and_answered_whole_for_if_range", Served::kChain,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (IsOpening(r)) return WithHeaders(server, r, kFirstVersion);
       if (r.ifRange == "\"v2\"") return WithHeaders(server, r, kSecondVersion);
       return Answer{"HTTP/1.1 200 OK\r\n" + std::string(kSecondVersion) +
                     "Content-Length: " + std::to_string(server.File().size()) + "\r\n\r\n" + server.File()};
    },
    "the file changed on the server while it was read"},
   // One version throughout, named by both.
   {"same_version_throughout", Served::kEvent,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       return WithHeaders(server, r, std::string(kFirstVersion) + "Last-Modified: Mon, 01 Jan 2024 10:00:00 GMT\r\n");
    },
    ""},
   // The whole file, asked for in the opening's one range: an answer a byte
   // short, asked for again; one of other bytes; the plain one, the only
   // request made; one that ignores the range and sends the whole file.
   {"whole_file_answer_a_byte_short", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{PartialContent("Content-Range: bytes 0-30134/30135\r\n", Slice(Served::kChain, 0, 30133))};
    },
    "", "30135"},
   {"whole_file_answer_of_other_bytes", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{PartialContent("Content-Range: bytes 1-30134/30135\r\n", Slice(Served::kChain, 1, 30134))};
    },
    "the server's answer to bytes 0 to 30135 begins at byte 1", "30135"},
   {"whole_file_read_whole", Served::kChain,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r) || r.ranges != Ranges{{0, 30134}})
          return Answer{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"};
       return WithHeaders(server, r, kFirstVersion);
    },
    "", "30135"},
   {"whole_file_sent_for_the_range", Served::kChain,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return Answer{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"};
       return Answer{"HTTP/1.1 200 OK\r\n" + std::string(kFirstVersion) +
                     "Content-Length: " + std::to_string(server.File().size()) + "\r\n\r\n" + server.File()};
    },
    "", "1048576"},
   // The opening's answer for a file larger than is read whole: the whole
   // file regardless, no size, more than was asked for, or less (the rest
   // is then asked for).
   {"large_file_sent_whole_for_the_range", Served::kChain,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(server.File().size()) + "\r\n\r\n" +
                     server.File()};
    },
    "the server does not serve byte ranges, and the file is larger than the 16384 bytes"},
   {"opening_answer_without_the_file_size", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{PartialContent("Content-Range: bytes 0-16383/*\r\n", Slice(Served::kChain, 0, 16383))};
    },
    "the server's range answer gives no size for the file"},
   {"opening_answer_past_what_was_asked", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{PartialContent("Content-Range: bytes 0-30134/30135\r\n", Slice(Served::kChain, 0, 30134))};
    },
    "the server sent more than was asked for"},
   // The largest setting asks for no range past what a server takes.
   {"whole_file_bytes_at_its_largest", Served::kChain,
    [](const ScriptedHttpServer& server, const Request& r) -> std::optional<Answer> {
       return WithHeaders(server, r, kFirstVersion);
    },
    "", "18446744073709551615"},
   {"opening_answer_shorter_than_asked", Served::kChain, OpeningOfFirst4KiB, ""},
   {"opening_answer_shorter_than_a_whole_file", Served::kChain, OpeningOfFirst4KiB, "", "30135"},
   // Numbers with a sign: 2^64 - 18446744073709551489 is 127.
   {"content_range_with_a_plus_sign", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{PartialContent("Content-Range: bytes +0-127/30135\r\n", Slice(Served::kChain, 0, 127))};
    },
    "does not say which bytes it holds"},
   {"content_range_with_a_negative_number", Served::kChain,
    [](const ScriptedHttpServer&, const Request& r) -> std::optional<Answer> {
       if (!IsOpening(r)) return std::nullopt;
       return Answer{
          PartialContent("Content-Range: bytes 0--18446744073709551489/30135\r\n", Slice(Served::kChain, 0, 127))};
    },
    "does not say which bytes it holds"},
};

class HostileHttp : public ReaderTest {
protected:
   void SetUp() override
   {
      ReaderTest::SetUp();
      ASSERT_NE(gFiles, nullptr);
      BypassProxies();
      setenv("VEXIL_NET_TIMEOUT", "2", 1);
      // Neither file is fetched whole, unless a case says otherwise.
      setenv("VEXIL_NET_WHOLE_FILE_BYTES", "0", 1);
   }
   void TearDown() override
   {
      unsetenv("VEXIL_NET_TIMEOUT");
      unsetenv("VEXIL_NET_WHOLE_FILE_BYTES");
      ReaderTest::TearDown();
   }

   // The document vexil-dump writes of the local file.
   std::string LocalDocument(Served s)
   {
      const std::string out = Path(std::string("local-") + DocumentOf(s) + ".json");
      Background dump({"-d", DocumentOf(s), LocalPath(s), "-o", out}, Path("local.log"));
      EXPECT_EQ(dump.Wait(std::chrono::seconds(60)), 0) << ReadFile(Path("local.log"));
      return ReadFile(out);
   }
};

// Every range the reader asks for is of one byte at least and within 2^63.
void ExpectWellFormedRanges(const std::vector<Request>& requests)
{
   for (const Request& r : requests) {
      if (r.rangeHeader.empty()) continue;
      EXPECT_FALSE(r.ranges.empty()) << "request " << r.number << ": Range: " << r.rangeHeader;
      for (const auto& [first, last] : r.ranges)
         EXPECT_TRUE(first <= last && last < (uint64_t(1) << 63)) << "request " << r.number << ": " << r.rangeHeader;
   }
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileAnswer : public HostileHttp, public testing::WithParamInterface<HostileCase> {};

// vexil-dump ends on its own, by exit status: 0 with the local document, or
// 1 with a message that says what was wrong and no document.
TEST_P(HostileAnswer, NeitherCrashesNorHangsNorWritesAnotherDocument)
{
   const HostileCase& c = GetParam();
   const std::string local = LocalDocument(c.served);
   ASSERT_GT(local.size(), 100u);
   const std::string out = Path("remote.json"), log = Path("remote.log");
   ScriptedHttpServer server(Bytes(c.served), [&](const Request& r) { return c.script(server, r); });
   ASSERT_EQ(server.Failure(), "");
   setenv("VEXIL_NET_WHOLE_FILE_BYTES", c.wholeFileBytes, 1);
   int status = 0;
   {
      Background dump({"-d", DocumentOf(c.served), server.Url(), "-o", out}, log);
      // Far above the 2 s timeout, its retries, and a busy machine's delays.
      status = dump.Wait(std::chrono::seconds(45));
   }
   const std::string said = ReadFile(log);
   ASSERT_NE(status, -1) << "vexil-dump crashed or did not end within 45 s:\n" << said;
   EXPECT_GE(server.ScriptedAnswers(), 1u) << "the case's answer was never asked for";
   ExpectWellFormedRanges(server.Requests());
   if (*c.error == '\0') {
      EXPECT_EQ(status, 0) << said;
      EXPECT_TRUE(ReadFile(out) == local) << "the document differs from the local file's:\n" << said;
   } else {
      EXPECT_EQ(status, 1) << said;
      EXPECT_NE(said.find(c.error), std::string::npos) << said;
      EXPECT_FALSE(fs::exists(out)) << said;
   }
}

INSTANTIATE_TEST_SUITE_P(Scripted, HostileAnswer, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Each request has a libcurl handle of its own, and they still share one
// connection: one for all of a file's requests, and no more than the
// parallel requests for a server without multi-range.
TEST_F(HostileHttp, RequestsShareTheirConnections)
{
   const auto dump = [](VexilReader& r) { r.DumpSpacePoints(DocumentOf(Served::kEvent)); };
   const std::string local = Output(LocalPath(Served::kEvent), dump);
   {
      ScriptedHttpServer server(Bytes(Served::kEvent), nullptr);
      ASSERT_EQ(server.Failure(), "");
      EXPECT_TRUE(Output(server.Url(), dump) == local);
      EXPECT_GT(server.Requests().size(), 10u);
      EXPECT_EQ(server.Connections(), 1u);
   }
   {
      ScriptedHttpServer server(Bytes(Served::kEvent),
                                [&](const Request& r) { return WholeFileForMultiRange(server, r); });
      ASSERT_EQ(server.Failure(), "");
      EXPECT_TRUE(Output(server.Url(), dump) == local);
      // Opening takes the file's start, then its end; the baskets come range by range.
      EXPECT_GE(server.Requests().size(), 20u);
      // The first connection, closed by libcurl after the whole file it
      // stopped reading, and the parallel ones.
      EXPECT_LE(server.Connections(), 9u);
   }
}

// A read of no bytes asks the server for nothing, alone or among others.
TEST_F(HostileHttp, ReadOfNoBytesAsksForNothing)
{
   ScriptedHttpServer server(Bytes(Served::kChain), nullptr);
   ASSERT_EQ(server.Failure(), "");
   const std::unique_ptr<rootio::ByteSource> source = rootio::openByteSource(server.Url());
   const size_t opening = server.Requests().size();
   source->read(100, 0, nullptr);
   EXPECT_EQ(server.Requests().size(), opening);
   uint8_t bytes[4] = {};
   const rootio::ByteRange ranges[] = {{0, 0, nullptr}, {10, 4, bytes}, {30135, 0, nullptr}};
   source->read(ranges, 3);
   ASSERT_EQ(server.Requests().size(), opening + 1);
   EXPECT_EQ(server.Requests().back().rangeHeader, "bytes=10-13");
   EXPECT_EQ(std::string(bytes, bytes + 4), Bytes(Served::kChain).substr(10, 4));
}

// Every range request after the opening one names the version of the file
// that the opening's answer gave: by its ETag when that is strong, else by
// its date, else not at all.
TEST_F(HostileHttp, RangeRequestsNameTheVersionFirstFound)
{
   struct VersionCase {
      const char* headers;
      const char* ifRange;
   };
   const VersionCase cases[] = {
      {"ETag: \"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 10:00:00 GMT\r\n", "\"v1\""},
      {"ETag: W/\"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 10:00:00 GMT\r\n", "Mon, 01 Jan 2024 10:00:00 GMT"},
      {"", ""},
   };
   const auto dump = [](VexilReader& r) { r.DumpSpacePoints(DocumentOf(Served::kEvent)); };
   const std::string local = Output(LocalPath(Served::kEvent), dump);
   for (const VersionCase& c : cases) {
      ScriptedHttpServer server(Bytes(Served::kEvent), [&](const Request& r) -> std::optional<Answer> {
         return WithHeaders(server, r, c.headers);
      });
      ASSERT_EQ(server.Failure(), "");
      EXPECT_TRUE(Output(server.Url(), dump) == local) << c.headers;
      size_t ranged = 0;
      for (const Request& r : server.Requests()) {
         if (r.rangeHeader.empty()) continue;
         ++ranged;
         EXPECT_EQ(r.ifRange, IsOpening(r) ? "" : c.ifRange) << c.headers << "request " << r.number;
      }
      EXPECT_GT(ranged, 1u) << c.headers;
   }
}

// One answer's bytes as the lines of its header block and multipart
// framing, and the runs of the file's own bytes between them. The body of a
// one-part answer and the empty line before it stay as they are: changed,
// the body would hold other bytes in a frame that is whole, which no reader
// can tell from the file's (the parts of a multipart answer are framed on
// both sides).
struct Piece {
   enum Kind { kFraming, kPartBytes, kFixed };
   std::string text;
   Kind kind;
};

std::vector<Piece> Pieces(const Answer& answer)
{
   std::vector<Piece> pieces;
   size_t pos = 0;
   const auto lines = [&](size_t end) {
      while (pos < end) {
         const size_t newline = answer.bytes.find('\n', pos);
         const size_t next = newline == std::string::npos || newline >= end ? end : newline + 1;
         pieces.push_back({answer.bytes.substr(pos, next - pos), Piece::kFraming});
         pos = next;
      }
   };
   for (const auto& [offset, length] : answer.fileBytes) {
      lines(offset);
      const bool onePart = answer.fileBytes.size() == 1;
      if (onePart && !pieces.empty()) pieces.back().kind = Piece::kFixed;
      pieces.push_back({answer.bytes.substr(offset, length), onePart ? Piece::kFixed : Piece::kPartBytes});
      pos = offset + length;
   }
   lines(answer.bytes.size());
   return pieces;
}

// The answer changed: either a part of a multipart answer made a byte
// shorter or longer, alone (with a second change at its edge, the part
// would hold other bytes in a whole frame again); or one to three changes
// of the rest: a line of the headers or framing dropped, doubled, swapped
// with the next, folded, its numbers, letters or line end altered, a byte
// put in or taken out; the whole cut short or followed by junk. what gets
// each change's name.
std::string Mutate(const Answer& plain, std::mt19937& random, std::string& what)
{
   std::vector<Piece> pieces = Pieces(plain);
   const auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
   // Mostly bytes that mean something in headers and framing.
   const std::string telling = " \t\r\n-/,;:=\"0123456789aBxX";
   const auto someByte = [&] { return below(4) == 0 ? static_cast<char>(below(256)) : telling[below(telling.size())]; };
   const auto pick = [&](Piece::Kind kind) -> size_t {
      std::vector<size_t> found;
      for (size_t i = 0; i < pieces.size(); ++i)
         if (pieces[i].kind == kind && !pieces[i].text.empty()) found.push_back(i);
      return found.empty() ? std::string::npos : found[below(found.size())];
   };
   const auto joined = [&] {
      std::string bytes;
      for (const Piece& p : pieces) bytes += p.text;
      return bytes;
   };
   if (below(8) == 0) {
      if (const size_t part = pick(Piece::kPartBytes); part != std::string::npos) {
         std::string& t = pieces[part].text;
         if (below(2)) {
            what += "drop the last of a part's bytes; ";
            t.pop_back();
         } else {
            what += "add a byte to a part; ";
            t.push_back(someByte());
         }
         return joined();
      }
   }
   bool cut = false, junk = false;
   for (size_t changes = 1 + below(3); changes > 0; --changes) {
      const size_t kind = below(12);
      const size_t line = pick(Piece::kFraming);
      if (line == std::string::npos) continue;
      std::string& t = pieces[line].text;
      switch (kind) {
      case 0:
         what += "drop a line; ";
         t.clear();
         break;
      case 1:
         what += "double a line; ";
         t += t;
         break;
      case 2: {
         size_t next = line + 1;
         while (next < pieces.size() && pieces[next].kind == Piece::kPartBytes) ++next;
         if (next == pieces.size() || pieces[next].kind != Piece::kFraming) continue;
         what += "swap a line with the next; ";
         std::swap(t, pieces[next].text);
         break;
      }
      case 3: {
         std::vector<size_t> digits;
         for (size_t i = 0; i < t.size(); ++i)
            if (t[i] >= '0' && t[i] <= '9') digits.push_back(i);
         if (digits.empty()) continue;
         what += "change a digit; ";
         t[digits[below(digits.size())]] = static_cast<char>('0' + below(10));
         break;
      }
      case 4: {
         const size_t start = t.find_first_of("0123456789");
         if (start == std::string::npos) continue;
         const size_t end = std::min(t.find_first_not_of("0123456789", start), start + 18);
         const unsigned long long n = std::stoull(t.substr(start, end - start));
         const bool up = n == 0 || below(2) == 0;
         what += up ? "add 1 to a number; " : "take 1 from a number; ";
         t.replace(start, end - start, std::to_string(up ? n + 1 : n - 1));
         break;
      }
      case 5: {
         const size_t i = below(t.size());
         if (!std::isalpha(static_cast<unsigned char>(t[i]))) continue;
         what += "change a letter's case; ";
         t[i] =
            static_cast<char>(std::isupper(static_cast<unsigned char>(t[i])) ? std::tolower(t[i]) : std::toupper(t[i]));
         break;
      }
      case 6:
         what += "fold a line; ";
         t.insert(0, below(2) ? " " : "\t");
         break;
      case 7: {
         const size_t cr = t.rfind("\r\n");
         if (cr == std::string::npos) continue;
         what += "end a line with LF alone; ";
         t.erase(cr, 1);
         break;
      }
      case 8:
         what += "put in a byte; ";
         t.insert(below(t.size() + 1), 1, someByte());
         break;
      case 9:
         what += "take out a byte; ";
         t.erase(below(t.size()), 1);
         break;
      case 10:
         what += "cut the answer short; ";
         cut = true;
         break;
      default:
         what += "junk after the answer; ";
         junk = true;
         break;
      }
   }
   std::string changed = joined();
   if (cut) changed.resize(below(changed.size() + 1));
   if (junk) changed += "\r\n--" + std::string(ScriptedHttpServer::kBoundary) + "\r\nHTTP/1.1 200 OK\r\n\r\n";
   return changed;
}

// Answers of the servers above changed at random, one a run and the
// connection closed after it, for both files: the reader takes each as a
// whole answer and writes the local file's document, or refuses it with an
// error; it never writes another document without one, and no run takes
// long.
TEST_F(HostileHttp, RandomlyChangedAnswersGiveTheLocalDocumentOrAnError)
{
   constexpr unsigned kSeed = 23;
   constexpr int kRuns = 300;
   struct Target {
      Served served;
      std::string local;
      std::vector<Request> requests; // of a run with plain answers
   };
   std::vector<Target> targets;
   for (Served served : {Served::kChain, Served::kEvent}) {
      const auto dump = [&](VexilReader& r) { r.DumpSpacePoints(DocumentOf(served)); };
      ScriptedHttpServer server(Bytes(served), nullptr);
      ASSERT_EQ(server.Failure(), "");
      const std::string local = Output(LocalPath(served), dump);
      ASSERT_TRUE(Output(server.Url(), dump) == local);
      targets.push_back({served, local, server.Requests()});
   }
   int whole = 0, refused = 0;
   double slowest = 0;
   for (int run = 0; run < kRuns; ++run) {
      const Target& target = targets[run % 2];
      std::seed_seq seed{kSeed, static_cast<unsigned>(run)};
      std::mt19937 random(seed);
      // Half the runs change a multi-range answer, where there are some.
      std::vector<size_t> multiRange;
      for (const Request& r : target.requests)
         if (IsMultiRange(r)) multiRange.push_back(r.number);
      const size_t changed = !multiRange.empty() && random() % 2 ? multiRange[random() % multiRange.size()]
                                                                 : random() % target.requests.size();
      std::string what, document, said;
      std::vector<Request> requests;
      const auto start = std::chrono::steady_clock::now();
      {
         ScriptedHttpServer server(Bytes(target.served), [&](const Request& r) -> std::optional<Answer> {
            if (r.number != changed) return std::nullopt;
            const Answer plain = server.PlainAnswer(r);
            return Answer{Mutate(plain, random, what), true};
         });
         ASSERT_EQ(server.Failure(), "");
         const auto dump = [&](VexilReader& r) { r.DumpSpacePoints(DocumentOf(target.served)); };
         testing::internal::CaptureStderr();
         document = Output(server.Url(), dump);
         said = testing::internal::GetCapturedStderr();
         requests = server.Requests();
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      slowest = std::max(slowest, seconds);
      const std::string runName = "run " + std::to_string(run) + " (seed " + std::to_string(kSeed) + "), request " +
                                  std::to_string(changed) + ": " + what;
      ExpectWellFormedRanges(requests);
      // Far above the 2 s timeout and the retries.
      EXPECT_LT(seconds, 30) << runName;
      if (said.find("Error in <") != std::string::npos) {
         ++refused;
      } else {
         ++whole;
         EXPECT_TRUE(document == target.local) << runName << "another document, and no error:\n" << said;
      }
   }
   std::cout << kRuns << " runs of seed " << kSeed << ": " << whole << " local documents, " << refused
             << " errors; the slowest took " << slowest << " s\n";
   RecordProperty("whole", whole);
   RecordProperty("refused", refused);
   // Both outcomes, or the changes did not reach the reader.
   EXPECT_GT(whole, kRuns / 10);
   EXPECT_GT(refused, kRuns / 10);
}

} // namespace
} // namespace vexiltest
