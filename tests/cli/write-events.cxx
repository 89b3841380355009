// write-events FOLDER COUNT [EXPECTED]: writes COUNT small events
// FOLDER/event-NNNN.root, numbered from 0, for the tests that run batches as
// separate commands; with EXPECTED, also the documents `vexil-dump --all`
// makes of each, EXPECTED/event-NNNN/{truth,rec_simple}.json, written here
// by the library's own dumps in this one process.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "SmallEvent.h"
#include "VexilReader.h"

int main(int argc, char** argv)
{
   if ((argc != 3 && argc != 4) || std::atoi(argv[2]) <= 0) {
      std::cerr << "usage: write-events FOLDER COUNT [EXPECTED]\n";
      return 2;
   }
   const int count = std::atoi(argv[2]);
   for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "event-%04d", i);
      const std::string input = argv[1] + std::string("/") + name + ".root";
      clitest::WriteSmallEvent(input, i);
      if (argc == 4) {
         const std::filesystem::path folder = std::filesystem::path(argv[3]) / name;
         std::filesystem::create_directories(folder);
         for (const char* option : {"truth", "rec_simple"}) {
            VexilReader reader(input.c_str(), (folder / (std::string(option) + ".json")).c_str());
            reader.DumpSpacePoints(option);
         }
      }
   }
   return 0;
}
