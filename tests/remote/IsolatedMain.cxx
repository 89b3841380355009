// The main of each remote-test program: its tests run in a network of the
// process's own with nothing but a loopback interface, so that the servers,
// the clients and the libraries (XRootD's client looks up host names as soon
// as it is loaded) reach no other machine.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

bool IsolateNetwork(const std::string& program)
{
   if (::unshare(CLONE_NEWNET) != 0) {
      std::perror((program + ": cannot make a network namespace of its own (it needs root)").c_str());
      return false;
   }
   const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
   ifreq loopback{};
   std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
   const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                   (loopback.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
   if (!up) std::perror((program + ": cannot bring up the loopback interface").c_str());
   if (fd >= 0) ::close(fd);
   return up;
}

} // namespace

int main(int argc, char** argv)
{
   if (!IsolateNetwork(argv[0])) return 1;
   testing::InitGoogleTest(&argc, argv);
   return RUN_ALL_TESTS();
}
