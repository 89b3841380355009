// Fuzz target: any bytes as one document given to --validate, of the kind
// its first byte chooses (or told from its content), then held against the
// cluster ids of the same folder. Faults are expected; a crash, a hang or a
// runaway allocation is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "validation/Validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   static const char* const kKinds[] = {"", "spacepoints", "vtx", "op", "deadarea", "mc", "index"};
   const std::string kind = size ? kKinds[data[0] % (sizeof kKinds / sizeof *kKinds)] : "";
   const std::string text(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
   vexildump::Validation validation;
   validation.CheckText("event/op.json", text, kind);
   validation.CheckText("event/cluster.json", text, "spacepoints");
   validation.CheckClusterIds();
   return 0;
}
