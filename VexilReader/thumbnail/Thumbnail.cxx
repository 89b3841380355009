#include "Thumbnail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include <cairo.h>

namespace vexil {

namespace {

using thumbnail::Rect;

// Of one coordinate, over its finite values; a single value gets a unit
// either side, so that it lands in the middle.
struct Extent {
   float low = std::numeric_limits<float>::infinity();
   float high = -std::numeric_limits<float>::infinity();
};

Extent ExtentOf(const std::vector<float>& values)
{
   Extent extent;
   for (const float value : values)
      if (std::isfinite(value)) {
         extent.low = std::min(extent.low, value);
         extent.high = std::max(extent.high, value);
      }
   if (!(extent.low <= extent.high)) return {0, 1};
   if (extent.low == extent.high) return {extent.low - 1, extent.high + 1};
   return extent;
}

// Maps a coordinate onto pixels [0, pixels); double, as a span of floats may overflow a float.
struct Axis {
   double low, scale;
   Axis(const Extent& extent, int pixels)
      : low(extent.low), scale((pixels - 1) / (static_cast<double>(extent.high) - extent.low))
   {
   }
   int operator()(float value) const { return static_cast<int>((value - low) * scale + 0.5); }
};

// A perceptually ordered ramp, dark blue to yellow, for charge.
std::uint32_t RampColour(double t)
{
   static const std::array<std::array<double, 3>, 5> kStops = {
      {{0.27, 0.00, 0.33}, {0.23, 0.32, 0.55}, {0.13, 0.57, 0.55}, {0.37, 0.79, 0.38}, {0.99, 0.91, 0.14}}};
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

// Each point's colour: log10 of its charge (below 1 taken as 1) over the
// event's range, or its cluster's.
std::vector<std::uint32_t> PointColours(const EventPoints& points)
{
   const std::size_t n = points.Size();
   std::vector<std::uint32_t> colours(n);
   if (!points.hasCharge || points.q.size() < n) {
      for (std::size_t i = 0; i < n; ++i) colours[i] = ClusterColour(i < points.cluster.size() ? points.cluster[i] : 0);
      return colours;
   }
   constexpr int kLevels = 256;
   std::array<std::uint32_t, kLevels> ramp;
   for (int level = 0; level < kLevels; ++level) ramp[level] = RampColour(level / double(kLevels - 1));
   float most = 1;
   for (std::size_t i = 0; i < n; ++i)
      if (std::isfinite(points.q[i])) most = std::max(most, points.q[i]);
   const float perDecade = most > 1 ? (kLevels - 1) / std::log10(most) : 0;
   for (std::size_t i = 0; i < n; ++i) {
      const float q = points.q[i];
      const float level = std::isfinite(q) && q > 1 ? std::log10(q) * perDecade : 0;
      colours[i] = ramp[static_cast<std::size_t>(std::clamp(level, 0.0f, float(kLevels - 1)))];
   }
   return colours;
}

struct Panel {
   const char* name;
   const std::vector<float> EventPoints::*across;
   const std::vector<float> EventPoints::*up;
   char acrossName, upName;
};
constexpr Panel kPanels[thumbnail::kPanels] = {{"side", &EventPoints::z, &EventPoints::y, 'z', 'y'},
                                                {"top", &EventPoints::z, &EventPoints::x, 'z', 'x'},
                                                {"end", &EventPoints::x, &EventPoints::y, 'x', 'y'}};

float VertexCoordinate(const EventVertex& vertex, char axis) { return axis == 'x' ? vertex.x : axis == 'y' ? vertex.y : vertex.z; }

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
void DrawPoints(const EventPoints& points, const Panel& panel, const std::vector<std::uint32_t>& colours,
                unsigned char* data, int stride)
{
   const Rect plot = thumbnail::Plot(static_cast<int>(&panel - kPanels));
   const std::vector<float>& across = points.*panel.across;
   const std::vector<float>& up = points.*panel.up;
   const Axis toX(ExtentOf(across), plot.width);
   const Axis toY(ExtentOf(up), plot.height);
   const std::size_t n = std::min({points.Size(), across.size(), up.size()});
   const int size = n < 2000 ? 3 : n < 50000 ? 2 : 1; // few points stay visible
   for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(across[i]) || !std::isfinite(up[i])) continue;
      const int px = plot.x + std::min(toX(across[i]), plot.width - size);
      const int py = plot.y + plot.height - size - std::min(toY(up[i]), plot.height - size);
      for (int dy = 0; dy < size; ++dy) {
         auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(py + dy) * stride);
         for (int dx = 0; dx < size; ++dx) row[px + dx] = colours[i];
      }
   }
}

