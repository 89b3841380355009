// Where a file's bytes come from: a local file, an XRootD server or an HTTP
// server, chosen by the name's scheme.
#ifndef ROOTIO_FILE_BYTESOURCE_H
#define ROOTIO_FILE_BYTESOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RootioUrls.h"
#include "bytes/ByteReader.h"

namespace rootio {

struct ByteRange {
   uint64_t offset = 0;
   size_t size = 0;
   uint8_t* out = nullptr; // size bytes of room
};

class ByteSource {
public:
   virtual ~ByteSource() = default;
   // The name without credentials, for messages.
   virtual const std::string& name() const = 0;
   virtual uint64_t size() const = 0;
   // Fills every range whole, in as few requests as the protocol allows;
   // throws IOError.
   virtual void read(const ByteRange* ranges, size_t count) = 0;
   void read(uint64_t offset, size_t size, uint8_t* out)
   {
      const ByteRange range{offset, size, out};
      read(&range, 1);
   }
   // A remote source gains from fetching many records at once; a local one
   // is read where its records lie.
   virtual bool remote() const = 0;
   // The bytes from the file's start that opening brought with it (an HTTP
   // source asks for them in its first request), handed over once; empty
   // when opening brought none.
   virtual std::vector<uint8_t> takeOpeningBytes() { return {}; }

   // Requests made and bytes received, as counted by the source.
   uint64_t readCalls = 0;
   uint64_t bytesRead = 0;
};

// True for the names a remote source reads: root://, xroot://, http://, https://.
bool isRemoteName(const std::string& name);

// Opens name by its scheme; a name without one is a local path. Throws
// IOError.
std::unique_ptr<ByteSource> openByteSource(const std::string& name);

std::unique_ptr<ByteSource> openLocalSource(const std::string& path);
std::unique_ptr<ByteSource> openXrootdSource(const std::string& url);
std::unique_ptr<ByteSource> openHttpSource(const std::string& url);

// Network settings shared by the remote sources.
// VEXIL_NET_TIMEOUT: seconds a server may stay silent before a request fails
// (default 60); a value that is no whole number from 1 to 65535 is an IOError.
int networkTimeoutSeconds();
// VEXIL_NET_WHOLE_FILE_BYTES: a remote file of at most this many bytes
// (default 1 MiB) is fetched whole in one request and read from memory; 0
// fetches none whole. A value that is no whole number is an IOError.
uint64_t wholeFileBytes();
// What opening a remote file reads of its start at least: the header and the
// top directory behind it.
constexpr size_t kOpeningHeadBytes = 16 << 10;
// What the first request of an HTTP source asks for, from the file's start:
// the whole of a file of at most wholeFileBytes() (up to 1 TiB), else its
// start.
uint64_t openingRequestBytes();
// What a request that timed out reports.
std::string timeoutMessage();
// Times a request is retried after a lost or refused connection.
constexpr int kNetworkRetries = 3;

} // namespace rootio

#endif
