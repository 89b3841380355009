#include "Thumbnail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <zlib.h>

#include "Geometry.h"

namespace vexil {

namespace {

using thumbnail::Rect;
using vexil::DetectorExtent;
using vexil::FindDetectorExtent;

// The range of one coordinate that a panel's axis spans; a single value
// gets a unit either side, so that it lands in the middle.
struct Extent {
   float low = std::numeric_limits<float>::infinity();
   float high = -std::numeric_limits<float>::infinity();
   bool Holds(float value) const { return value >= low && value <= high; }
};

// Of one coordinate, robust against a few wild values: the quartiles'
// fences, three spans out, within the finite values' extent, from a strided
// sample of at most 65536 values (sorting all of millions would cost more
// than the drawing); widened to the detector's extent where it is known.
Extent RobustExtentOf(const std::vector<float>& values, const float* detectorLow, const float* detectorHigh)
{
   constexpr std::size_t kSample = 65536;
   const std::size_t step = std::max<std::size_t>(1, values.size() / kSample);
   std::vector<float> sample;
   sample.reserve(std::min(values.size(), kSample + 1));
   for (std::size_t i = 0; i < values.size(); i += step)
      if (std::isfinite(values[i])) sample.push_back(values[i]);
   Extent extent;
   if (!sample.empty()) {
      const auto at = [&sample](double fraction) {
         auto nth = sample.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(sample.size() - 1));
         std::nth_element(sample.begin(), nth, sample.end());
         return static_cast<double>(*nth);
      };
      const double q1 = at(0.25), q3 = at(0.75), lowest = at(0), highest = at(1);
      extent.low = static_cast<float>(std::max(lowest, q1 - 3 * (q3 - q1)));
      extent.high = static_cast<float>(std::min(highest, q3 + 3 * (q3 - q1)));
   }
   if (detectorLow) {
      extent.low = std::min(extent.low, *detectorLow);
      extent.high = std::max(extent.high, *detectorHigh);
   }
   if (!(extent.low <= extent.high)) return {0, 1};
   if (extent.low == extent.high) return {extent.low - 1, extent.high + 1};
   return extent;
}

// Maps a coordinate onto pixels [0, pixels), one outside the range onto
// the nearest edge; double, as a span of floats may overflow a float.
struct Axis {
   double low, scale, last;
   Axis(const Extent& extent, int pixels)
      : low(extent.low), scale((pixels - 1) / (static_cast<double>(extent.high) - extent.low)), last(pixels - 1)
   {
   }
   int operator()(float value) const { return static_cast<int>(std::clamp((value - low) * scale + 0.5, 0.0, last)); }
};

// Blue to red through cyan, green and yellow, for charge; its low end
// still shows on the dark background.
std::uint32_t RampColour(double t)
{
   static const std::array<std::array<double, 3>, 5> kStops = {
      {{0.25, 0.45, 0.95}, {0.20, 0.80, 0.85}, {0.45, 0.85, 0.35}, {0.98, 0.85, 0.20}, {0.95, 0.30, 0.20}}};
   t = std::clamp(t, 0.0, 1.0) * (kStops.size() - 1);
   const std::size_t i = std::min(static_cast<std::size_t>(t), kStops.size() - 2);
   const double f = t - static_cast<double>(i);
   std::uint32_t colour = 0xff000000;
   for (int c = 0; c < 3; ++c) {
      const double value = kStops[i][c] + (kStops[i + 1][c] - kStops[i][c]) * f;
      colour |= static_cast<std::uint32_t>(value * 255 + 0.5) << (16 - 8 * c);
   }
   return colour;
}

// Distinct colours for neighbouring cluster ids.
std::uint32_t ClusterColour(int id)
{
   static const std::uint32_t kPalette[] = {0xffe6194b, 0xff3cb44b, 0xffffe119, 0xff4363d8, 0xfff58231, 0xff911eb4,
                                            0xff46f0f0, 0xfff032e6, 0xffbcf60c, 0xfffabebe, 0xff008080, 0xffe6beff};
   const std::uint32_t hash = static_cast<std::uint32_t>(id) * 2654435761u;
   return kPalette[(hash >> 16) % (sizeof kPalette / sizeof kPalette[0])];
}

// log2 of a finite float above 1, within 0.09: its exponent, and its
// mantissa taken as linear. A colour level needs no more, and millions of
// exact logarithms would take a good part of the thumbnail's time.
float ApproximateLog2(float value)
{
   std::uint32_t bits;
   std::memcpy(&bits, &value, sizeof bits);
   return static_cast<float>(bits) * (1.0f / (1 << 23)) - 127.0f;
}

// The largest finite charge of the points, at least 1; 1 when they have none.
float MostCharge(const EventPoints& points)
{
   float most = 1;
   if (points.hasCharge && points.q.size() >= points.Size())
      for (const float q : points.q)
         if (std::isfinite(q)) most = std::max(most, q);
   return most;
}

// Whether the points are coloured by charge: some charge above 1 (a charge
// is never below 1 on the display); else by cluster.
bool ByCharge(const EventPoints& points) { return MostCharge(points) > 1; }

// Each point's colour: the logarithm of its charge (below 1 taken as 1) over the
// event's range, or its cluster's.
std::vector<std::uint32_t> PointColours(const EventPoints& points)
{
   const std::size_t n = points.Size();
   std::vector<std::uint32_t> colours(n);
   const float most = MostCharge(points);
   if (most <= 1) {
      for (std::size_t i = 0; i < n; ++i) colours[i] = ClusterColour(i < points.cluster.size() ? points.cluster[i] : 0);
      return colours;
   }
   constexpr int kLevels = 256;
   std::array<std::uint32_t, kLevels> ramp;
   for (int level = 0; level < kLevels; ++level) ramp[level] = RampColour(level / double(kLevels - 1));
   const float perOctave = (kLevels - 1) / ApproximateLog2(most);
   for (std::size_t i = 0; i < n; ++i) {
      const float q = points.q[i];
      const float level = std::isfinite(q) && q > 1 ? ApproximateLog2(q) * perOctave : 0;
      colours[i] = ramp[static_cast<std::size_t>(std::clamp(level, 0.0f, float(kLevels - 1)))];
   }
   return colours;
}

// Of the points' x, y and z, and how many points lie outside them.
struct Extents {
   Extent x, y, z;
   std::size_t outside = 0;
   Extents(const EventPoints& points, const DetectorExtent* detector)
      : x(RobustExtentOf(points.x, detector ? &detector->low[0] : nullptr, detector ? &detector->high[0] : nullptr)),
        y(RobustExtentOf(points.y, detector ? &detector->low[1] : nullptr, detector ? &detector->high[1] : nullptr)),
        z(RobustExtentOf(points.z, detector ? &detector->low[2] : nullptr, detector ? &detector->high[2] : nullptr))
   {
      const std::size_t n = std::min({points.Size(), points.x.size(), points.y.size(), points.z.size()});
      for (std::size_t i = 0; i < n; ++i)
         outside += !(x.Holds(points.x[i]) && y.Holds(points.y[i]) && z.Holds(points.z[i]));
   }
   const Extent& Of(char axis) const { return axis == 'x' ? x : axis == 'y' ? y : z; }
};

struct Panel {
   const char* name;
   const std::vector<float> EventPoints::*across;
   const std::vector<float> EventPoints::*up;
   char acrossName, upName;
};
constexpr Panel kPanels[thumbnail::kPanels] = {{"side", &EventPoints::z, &EventPoints::y, 'z', 'y'},
                                               {"top", &EventPoints::z, &EventPoints::x, 'z', 'x'},
                                               {"end", &EventPoints::x, &EventPoints::y, 'x', 'y'}};

float VertexCoordinate(const EventVertex& vertex, char axis)
{
   return axis == 'x' ? vertex.x : axis == 'y' ? vertex.y : vertex.z;
}

std::string Number(float value)
{
   char text[32];
   std::snprintf(text, sizeof text, "%.3g", static_cast<double>(value));
   return text;
}

void Text(cairo_t* cr, double x, double y, const std::string& text, bool rightAligned = false)
{
   if (rightAligned) {
      cairo_text_extents_t extents;
      cairo_text_extents(cr, text.c_str(), &extents);
      x -= extents.x_advance;
   }
   cairo_move_to(cr, x, y);
   cairo_show_text(cr, text.c_str());
}

// Every point of one panel straight into the image: a cairo path per point
// would take seconds for millions of points.
void DrawPoints(const EventPoints& points, const Extents& extents, const Panel& panel,
                const std::vector<std::uint32_t>& colours, unsigned char* data, int stride)
{
   const Rect plot = thumbnail::Plot(static_cast<int>(&panel - kPanels));
   const std::vector<float>& across = points.*panel.across;
   const std::vector<float>& up = points.*panel.up;
   const Axis toX(extents.Of(panel.acrossName), plot.width);
   const Axis toY(extents.Of(panel.upName), plot.height);
   const std::size_t n = std::min({points.Size(), across.size(), up.size()});
   const int size = n < 2000 ? 3 : n < 50000 ? 2 : 1; // few points stay visible
   for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(across[i]) || !std::isfinite(up[i])) continue;
      const int px = plot.x + std::min(toX(across[i]), plot.width - size);
      const int py = plot.y + plot.height - size - std::min(toY(up[i]), plot.height - size);
      // toX and toY keep every point on the plot, a wild one at its edge.
      for (int dy = 0; dy < size; ++dy) {
         auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(py + dy) * stride);
         for (int dx = 0; dx < size; ++dx) row[px + dx] = colours[i];
      }
   }
}

