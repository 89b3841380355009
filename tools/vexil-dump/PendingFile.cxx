#include "PendingFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vexildump {

PendingFile::PendingFile(const fs::path& target) : target_(target)
{
   fs::path folder = target.parent_path();
   if (folder.empty()) folder = ".";
   std::string pattern = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
   std::vector<char> name(pattern.begin(), pattern.end());
   name.push_back('\0');
   int fd = mkstemp(name.data());
   if (fd < 0) {
      error_ = std::strerror(errno);
      return;
   }
   // mkstemp makes the file private; give it the mode a newly created file gets.
   mode_t mask = umask(0);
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
