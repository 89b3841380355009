// Fuzz target: any bytes as a server's answer to a range request, read as
// the http source reads one: header lines (up to an empty line) through its
// header callback, the rest as the body, then the parts it names copied into
// the ranges asked for. The parser's functions are the source's own, in its
// file's unnamed namespace: the source is compiled into this target.
#include "file/http/HttpSource.cxx"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   using namespace rootio;
   // The first byte: how many ranges were asked for, and so the answer's form.
   const size_t count = size ? 1 + data[0] % 3 : 1;
   const char* text = reinterpret_cast<const char*>(data) + (size ? 1 : 0);
   const size_t length = size ? size - 1 : 0;
   Response response;
   response.bodyLimit = 1 << 16;
   size_t at = 0;
   while (at < length && !response.headersEnded) {
      const char* end = static_cast<const char*>(std::memchr(text + at, '\n', length - at));
      const size_t line = end ? static_cast<size_t>(end - (text + at)) + 1 : length - at;
      onHeader(const_cast<char*>(text + at), 1, line, &response);
      at += line;
   }
   if (at < length) onBody(const_cast<char*>(text + at), 1, length - at, &response);
   constexpr uint64_t kFileSize = 4096;
   std::vector<uint8_t> out(3 * 64);
   const ByteRange ranges[3] = {{0, 64, out.data()}, {1000, 64, out.data() + 64}, {4032, 64, out.data() + 128}};
   try {
      fill(answerParts(response, count, kFileSize), ranges, count);
   } catch (const IOError&) {
      // An answer that is not what was asked for: refused, as the source refuses it.
   }
   return 0;
}
