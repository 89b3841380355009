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
#include <condition_variable>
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
   case XrdCl::errPollerError: return true;
   default: return false;
   }
}

// The file's size and modification time, asked for beside a read: on the
// same connection, it costs no round trip of its own.
class StatAnswer : public XrdCl::ResponseHandler {
public:
   void HandleResponse(XrdCl::XRootDStatus* status, XrdCl::AnyObject* response) override
   {
      std::unique_ptr<XrdCl::XRootDStatus> ownedStatus(status);
      std::unique_ptr<XrdCl::AnyObject> ownedResponse(response);
      XrdCl::StatInfo* info = nullptr;
      if (response) response->Get(info);
      std::lock_guard<std::mutex> lock(fMutex);
      fStatus = status ? *status : XrdCl::XRootDStatus(XrdCl::stError, XrdCl::errInternal);
      if (info) {
         fSize = info->GetSize();
         fModified = info->GetModTime();
      }
      fDone = true;
      fAnswered.notify_all();
   }
   // Waits for the answer, which comes, at the latest, when the request times out.
   void wait()
   {
      std::unique_lock<std::mutex> lock(fMutex);
      fAnswered.wait(lock, [&] { return fDone; });
   }
   XrdCl::XRootDStatus fStatus;
   uint64_t fSize = 0;
   uint64_t fModified = 0;

private:
   std::mutex fMutex;
   std::condition_variable fAnswered;
   bool fDone = false;
};

class XrootdSource : public ByteSource {
public:
   explicit XrootdSource(const std::string& url) : fUrl(url), fName(withoutCredentials(url))
   {
      limitClientWaits(networkTimeoutSeconds());
      retrying("open", [&] { return fFile.Open(fUrl, XrdCl::OpenFlags::Read, XrdCl::Access::None, timeout()); });
      stat(false, fSize, fModified);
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
   // Each read is checked against the file's size and modification time at
   // the open: bytes of a file rewritten in place since then would not go
   // with those read before.
   void read(const ByteRange* ranges, size_t count) override
   {
      StatAnswer now;
      const XrdCl::XRootDStatus asked = fFile.Stat(true, &now, timeout());
      try {
         readUnchecked(ranges, count);
      } catch (...) {
         if (asked.IsOK()) now.wait();
         throw;
      }
      if (asked.IsOK()) now.wait();
      uint64_t size = now.fSize, modified = now.fModified;
      // A stat lost with a connection the read then found again is asked again.
      if (!asked.IsOK() || !now.fStatus.IsOK()) stat(true, size, modified);
      if (size != fSize || modified != fModified)
         throw IOError("the file changed on the server while it was read (" +
                       (size != fSize
                           ? "size " + std::to_string(fSize) + " bytes, then " + std::to_string(size)
                           : "modification time " + std::to_string(fModified) + ", then " + std::to_string(modified)) +
                       ")");
   }

private:
   void readUnchecked(const ByteRange* ranges, size_t count)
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

   // The file's size and modification time; force asks the server again
   // rather than take what the open brought.
   void stat(bool force, uint64_t& size, uint64_t& modified)
   {
      XrdCl::StatInfo* info = nullptr;
      retrying("stat", [&] { return fFile.Stat(force, info, timeout()); });
      std::unique_ptr<XrdCl::StatInfo> owned(info);
      if (!info) throw IOError("the server gave no size for the file");
      size = info->GetSize();
      modified = info->GetModTime();
   }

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
         if (timedOut || !lostConnection(status) || attempt == kNetworkRetries) fail(what, status);
         std::this_thread::sleep_for(std::chrono::milliseconds(200 << attempt));
      }
   }

   [[noreturn]] void fail(const char* what, const XrdCl::XRootDStatus& status)
   {
      fFailed = true;
      const bool timedOut = status.code == XrdCl::errOperationExpired || status.code == XrdCl::errSocketTimeout;
      throw IOError(std::string(what) + (timedOut ? ": " + timeoutMessage() : " failed: " + status.ToStr()));
   }

   std::string fUrl;
   std::string fName;
   XrdCl::File fFile;
   uint64_t fSize = 0;
   uint64_t fModified = 0; // seconds since 1970, at the open
   bool fFailed = false;
};

} // namespace

} // namespace rootio

extern "C" rootio::ByteSource* rootioOpenXrootdSource(const std::string& url) { return new rootio::XrootdSource(url); }
