/*
 * Writes a ROOT file by appending records at fEnd and going back to patch the few whose contents
 * are known only later. The constructor lays down a zeroed header and the top directory;
 * makeDirectory and writeObject append records and note their keys in a directory. writeKeyLists
 * then stores those keys and records where each list lies, and finish comes last, because it
 * writes the top directory's final record and the header. A key's length is fixed before its
 * payload is written, so the choice between small and large form is made when the key is made.
 */
#include "file/FileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace rootio {

namespace {
constexpr uint32_t kBegin = 100;
constexpr uint64_t kStartBigFile = 2000000000;
constexpr uint64_t kFreeStep = 1000000000;
// The largest position a signed 32-bit field holds. Past it, keys and the file header take their
// 64-bit form; directory records and the free segment switch earlier, at kStartBigFile.
constexpr uint64_t kLargeSeek = 0x7fffffff;
// ROOT cuts a key's title to this length; the object keeps the whole title.
constexpr size_t kKeyTitleMax = 32000;
// The key's length is stored as an int16_t.
constexpr size_t kKeyLengthMax = 0x7fff;
constexpr size_t kShownNameMax = 64;
// ROOT opens a file only when its top directory's key, name and title take at most this.
constexpr size_t kDirectoryNameMax = 10000;
} // namespace

// For messages only: a name of 70 characters shows its first 64, then "... (70 characters)".
std::string abbreviated(const std::string& name)
{
   if (name.size() <= kShownNameMax) return name;
   return name.substr(0, kShownNameMax) + "... (" + std::to_string(name.size()) + " characters)";
}

// extraBytes is what the caller will store behind the key header; it counts in keylen, so
// appendRecord must later get exactly that many. The large version is set before measuring, since
// a large key takes more room.
KeyHeader FileWriter::makeKey(const std::string& className, const std::string& name, const std::string& title,
                              int16_t cycle, bool large, size_t extraBytes)
{
   KeyHeader key;
   key.className = className;
   key.name = name;
   key.title = title.substr(0, kKeyTitleMax);
   key.cycle = cycle;
   if (large) key.version = static_cast<int16_t>(key.version + kLargeKeyVersionOffset);
   const size_t length = key.encodedSize() + extraBytes;
   if (length > kKeyLengthMax)
      throw FormatError("the key of " + className + " '" + abbreviated(name) + "' would take " +
                        std::to_string(length) + " bytes, more than the " + std::to_string(kKeyLengthMax) +
                        " a key can hold");
   key.keylen = static_cast<int16_t>(length);
   return key;
}

FileWriter::FileWriter(const std::string& path, const std::string& name, const std::string& title, int compression)
   : fPath(path), fName(name), fTitle(title), fCompression(compression), fDirectories(1)
{
   Directory& top = fDirectories[kTop];
   top.key = makeKey("TFile", fName, fTitle, 1, false);
   ByteWriter names;
   names.string(fName);
   names.string(fTitle);
   // The name and title lie between the key and the directory record, so this is the distance from
   // kBegin to the record, which FileReader uses to find it.
   top.record.nbytesName = static_cast<int32_t>(top.key.keylen + names.size());
   // Refused before the file is touched, so that an existing one stays.
   if (static_cast<size_t>(top.record.nbytesName) > kDirectoryNameMax)
      throw FormatError("its name and title would take " + std::to_string(top.record.nbytesName) +
                        " bytes of its top directory, more than the " + std::to_string(kDirectoryNameMax) +
                        " ROOT reads");
   fFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
   if (fFd < 0) throw IOError("", errno);
   fCreated = packedNow();

   top.key.seekKey = kBegin;
   top.key.datime = fCreated;
   top.record.ctime = fCreated;
   top.record.mtime = fCreated;
   top.record.seekDir = kBegin;
   const std::vector<uint8_t> body = topDirectoryBytes();
   top.key.objlen = static_cast<int32_t>(body.size());
   top.key.nbytes = top.key.keylen + top.key.objlen;
   // Until close writes the key list, the header says the file holds nothing.
   fEnd = kBegin + static_cast<uint64_t>(top.key.nbytes);
   std::vector<uint8_t> zeros(kBegin, 0);
   writeAt(0, zeros.data(), zeros.size());
   ByteWriter out;
   writeKeyHeader(out, top.key);
   out.bytes(body.data(), body.size());
   writeAt(kBegin, out.data(), out.size());
}

// Closes the descriptor and writes nothing: a file dropped before finish keeps its zeroed header.
FileWriter::~FileWriter()
{
   if (fFd >= 0) ::close(fFd);
}

std::vector<uint8_t> FileWriter::topDirectoryBytes() const
{
   ByteWriter out;
   out.string(fName);
   out.string(fTitle);
   writeDirectoryRecord(out, fDirectories[kTop].record);
   return std::move(out.buffer());
}

