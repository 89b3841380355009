// consumer INPUT.root OUTPUT.json: the vertex document, through the installed library.
#include "VexilReader.h"

int main(int argc, char** argv)
{
   if (argc != 3) return 2;
   VexilReader reader(argv[1], argv[2]);
   reader.DumpVtx();
   return 0;
}