void DrawPanelFrame(cairo_t* cr, const EventPicture& picture, const Panel& panel)
{
   const Rect plot = thumbnail::Plot(static_cast<int>(&panel - kPanels));
   const EventPoints& points = picture.points;
   cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
   cairo_set_line_width(cr, 1);
   cairo_rectangle(cr, plot.x - 1.5, plot.y - 1.5, plot.width + 3, plot.height + 3);
   cairo_stroke(cr);

   const Extent across = ExtentOf(points.*panel.across);
   const Extent up = ExtentOf(points.*panel.up);
   cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
   cairo_set_font_size(cr, 10);
   const double below = plot.y + plot.height + 14;
   Text(cr, plot.x, below, Number(across.low));
   Text(cr, plot.x + plot.width, below, Number(across.high), true);
   Text(cr, plot.x - 4, plot.y + plot.height, Number(up.low), true);
   Text(cr, plot.x - 4, plot.y + 9, Number(up.high), true);
   const std::string label = std::string(panel.name) + ": " + panel.acrossName + " \u2192, " + panel.upName + " \u2191";
   cairo_text_extents_t extents;
   cairo_text_extents(cr, label.c_str(), &extents);
   Text(cr, plot.x + (plot.width - extents.x_advance) / 2, below, label);

   // Vertices: a white ring with a red centre, where they fall inside the points' extent.
   const Axis toX(across, plot.width);
   const Axis toY(up, plot.height);
   for (const EventVertex& vertex : picture.vertices) {
      const float a = VertexCoordinate(vertex, panel.acrossName);
      const float u = VertexCoordinate(vertex, panel.upName);
      if (!std::isfinite(a) || !std::isfinite(u) || a < across.low || a > across.high || u < up.low || u > up.high) continue;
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

std::string Title(const EventPicture& picture)
{
   std::string title = picture.hasRunInfo ? "run " + std::to_string(picture.runNo) + " \u00b7 subrun " +
                                               std::to_string(picture.subRunNo) + " \u00b7 event " +
                                               std::to_string(picture.eventNo) + " \u00b7 " + picture.detector
                                          : std::string("no run numbers");
   if (picture.points.Size() > 0)
      title += " \u00b7 " + picture.points.flavour + ", " + std::to_string(picture.points.Size()) + " points" +
               (picture.points.hasCharge ? ", charge (log)" : ", by cluster");
   return title;
}

struct PngSink {
   std::streambuf* out;
   bool failed = false;
};

cairo_status_t WritePng(void* closure, const unsigned char* data, unsigned int length)
{
   auto* sink = static_cast<PngSink*>(closure);
   const auto size = static_cast<std::streamsize>(length);
   if (sink->out->sputn(reinterpret_cast<const char*>(data), size) != size) {
      sink->failed = true;
      return CAIRO_STATUS_WRITE_ERROR;
   }
   return CAIRO_STATUS_SUCCESS;
}

} // namespace

bool DrawThumbnail(const EventPicture& picture, std::streambuf& out, std::string& error)
{
   std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, thumbnail::kWidth, thumbnail::kHeight), cairo_surface_destroy);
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
   if (points.Size() > 0) {
      const std::vector<std::uint32_t> colours = PointColours(points);
      unsigned char* data = cairo_image_surface_get_data(surface.get());
      const int stride = cairo_image_surface_get_stride(surface.get());
      for (const Panel& panel : kPanels) DrawPoints(points, panel, colours, data, stride);
      cairo_surface_mark_dirty(surface.get());
   }
   cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
   for (const Panel& panel : kPanels) DrawPanelFrame(cr, picture, panel);
   cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
   cairo_set_font_size(cr, 14);
   Text(cr, 10, 19, Title(picture));

   if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      error = cairo_status_to_string(cairo_status(cr));
      return false;
   }
   PngSink sink{&out};
   const cairo_status_t written = cairo_surface_write_to_png_stream(surface.get(), WritePng, &sink);
   if (written != CAIRO_STATUS_SUCCESS || sink.failed) {
      error = sink.failed ? "the file did not take the image's bytes" : cairo_status_to_string(written);
      return false;
   }
   return true;
}

} // namespace vexil