// pwrite takes its own offset, so appends and patches of earlier records mix freely. A short write
// goes on from where it stopped.
void FileWriter::writeAt(uint64_t offset, const uint8_t* data, size_t size)
{
   size_t done = 0;
   while (done < size) {
      const ssize_t n = ::pwrite(fFd, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw IOError("write to " + fPath + " failed", errno);
      done += static_cast<size_t>(n);
   }
}

// fEnd is where the next record will start, so this asks about that record, not about those
// already written.
bool FileWriter::pastSmallSeeks() const { return fEnd > kLargeSeek; }

// Completes key in place with its time, position and sizes, so the caller can list it afterwards.
void FileWriter::appendRecord(KeyHeader& key, const std::vector<uint8_t>& keyExtra, const uint8_t* payload, size_t size,
                              CompressionSetting setting)
{
   // Growing the key here would move its payload away from where the
   // payload's object references say it starts.
   if (pastSmallSeeks() && !key.large())
      throw FormatError("record '" + abbreviated(key.name) + "' lies past 2 GiB and needs a large key");
   if (static_cast<size_t>(key.keylen) != key.encodedSize() + keyExtra.size())
      throw FormatError("record '" + abbreviated(key.name) + "' was made for another key length");
   key.datime = packedNow();
   key.seekKey = fEnd;
   // ROOT's baskets name the top directory, whichever their tree's is.
   if (key.seekPdir == 0) key.seekPdir = kBegin;
   key.objlen = static_cast<int32_t>(size);
   // An empty result means the payload is stored as it is. The reader recognises that by objlen
   // being equal to the stored size.
   const std::vector<uint8_t> packed = compressRecord(payload, size, setting);
   const uint8_t* stored = packed.empty() ? payload : packed.data();
   const size_t storedSize = packed.empty() ? size : packed.size();
   // With a 50-byte key and 1000 bytes packed into 400, nbytes is 450 while objlen stays 1000.
   key.nbytes = static_cast<int32_t>(static_cast<size_t>(key.keylen) + storedSize);

   ByteWriter head;
   writeKeyHeader(head, key);
   head.bytes(keyExtra.data(), keyExtra.size());
   writeAt(fEnd, head.data(), head.size());
   writeAt(fEnd + head.size(), stored, storedSize);
   // Moved only after both writes succeed, so a failed record does not advance the end.
   fEnd += static_cast<uint64_t>(key.nbytes);
}

// The form is chosen from the current fEnd. If other records are appended before this key is used
// and carry the end past the limit, appendRecord refuses it.
KeyHeader FileWriter::nextKey(const std::string& className, const std::string& name, const std::string& title,
                              int16_t cycle, size_t extraBytes) const
{
   return makeKey(className, name, title, cycle, pastSmallSeeks(), extraBytes);
}

namespace {

// ROOT's 64-bit form of a directory record, once a position in it lies past
// its big-file mark.
void takeLargeFormWhenNeeded(DirectoryRecord& record)
{
   // seekKeys is known only once the key list is written, so writeKeyLists checks again after
   // makeDirectory has.
   const bool past =
      record.seekDir > kStartBigFile || record.seekParent > kStartBigFile || record.seekKeys > kStartBigFile;
   if (past && !record.large()) record.version = static_cast<int16_t>(record.version + kLargeKeyVersionOffset);
}

} // namespace

// Returns the directory's index in fDirectories, which later calls take as parent or directory.
size_t FileWriter::makeDirectory(size_t parent, const std::string& name, const std::string& title)
{
   KeyHeader key = nextKey("TDirectory", name, title, static_cast<int16_t>(lastCycle(name, parent) + 1));
   Directory made;
   made.record.ctime = made.record.mtime = packedNow();
   // Unlike the top directory, no name and title precede the record here, so the key's length
   // alone leads to it.
   made.record.nbytesName = key.keylen;
   // The position appendRecord is about to use; nothing may be appended in between.
   made.record.seekDir = fEnd;
   // ROOT 5.34 names the top directory as every directory's parent.
   made.record.seekParent = kBegin;
   takeLargeFormWhenNeeded(made.record);
   ByteWriter record;
   writeDirectoryRecord(record, made.record);
   key.seekPdir = fDirectories.at(parent).record.seekDir;
   // Stored uncompressed, so that rewriteRecord can overwrite the record in place.
   appendRecord(key, {}, record.data(), record.size(), CompressionSetting::fromROOT(0));
   made.key = key;
   fDirectories[parent].keys.push_back(key);
   fDirectories.push_back(std::move(made));
   // Indexed afresh, since the push_back above may have moved the directories.
   fDirectories[parent].subdirectories.push_back(fDirectories.size() - 1);
   return fDirectories.size() - 1;
}

void FileWriter::writeObject(KeyHeader& key, const std::vector<uint8_t>& payload, size_t directory)
{
   Directory& dir = fDirectories.at(directory);
   key.seekPdir = dir.record.seekDir;
   appendRecord(key, {}, payload.data(), payload.size(), CompressionSetting::fromROOT(fCompression));
   // As ROOT lists them: a new cycle before the earlier ones of its name.
   auto same = std::find_if(dir.keys.begin(), dir.keys.end(), [&](const KeyHeader& k) { return k.name == key.name; });
   // Without an earlier cycle, same is the end and the key is appended. Adding a;2 to a;1, b;1
   // gives a;2, a;1, b;1.
   dir.keys.insert(same, key);
}

// Gives 0 for a name not yet in the directory, so a caller adding one starts at cycle 1.
int16_t FileWriter::lastCycle(const std::string& name, size_t directory) const
{
   int16_t cycle = 0;
   for (const KeyHeader& k : fDirectories.at(directory).keys)
      if (k.name == name && k.cycle > cycle) cycle = k.cycle;
   return cycle;
}

// Subdirectories go first, by recursion, so one call on the top directory covers the whole tree.
void FileWriter::writeKeyLists(size_t directory)
{
   for (size_t sub : fDirectories[directory].subdirectories) writeKeyLists(sub);
   Directory& dir = fDirectories[directory];
   ByteWriter list;
   list.i32(static_cast<int32_t>(dir.keys.size()));
   for (const KeyHeader& k : dir.keys) writeKeyHeader(list, k);
   // This key is not added to dir.keys; the directory's record alone points to it.
   KeyHeader key = nextKey(directory == kTop ? "TFile" : "TDirectory", dir.key.name, dir.key.title, 1);
   key.seekPdir = dir.record.seekDir;
   appendRecord(key, {}, list.data(), list.size(), CompressionSetting::fromROOT(0));
   dir.record.seekKeys = key.seekKey;
   dir.record.nbytesKeys = key.nbytes;
   dir.record.mtime = packedNow();
   takeLargeFormWhenNeeded(dir.record);
   // The top directory's record is left to finish, which rewrites it together with its key, name
   // and title.
   if (directory != kTop) rewriteRecord(directory);
}

void FileWriter::rewriteRecord(size_t directory)
{
   const Directory& dir = fDirectories[directory];
   ByteWriter record;
   writeDirectoryRecord(record, dir.record);
   writeAt(dir.record.seekDir + static_cast<uint64_t>(dir.record.nbytesName), record.data(), record.size());
}

void FileWriter::finish(const KeyHeader& info)
{
   // One free segment: everything past the end, up to where ROOT would next
   // extend it, in 64-bit form once that lies past 2 GB.
   KeyHeader freeKey = nextKey("TFile", fName, fTitle, 1);
   // The free segment starts where this very record ends, so its size is worked out beforehand:
   // key, 2-byte version and two 4-byte positions. With fEnd at 10000 and a 60-byte key that is
   // 10070.
   const uint64_t smallStart = fEnd + static_cast<uint64_t>(freeKey.keylen) + 2 + 4 + 4;
   const bool largeFree = smallStart > kStartBigFile;
   // In 64-bit form both positions grow by 4 bytes, which moves the start by 8.
   const uint64_t freeStart = largeFree ? smallStart + 4 + 4 : smallStart;
   // Raised in whole steps until it reaches the start: a start of 2500000000 gives 3000000000.
   uint64_t freeLast = kStartBigFile;
   while (freeLast < freeStart) freeLast += kFreeStep;
   ByteWriter freeList;
   if (largeFree) {
      freeList.i16(1 + kLargeKeyVersionOffset);
      freeList.u64(freeStart);
      freeList.u64(freeLast);
   } else {
      freeList.i16(1);
      freeList.u32(static_cast<uint32_t>(freeStart));
      freeList.u32(static_cast<uint32_t>(freeLast));
   }
   // Must stay uncompressed, or the record would not end at the freeStart it names.
   appendRecord(freeKey, {}, freeList.data(), freeList.size(), CompressionSetting::fromROOT(0));

   ByteWriter top;
   writeKeyHeader(top, fDirectories[kTop].key);
   const std::vector<uint8_t> body = topDirectoryBytes();
   top.bytes(body.data(), body.size());
   writeAt(kBegin, top.data(), top.size());

   // Asked after the last append, so that the width chosen fits the final end of the file.
   const bool large = pastSmallSeeks();
   FileHeader h;
   h.version = large ? kVersion + kLargeFileVersionOffset : kVersion;
   h.begin = kBegin;
   h.end = fEnd;
   h.seekFree = freeKey.seekKey;
   h.nbytesFree = freeKey.nbytes;
   h.nfree = 1;
   h.nbytesName = fDirectories[kTop].record.nbytesName;
   h.units = large ? 8 : 4;
   h.compress = fCompression;
   h.seekInfo = info.seekKey;
   h.nbytesInfo = info.nbytes;
   ByteWriter header;
   writeFileHeader(header, h);
   // Written last: until now the file began with zeros, so a header appears only once what it
   // points to has been written.
   writeAt(0, header.data(), header.size());
}

} // namespace rootio
