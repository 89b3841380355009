// Writes a ROOT file: records appended at the end, and at close the key
// list, class layouts, free segments, top directory and header.
#ifndef ROOTIO_FILE_FILEWRITER_H
#define ROOTIO_FILE_FILEWRITER_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "compression/Compression.h"
#include "file/Records.h"

namespace rootio {

class FileWriter {
public:
   // The ROOT version whose file layout and tree classes rootio writes.
   static constexpr int32_t kVersion = 53430;

   // Creates or truncates path; throws FormatError when it cannot.
   FileWriter(const std::string& path, const std::string& name, const std::string& title, int compression);
   ~FileWriter();
   FileWriter(const FileWriter&) = delete;
   FileWriter& operator=(const FileWriter&) = delete;

   uint64_t end() const { return fEnd; }
   int compression() const { return fCompression; }
   const std::string& fileName() const { return fName; }

   // Appends a record: key (whose class, name, title, cycle and version the
   // caller sets), extra key bytes (a basket's own fields), then the
   // payload, compressed when that makes it smaller. Fills in the key's
   // sizes and position. Throws FormatError on a write failure.
   void appendRecord(KeyHeader& key, const std::vector<uint8_t>& keyExtra, const uint8_t* payload, size_t size,
                     CompressionSetting setting);
   // The key of the next record, in the form (small or large) that its
   // position calls for, with keylen set: payloads with object references
   // need the key length before they are made.
   KeyHeader nextKey(const std::string& className, const std::string& name, const std::string& title,
                     int16_t cycle, size_t extraBytes = 0) const;
   // A top-directory object with a key from nextKey: its record, listed among the file's keys.
   void writeObject(KeyHeader& key, const std::vector<uint8_t>& payload);
   // The highest cycle of name written so far, 0 for none.
   int16_t lastCycle(const std::string& name) const;

   // Classes whose layouts the file must carry.
   void useClass(const std::string& className) { fClassesUsed.insert(className); }
   const std::set<std::string>& classesUsed() const { return fClassesUsed; }

   // Writes the closing records (with the given StreamerInfo payload maker)
   // and completes the header. Throws FormatError on failure.
   template <class MakeInfo>
   void close(MakeInfo&& makeStreamerInfo)
   {
      if (fClosed) return;
      fClosed = true;
      KeyHeader info;
      info.className = "TList";
      info.name = "StreamerInfo";
      info.title = "Doubly linked list";
      info.keylen = static_cast<int16_t>(info.encodedSize());
      writeKeyList();
      const std::vector<uint8_t> payload = makeStreamerInfo(static_cast<size_t>(info.keylen));
      appendRecord(info, {}, payload.data(), payload.size(), CompressionSetting::fromROOT(fCompression ? fCompression : 101));
      finish(info);
   }

private:
   void writeAt(uint64_t offset, const uint8_t* data, size_t size);
   void writeKeyList();
   void finish(const KeyHeader& info);
   std::vector<uint8_t> directoryBytes() const;

   int fFd = -1;
   std::string fPath;
   std::string fName;
   std::string fTitle;
   int fCompression;
   uint64_t fEnd = 0;
   uint32_t fCreated = 0;
   bool fClosed = false;
   KeyHeader fFileKey;
   DirectoryRecord fDirectory;
   std::vector<KeyHeader> fKeys;
   std::set<std::string> fClassesUsed;
};

} // namespace rootio

#endif
