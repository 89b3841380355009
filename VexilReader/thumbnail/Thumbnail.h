// The thumbnail of an event: three projections of its space points (side:
// z across, y up; top: z across, x up; end: x across, y up), each axis
// over a robust range of the points widened to the detector's extent where
// its geometry is known (wild points at the frame's edge, counted in the
// title), coloured by charge on a log scale (by
// cluster where the flavour has no charge), the vertices marked, and the
// event's numbers, detector and flavour written above; of the space-point
// flavours, the one with charge is preferred. Drawn with cairo
// into a PNG, from what a DumpObserver kept while the documents were written.
#ifndef VEXILREADER_THUMBNAIL_H
#define VEXILREADER_THUMBNAIL_H

#include <streambuf>
#include <string>

#include "DumpObserver.h"

namespace vexil {

namespace thumbnail {
inline constexpr int kWidth = 720;
inline constexpr int kHeight = 260;
inline constexpr int kPanels = 3;
inline constexpr unsigned kBackground = 0xff141414; // ARGB, of the whole image and the plots

// The plotting area of a panel, inside its frame; points fall only there.
struct Rect {
   int x, y, width, height;
};
inline Rect Plot(int panel)
{
   constexpr int kTitle = 30, kLeft = 44, kRight = 6, kTop = 6, kBottom = 22;
   constexpr int kPanelWidth = kWidth / kPanels;
   return {panel * kPanelWidth + kLeft, kTitle + kTop, kPanelWidth - kLeft - kRight, kHeight - kTitle - kTop - kBottom};
}
} // namespace thumbnail

// Writes the PNG of the picture to out; false, with error, when cairo
// cannot draw it or out does not take every byte. A picture without points
// is drawn with empty panels.
bool DrawThumbnail(const EventPicture& picture, std::streambuf& out, std::string& error);

} // namespace vexil

#endif