void DrawPanelFrame(cairo_t* cr, const EventPicture& picture, const Extents& extents, const Panel& panel)
{
   const Rect plot = thumbnail::Plot(static_cast<int>(&panel - kPanels));
   cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
   cairo_set_line_width(cr, 1);
   cairo_rectangle(cr, plot.x - 1.5, plot.y - 1.5, plot.width + 3, plot.height + 3);
   cairo_stroke(cr);

   const Extent& across = extents.Of(panel.acrossName);
   const Extent& up = extents.Of(panel.upName);
   cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
   cairo_set_font_size(cr, 12);
   const double below = plot.y + plot.height + 15;
   Text(cr, plot.x, below, Number(across.low));
   Text(cr, plot.x + plot.width, below, Number(across.high), true);
   Text(cr, plot.x - 4, plot.y + plot.height, Number(up.low), true);
   Text(cr, plot.x - 4, plot.y + 11, Number(up.high), true);
   const std::string label = std::string(panel.name) + " " + panel.acrossName + "\u2192 " + panel.upName + "\u2191";
   cairo_text_extents_t labelSize;
   cairo_text_extents(cr, label.c_str(), &labelSize);
   Text(cr, plot.x + (plot.width - labelSize.x_advance) / 2, below, label);

   // Vertices: a white ring with a red centre, where they fall inside the frame.
   const Axis toX(across, plot.width);
   const Axis toY(up, plot.height);
   for (const EventVertex& vertex : picture.vertices) {
      const float a = VertexCoordinate(vertex, panel.acrossName);
      const float u = VertexCoordinate(vertex, panel.upName);
      if (!std::isfinite(a) || !std::isfinite(u) || a < across.low || a > across.high || u < up.low || u > up.high)
         continue;
      const double cx = plot.x + toX(a) + 0.5;
      const double cy = plot.y + plot.height - 1 - toY(u) + 0.5;
      cairo_new_sub_path(cr);
      cairo_arc(cr, cx, cy, 5, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
      cairo_arc(cr, cx, cy, 2, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
      cairo_fill(cr);
   }
}

// Short, so that it stays readable on a gallery's card at half the size.
std::string Title(const EventPicture& picture, std::size_t outside)
{
   std::string title = picture.hasRunInfo ? std::to_string(picture.runNo) + "/" + std::to_string(picture.subRunNo) +
                                               "/" + std::to_string(picture.eventNo) + " " + picture.detector
                                          : std::string("no run numbers");
   if (picture.points.Size() > 0)
      title += " \u00b7 " + picture.points.flavour + " " + std::to_string(picture.points.Size()) +
               (ByCharge(picture.points) ? " pts, log charge" : " pts, by cluster");
   if (outside > 0) title += " \u00b7 " + std::to_string(outside) + " at the edge";
   return title;
}

// The file of DejaVu Sans that Debian's fonts-dejavu-core installs.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// DejaVu Sans read by FreeType from its file, or nullptr when it cannot be:
// found through fontconfig instead, its set-up (reading every file of its
// configuration) would cost each conversion of a small event more than
// drawing its thumbnail. The face goes with the cairo face that holds it.
cairo_font_face_t* FontFromFile()
{
   static std::mutex mutex; // FreeType's library is not for two threads at once
   static FT_Library library = nullptr;
   static bool started = false;
   std::lock_guard<std::mutex> lock(mutex);
   if (!started) {
      started = true;
      if (FT_Init_FreeType(&library) != 0) library = nullptr;
   }
   FT_Face face = nullptr;
   if (!library || FT_New_Face(library, kFontFile, 0, &face) != 0) return nullptr;
   cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, 0);
   static const cairo_user_data_key_t kFaceKey = {};
   if (cairo_font_face_set_user_data(font, &kFaceKey, face, [](void* held) {
          std::lock_guard<std::mutex> done(mutex);
          FT_Done_Face(static_cast<FT_Face>(held));
       }) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(font);
      FT_Done_Face(face);
      return nullptr;
   }
   return font;
}

void TakePngBytes(png_structp png, png_bytep data, png_size_t length)
{
   auto* out = static_cast<std::streambuf*>(png_get_io_ptr(png));
   const auto size = static_cast<std::streamsize>(length);
   if (out->sputn(reinterpret_cast<const char*>(data), size) != size)
      png_error(png, "the file did not take the image's bytes");
}

void NoFlush(png_structp) {}

void KeepPngError(png_structp png, png_const_charp message)
{
   *static_cast<std::string*>(png_get_error_ptr(png)) = message;
   png_longjmp(png, 1);
}

// The opaque image as an RGB PNG through libpng, compressed at zlib's
// fastest level without row filters: a thumbnail of millions of points is
// noise to a compressor, which at cairo's own level takes several times as
// long as the drawing.
bool WritePng(const unsigned char* data, int stride, std::streambuf& out, std::string& error)
{
   std::vector<png_byte> row(static_cast<std::size_t>(thumbnail::kWidth) * 3);
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, KeepPngError, nullptr);
   png_infop info = png ? png_create_info_struct(png) : nullptr;
   if (!info) {
      png_destroy_write_struct(&png, nullptr);
      error = "libpng cannot start an image";
      return false;
   }
   if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return false;
   }
   png_set_write_fn(png, &out, TakePngBytes, NoFlush);
   png_set_IHDR(png, info, thumbnail::kWidth, thumbnail::kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_set_compression_level(png, 1);
   png_set_compression_strategy(png, Z_RLE);
   png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
   png_write_info(png, info);
   for (int y = 0; y < thumbnail::kHeight; ++y) {
      const auto* pixels = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < thumbnail::kWidth; ++x) {
         row[3 * x] = static_cast<png_byte>(pixels[x] >> 16);
         row[3 * x + 1] = static_cast<png_byte>(pixels[x] >> 8);
         row[3 * x + 2] = static_cast<png_byte>(pixels[x]);
      }
      png_write_row(png, row.data());
   }
   png_write_end(png, info);
   png_destroy_write_struct(&png, &info);
   return true;
}

} // namespace

