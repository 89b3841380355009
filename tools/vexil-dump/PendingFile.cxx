/*
 * Creates an empty temporary file with mkstemp and closes it at once, leaving the writer to open
 * it by path. Commit renames it onto the target; without a successful Commit the destructor
 * deletes it.
 */
#include "PendingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vexildump {

namespace {

const std::string kTemporaryMark = ".partial-";
constexpr std::size_t kUniqueLength = 6; // the XXXXXX of mkstemp

} // namespace

PendingFile::PendingFile(const fs::path& target) : target_(target)
{
   fs::path folder = target.parent_path();
   // A bare file name has no parent path. The temporary file must share the target's folder
   // because rename cannot cross file systems.
   if (folder.empty()) folder = ".";
   std::string pattern =
      (folder / ("." + target.filename().string() + kTemporaryMark + std::string(kUniqueLength, 'X'))).string();
   std::vector<char> name(pattern.begin(), pattern.end());
   name.push_back('\0');
   int fd = mkstemp(name.data());
   if (fd < 0) {
      error_ = std::strerror(errno);
      return;
   }
   // mkstemp makes the file private; give it the mode a newly created file gets.
   mode_t mask = umask(0);
   // The mask can be read only by setting it, so it is put straight back. A mask of 022 gives mode
   // 0644.
   umask(mask);
   fchmod(fd, 0666 & ~mask);
   close(fd);
   temporary_ = name.data();
}

PendingFile::~PendingFile()
{
   if (!committed_ && !temporary_.empty()) {
      std::error_code ignored;
      fs::remove(temporary_, ignored);
   }
}

bool PendingFile::IsTemporaryName(const std::string& filename)
{
   // The min keeps short names from wrapping below zero. In ".a.partial-Ab12Cd", 17 characters,
   // the mark starts at 2.
   const std::size_t mark = filename.size() - std::min(filename.size(), kTemporaryMark.size() + kUniqueLength);
   return filename.size() > kTemporaryMark.size() + kUniqueLength + 1 && filename[0] == '.' &&
          filename.compare(mark, kTemporaryMark.size(), kTemporaryMark) == 0;
}

bool PendingFile::Commit()
{
   std::error_code ec;
   fs::rename(temporary_, target_, ec);
   if (ec) {
      error_ = ec.message();
      return false;
   }
   committed_ = true;
   return true;
}

} // namespace vexildump
