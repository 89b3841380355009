// The display's geometry names, by the detector code of Trun, and the
// active volume of those whose extent the pictures and the viewer frame
// the points with.
#ifndef VEXILREADER_GEOMETRY_H
#define VEXILREADER_GEOMETRY_H

#include <array>
#include <cstring>

namespace vexil {

inline const char* GeometryName(int detector)
{
   switch (detector) {
   case 0: return "uboone";
   case 1: return "dune35t";
   case 2: return "protodune";
   case 3: return "dune10kt_workspace";
   default: return "unknown"; // the display knows no such geometry; the document stays valid
   }
}

// In cm, the display's coordinates: x the drift, y up, z along the beam.
struct DetectorExtent {
   const char* geometry;
   std::array<float, 3> low, high;
};
inline constexpr DetectorExtent kDetectorExtents[] = {
   {"uboone", {0.0f, -116.5f, 0.0f}, {256.35f, 116.5f, 1036.8f}},
   {"protodune", {-360.0f, 0.0f, 0.0f}, {360.0f, 608.0f, 695.0f}},
};

// The extent of the geometry of that name, or nullptr when it is not known here.
inline const DetectorExtent* FindDetectorExtent(const char* geometry)
{
   for (const DetectorExtent& extent : kDetectorExtents)
      if (std::strcmp(extent.geometry, geometry) == 0) return &extent;
   return nullptr;
}

} // namespace vexil

#endif
