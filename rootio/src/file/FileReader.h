// Random access to a ROOT file: its header, the keys of its directories,
// and the bytes of any record, decompressed.
#ifndef ROOTIO_FILE_FILEREADER_H
#define ROOTIO_FILE_FILEREADER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compression/InflatePool.h"
#include "file/ByteSource.h"
#include "file/ReadAhead.h"
#include "file/Records.h"

namespace rootio {

class FileReader {
public:
   // Throws FormatError when the file's header, top directory or key list
   // is damaged, IOError when its bytes cannot be read.
   explicit FileReader(std::unique_ptr<ByteSource> source);
   // A local file.
   explicit FileReader(const std::string& path) : FileReader(openLocalSource(path)) {}
   ~FileReader();
   FileReader(const FileReader&) = delete;
   FileReader& operator=(const FileReader&) = delete;

   const FileHeader& header() const { return fHeader; }
   const DirectoryRecord& topDirectory() const { return fTopDirectory; }
   const std::vector<KeyHeader>& keys() const { return fKeys; }
   uint64_t size() const { return fSize; }
   const ByteSource& source() const { return *fSource; }

   // The key of name with the given cycle, or the highest cycle when cycle < 0.
   const KeyHeader* findKey(const std::string& name, int cycle = -1) const;

   // The record of the subdirectory stored under key, and the keys it lists
   // (none when its list was never written). Throw FormatError when they are
   // damaged or lie outside the file, IOError when they cannot be read.
   DirectoryRecord readSubdirectory(const KeyHeader& key) const;
   std::vector<KeyHeader> readKeyList(const DirectoryRecord& directory) const;

   // n bytes at offset; throws FormatError when they lie outside the file,
   // IOError when they cannot be read.
   void readRaw(uint64_t offset, size_t n, std::vector<uint8_t>& out) const;

   // The object of a record at seek of nbytes bytes: its key header and its
   // payload, decompressed to the key's object length.
   // keyBytes, when given, receives the raw key header (a basket keeps its
   // own fields there, behind the key's).
   KeyHeader readRecord(uint64_t seek, uint64_t nbytes, std::vector<uint8_t>& payload,
                        std::vector<uint8_t>* keyBytes = nullptr) const;
   KeyHeader readObject(const KeyHeader& key, std::vector<uint8_t>& payload) const
   {
      return readRecord(key.seekKey, static_cast<uint64_t>(key.nbytes), payload);
   }

   // Read-ahead for a remote source, in the manner of ROOT's tree cache:
   // the records a reader names here are fetched, when the first of them is
   // read, together with those that follow it in the file (see ReadAhead).
   // Opening keeps the file's start and end, or the whole of a file of at
   // most wholeFileBytes(). A local file is read where its records lie, so
   // there this does nothing.
   bool readsAhead() const { return fReadsAhead; }
   void expect(const std::vector<std::pair<uint64_t, size_t>>& records) const;
   bool expects(uint64_t offset, size_t n) const;
   static constexpr size_t kReadAheadBytes = CoalesceSettings().windowBytes;

   // With implicit multi-threading on, reads the record's bytes now and
   // queues their decompression, after the records queued before it;
   // readRecord then takes the result. False when it
   // is to be asked again later: the pool is off, or the records held ahead
   // would pass aheadBudget(). A record queued already, stored raw or
   // unreadable is left to readRecord, which meets any error as it would
   // have without this; after such an error no record is read ahead again.
   bool inflateAhead(uint64_t seek, uint64_t nbytes) const;
   // The bytes of records decompressed ahead and not yet read, at most:
   // 3 MiB a thread.
   static size_t aheadBudget();
   // The threads that decompress ahead, 0 with implicit multi-threading off.
   static unsigned aheadThreads();

   // Memory for decompressed records, passed on between the file's readers:
   // recycle takes a buffer whose owner is done with it (leaving it empty) and
   // keeps the largest such; reuse gives it to a buffer about to be filled,
   // when it is larger, so that record after record fills the same pages.
   void recycle(std::vector<uint8_t>& buffer) const;
   void reuse(std::vector<uint8_t>& buffer) const;

private:
   // Keeps the file's end and its key list and class layouts, with a little
   // before them (trees are written just before), in one fetch of what is
   // not kept already.
   void keepOpeningTail();
   // Reads from the source; a remote source's failure names the file.
   void readSource(const ByteRange* ranges, size_t count) const;

   std::unique_ptr<ByteSource> fSource;
   bool fReadsAhead = false;
   uint64_t fSize = 0;
   mutable ReadAhead fAhead;
   FileHeader fHeader;
   DirectoryRecord fTopDirectory;
   std::vector<KeyHeader> fKeys;
   struct Ahead {
      uint64_t nbytes = 0;
      std::vector<uint8_t> keyBytes;
      std::unique_ptr<PendingRecord> pending;
      size_t heldBytes = 0;
   };
   // The record at seek, if it was queued with inflateAhead.
   bool takeAhead(uint64_t seek, uint64_t nbytes, std::vector<uint8_t>& payload, std::vector<uint8_t>& keyBytes) const;
   mutable std::map<uint64_t, Ahead> fAheadRecords; // by seek
   mutable size_t fAheadBytes = 0;
   mutable bool fAheadFailed = false; // a record read ahead failed: none is read ahead again
   mutable std::vector<uint8_t> fScratch;
   mutable std::vector<uint8_t> fSpare; // see recycle
};

} // namespace rootio

#endif
