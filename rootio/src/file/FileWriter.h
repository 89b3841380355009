// Writes a ROOT file: records appended at the end, and at close the key
// lists of its directories, class layouts, free segments, top directory and
// header.
#ifndef ROOTIO_FILE_FILEWRITER_H
#define ROOTIO_FILE_FILEWRITER_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "compression/Compression.h"
#include "file/Records.h"

namespace rootio {

// name as a message shows it: a very long one by its start and length.
std::string abbreviated(const std::string& name);

class FileWriter {
public:
   // The ROOT version whose file layout and tree classes rootio writes.
   static constexpr int32_t kVersion = 53430;

   // Creates or truncates path; throws IOError when it cannot, FormatError
   // when the name and title do not fit the top directory.
   FileWriter(const std::string& path, const std::string& name, const std::string& title, int compression);
   ~FileWriter();
   FileWriter(const FileWriter&) = delete;
   FileWriter& operator=(const FileWriter&) = delete;

   uint64_t end() const { return fEnd; }
   int compression() const { return fCompression; }
   const std::string& fileName() const { return fName; }

   // Appends a record: key (from nextKey or makeKey, whose form its payload
   // was made for), extra key bytes (a basket's own fields), then the
   // payload, compressed when that makes it smaller. Fills in the key's
   // sizes and position. Throws IOError on a write failure, FormatError
   // when the record does not fit its key.
   void appendRecord(KeyHeader& key, const std::vector<uint8_t>& keyExtra, const uint8_t* payload, size_t size,
                     CompressionSetting setting);
   // The key of the next record, in the form (small or large) that its
   // position calls for, with keylen set: payloads with object references
   // need the key length before they are made. Throws FormatError when the
   // key cannot hold the name.
   KeyHeader nextKey(const std::string& className, const std::string& name, const std::string& title, int16_t cycle,
                     size_t extraBytes = 0) const;
   // A key as ROOT makes one: its title cut to 32000 characters (the object
   // keeps its own), keylen set to the header and extraBytes. Throws
   // FormatError when that exceeds the 16-bit key length.
   static KeyHeader makeKey(const std::string& className, const std::string& name, const std::string& title,
                            int16_t cycle, bool large, size_t extraBytes = 0);
   // The file's directories by number, kTop the top one. makeDirectory
   // adds one to parent and writes its record at once, as ROOT does; its key
   // list follows at close. Throws as appendRecord does.
   static constexpr size_t kTop = 0;
   size_t makeDirectory(size_t parent, const std::string& name, const std::string& title);
   // An object of directory with a key from nextKey: its record, listed among the directory's keys.
   void writeObject(KeyHeader& key, const std::vector<uint8_t>& payload, size_t directory = kTop);
   // The highest cycle of name written into directory so far, 0 for none.
   int16_t lastCycle(const std::string& name, size_t directory = kTop) const;
   // The keys of directory in ROOT's order: by first appearance of each
   // name, a name's cycles highest first.
   const std::vector<KeyHeader>& keys(size_t directory) const { return fDirectories.at(directory).keys; }

   // Classes whose layouts the file must carry.
   void useClass(const std::string& className) { fClassesUsed.insert(className); }
   const std::set<std::string>& classesUsed() const { return fClassesUsed; }

   // Writes the closing records (with the given StreamerInfo payload maker)
   // and completes the header. Throws IOError or FormatError on failure.
   template <class MakeInfo>
   void close(MakeInfo&& makeStreamerInfo)
   {
      if (fClosed) return;
      fClosed = true;
      writeKeyLists(kTop);
      // Its object references count from the start of the key it is stored under.
      KeyHeader info = nextKey("TList", "StreamerInfo", "Doubly linked list", 1);
      const std::vector<uint8_t> payload = makeStreamerInfo(static_cast<size_t>(info.keylen));
      appendRecord(info, {}, payload.data(), payload.size(),
                   CompressionSetting::fromROOT(fCompression ? fCompression : 101));
      finish(info);
   }

private:
   bool pastSmallSeeks() const;
   void writeAt(uint64_t offset, const uint8_t* data, size_t size);
   // Those of directory's subdirectories first, then its own.
   void writeKeyLists(size_t directory);
   void finish(const KeyHeader& info);
   // The top directory's: its key's object (the file's name and title, then its record).
   std::vector<uint8_t> topDirectoryBytes() const;
   void rewriteRecord(size_t directory);

   int fFd = -1;
   std::string fPath;
   std::string fName;
   std::string fTitle;
   int fCompression;
   uint64_t fEnd = 0;
   uint32_t fCreated = 0;
   bool fClosed = false;
   struct Directory {
      KeyHeader key; // the key its record lies under (the top's: the file's)
      DirectoryRecord record;
      std::vector<KeyHeader> keys;
      std::vector<size_t> subdirectories;
   };
   std::vector<Directory> fDirectories;
   std::set<std::string> fClassesUsed;
};

} // namespace rootio

#endif
