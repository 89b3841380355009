// write-value-file VALUES.json OUT.root COMPRESSION [BASKET_SIZE]
// Writes OUT.root through TFile/TTree with the values of VALUES.json (the
// form of the shared .json files), so that another reader can check them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "ValueFile.h"

int main(int argc, char** argv)
{
   if (argc < 4 || argc > 5) {
      std::fprintf(stderr, "usage: %s VALUES.json OUT.root COMPRESSION [BASKET_SIZE]\n", argv[0]);
      return 2;
   }
   try {
      std::ifstream in(argv[1]);
      if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
      valuefile::Options options;
      options.compression = std::atoi(argv[3]);
      if (argc == 5) options.basketSize = std::atoi(argv[4]);
      valuefile::write(nlohmann::json::parse(in), argv[2], options);
   } catch (const std::exception& e) {
      std::fprintf(stderr, "write-value-file: %s\n", e.what());
      return 1;
   }
   return 0;
}
