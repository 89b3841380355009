// root:// and xroot:// names, read through the XRootD client library. A
// module of its own, loaded by rootio at the first such name: the client
// library looks up host names as soon as it is loaded, which a process
// reading local files should not do.
#include "file/ByteSource.h"

#include <XrdCl/XrdClDefaultEnv.hh>
#include <XrdCl/XrdClEnv.hh>
#include <XrdCl/XrdClFile.hh>
#include <XrdCl/XrdClXRootDResponses.hh>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace rootio {

namespace {

// The protocol's limits on one vector read.
constexpr size_t kMaxChunks = 1024;
constexpr size_t kMaxChunkBytes = 2097136;

// Without these the client would wait for a lost server to come back for
// minutes. Values the user set through XRD_* variables stay as they are.
void limitClientWaits(int timeout)
{
   static std::once_flag once;
   std::call_once(once, [timeout] {
      XrdCl::Env* env = XrdCl::DefaultEnv::GetEnv();
      env->PutInt("RequestTimeout", timeout);
      env->PutInt("StreamTimeout", timeout);
      env->PutInt("ConnectionWindow", std::max(1, timeout / 2));
      env->PutInt("ConnectionRetry", 1);
      env->PutInt("StreamErrorWindow", 0);
      env->PutInt("TimeoutResolution", 1); // else timeouts are checked every 15 s
   });
}

bool lostConnection(const XrdCl::XRootDStatus& status)
{
   switch (status.code) {
   case XrdCl::errSocketError:
   case XrdCl::errSocketDisconnected:
   case XrdCl::errConnectionError:
   case XrdCl::errStreamDisconnect:
   case XrdCl::errPollerError:
      return true;
   default:
      return false;
   }
}

class XrootdSource : public ByteSource {
public:
   explicit XrootdSource(const std::string& url) : fUrl(url), fName(withoutCredentials(url))
   {
      limitClientWaits(networkTimeoutSeconds());
      retrying("open", [&] { return fFile.Open(fUrl, XrdCl::OpenFlags::Read, XrdCl::Access::None, timeout()); });
      XrdCl::StatInfo* info = nullptr;
      retrying("stat", [&] { return fFile.Stat(false, info, timeout()); });
      std::unique_ptr<XrdCl::StatInfo> owned(info);
      if (!info) throw IOError("the server gave no size for the file");
      fSize = info->GetSize();
   }
   ~XrootdSource() override
   {
      // Nothing is lost if the close fails: the file was only read. A server
      // that failed a request is not waited for once more.
      if (fFile.IsOpen() && !fFailed) {
         const XrdCl::XRootDStatus closed = fFile.Close(timeout());
         static_cast<void>(closed);
      }
   }

   const std::string& name() const override { return fName; }
   uint64_t size() const override { return fSize; }
   bool remote() const override { return true; }

   using ByteSource::read;
   void read(const ByteRange* ranges, size_t count) override
   {
      XrdCl::ChunkList chunks;
      size_t wanted = 0;
      const auto flush = [&] {
         if (chunks.empty()) return;
         if (chunks.size() == 1) {
            readOne(chunks.front());
         } else {
            XrdCl::VectorReadInfo* info = nullptr;
            retrying("vector read", [&] { return fFile.VectorRead(chunks, nullptr, info, timeout()); });
            std::unique_ptr<XrdCl::VectorReadInfo> owned(info);
            if (!info || info->GetSize() != wanted) throw IOError("the server returned fewer bytes than asked for");
            ++readCalls;
            bytesRead += wanted;
         }
         chunks.clear();
         wanted = 0;
      };
      for (size_t i = 0; i < count; ++i) {
         for (size_t done = 0; done < ranges[i].size;) {
            const size_t piece = std::min(kMaxChunkBytes, ranges[i].size - done);
            if (chunks.size() == kMaxChunks) flush();
            chunks.emplace_back(ranges[i].offset + done, static_cast<uint32_t>(piece), ranges[i].out + done);
            wanted += piece;
            done += piece;
         }
      }
      flush();
   }

private:
   uint16_t timeout() const { return static_cast<uint16_t>(networkTimeoutSeconds()); }

   void readOne(const XrdCl::ChunkInfo& chunk)
   {
      uint32_t got = 0;
      retrying("read", [&] { return fFile.Read(chunk.offset, chunk.length, chunk.buffer, got, timeout()); });
      if (got != chunk.length) throw IOError("the server returned fewer bytes than asked for");
      ++readCalls;
      bytesRead += got;
   }

   // A lost connection is tried again a few times; anything else, and a
   // server that stays silent for the timeout, fails at once.
   template <class Call>
   void retrying(const char* what, Call call)
   {
      for (int attempt = 0;; ++attempt) {
         const XrdCl::XRootDStatus status = call();
         if (status.IsOK()) return;
         // The request's own timeout or the connection's, whichever came first.
         const bool timedOut = status.code == XrdCl::errOperationExpired || status.code == XrdCl::errSocketTimeout;
         if (timedOut || !lostConnection(status) || attempt == kNetworkRetries) {
            fFailed = true;
            throw IOError(std::string(what) + (timedOut ? ": " + timeoutMessage() : " failed: " + status.ToStr()));
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(200 << attempt));
      }
   }

   std::string fUrl;
   std::string fName;
   XrdCl::File fFile;
   uint64_t fSize = 0;
   bool fFailed = false;
};

} // namespace

} // namespace rootio

extern "C" rootio::ByteSource* rootioOpenXrootdSource(const std::string& url)
{
   return new rootio::XrootdSource(url);
}
