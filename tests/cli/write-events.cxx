// write-events FOLDER COUNT: writes COUNT small events FOLDER/event-NNNN.root,
// numbered from 0, for the tests that run batches as separate commands.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "SmallEvent.h"

int main(int argc, char** argv)
{
   if (argc != 3 || std::atoi(argv[2]) <= 0) {
      std::cerr << "usage: write-events FOLDER COUNT\n";
      return 2;
   }
   const int count = std::atoi(argv[2]);
   for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/event-%04d.root", i);
      clitest::WriteSmallEvent(argv[1] + std::string(name), i);
   }
   return 0;
}
