// Fuzz target: every dump of one reader over the input as its ROOT file, the
// documents going to /dev/null. A damaged file must give the dumps' quiet
// failures (missing trees, refused entries), never a crash.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "FuzzInput.h"
#include "VexilReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   static vexilfuzz::InputFile input;
   static const char* const kOptions[] = {"truth",           "true",   "rec_simple",      "simple",
                                          "rec_charge_blob", "charge", "rec_charge_cell", "deblob",
                                          "cluster"};
   // The reader holds megabytes of MC slots: built in the same storage for
   // every input, it costs no fresh pages (and no sanitizer bookkeeping) each time.
   alignas(VexilReader) static unsigned char storage[sizeof(VexilReader)];
   VexilReader* reader = new (storage) VexilReader(input.hold(data, size), "/dev/null");
   for (const char* option : kOptions) reader->DumpSpacePoints(option);
   reader->DumpVtx();
   reader->DumpOp();
   reader->DumpDeadArea();
   try {
      reader->DumpMC();
   } catch (const std::out_of_range&) {
      // A daughter list shorter than the track count ends DumpMC this way, by design.
   }
   reader->~VexilReader();
   return 0;
}
