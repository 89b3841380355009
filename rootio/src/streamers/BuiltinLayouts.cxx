/*
 * Builds the compiled-in class layouts once, on first use, and shares them.
 */
#include "streamers/StreamerInfo.h"

namespace rootio {

const std::vector<ClassLayout>& builtinLayouts()
{
   static const std::vector<ClassLayout> layouts = {
#include "streamers/BuiltinLayouts.inc"
   };
   return layouts;
}

} // namespace rootio
