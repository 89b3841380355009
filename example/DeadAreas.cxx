// The dead regions of the wire planes.
#include "Stages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace example::stages {

// --- Dead wires -------------------------------------------------------------

namespace {

// Keeps the part of a polygon with z inside [0, zmax].
DeadArea ClipToWirePlanes(const DeadArea& polygon)
{
   DeadArea current = polygon;
   for (int side = 0; side < 2; ++side) {
      auto inside = [&](double z) { return side == 0 ? z >= kActive.min[2] : z <= kActive.max[2]; };
      double edge = side == 0 ? kActive.min[2] : kActive.max[2];
      DeadArea clipped;
      size_t n = current.z.size();
      for (size_t i = 0; i < n; ++i) {
         size_t j = (i + 1) % n;
         bool inI = inside(current.z[i]);
         bool inJ = inside(current.z[j]);
         if (inI) {
            clipped.y.push_back(current.y[i]);
            clipped.z.push_back(current.z[i]);
         }
         if (inI != inJ) {
            double f = (edge - current.z[i]) / (current.z[j] - current.z[i]);
            clipped.y.push_back(current.y[i] + f * (current.y[j] - current.y[i]));
            clipped.z.push_back(edge);
         }
      }
      current = clipped;
   }
   return current;
}

} // namespace

void MakeDeadAreas(Event& event)
{
   const double bottom = kActive.min[1];
   const double top = kActive.max[1];
   // Collection wires are vertical; the two induction planes run at +-60
   // degrees from vertical, so a dead group of them is a slanted band.
   const double slope = std::tan(60.0 * kPi / 180.0);
   const double rise = (top - bottom) * slope;
   struct Band {
      double z;     // where the band starts at the bottom of the planes
      double width; // along z
      int plane;    // 0 collection, 1 and 2 the induction planes
   };
   const Band bands[] = {{124.8, 4.2, 0},  {592.5, 11.7, 0}, {870.0, 1.8, 0}, {300.0, 6.0, 1},
                         {705.3, 15.0, 1}, {950.0, 10.0, 1}, {520.0, 3.0, 2}, {8.0, 9.0, 2}};
   for (const Band& band : bands) {
      DeadArea area;
      double shiftAtTop = band.plane == 0 ? 0.0 : band.plane == 1 ? rise : -rise;
      area.y = {bottom, bottom, top, top};
      area.z = {band.z, band.z + band.width, band.z + band.width + shiftAtTop, band.z + shiftAtTop};
      DeadArea clipped = ClipToWirePlanes(area);
      if (clipped.z.size() >= 3) event.deadAreas.push_back(clipped);
   }
}

} // namespace example::stages