bool DrawThumbnail(const EventPicture& picture, std::streambuf& out, std::string& error)
{
   std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>
      surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, thumbnail::kWidth, thumbnail::kHeight),
              cairo_surface_destroy);
   if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
      error = cairo_status_to_string(cairo_surface_status(surface.get()));
      return false;
   }
   std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
   cairo_t* cr = context.get();
   const unsigned background = thumbnail::kBackground;
   cairo_set_source_rgb(cr, ((background >> 16) & 0xff) / 255.0, ((background >> 8) & 0xff) / 255.0,
                        (background & 0xff) / 255.0);
   cairo_paint(cr);
   cairo_surface_flush(surface.get());

   const EventPoints& points = picture.points;
   const Extents extents(points, FindDetectorExtent(picture.detector.c_str()));
   unsigned char* data = cairo_image_surface_get_data(surface.get());
   const int stride = cairo_image_surface_get_stride(surface.get());
   if (points.Size() > 0) {
      const std::vector<std::uint32_t> colours = PointColours(points);
      for (const Panel& panel : kPanels) DrawPoints(points, extents, panel, colours, data, stride);
      cairo_surface_mark_dirty(surface.get());
   }
   if (cairo_font_face_t* font = FontFromFile()) {
      cairo_set_font_face(cr, font);
      cairo_font_face_destroy(font); // the context holds it now
   } else {
      cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
   }
   for (const Panel& panel : kPanels) DrawPanelFrame(cr, picture, extents, panel);
   cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
   // As large as fits the width: a card shows the picture at about half its size.
   const std::string title = Title(picture, extents.outside);
   constexpr double kTitleSize = 19, kTitleWidth = thumbnail::kWidth - 12;
   cairo_set_font_size(cr, kTitleSize);
   cairo_text_extents_t titleSize;
   cairo_text_extents(cr, title.c_str(), &titleSize);
   if (titleSize.x_advance > kTitleWidth) cairo_set_font_size(cr, kTitleSize * kTitleWidth / titleSize.x_advance);
   Text(cr, 6, 22, title);

   if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      error = cairo_status_to_string(cairo_status(cr));
      return false;
   }
   cairo_surface_flush(surface.get());
   return WritePng(data, stride, out, error);
}

} // namespace vexil
