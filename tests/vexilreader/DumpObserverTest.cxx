// What the dumps tell a DumpObserver while they write: the counts of each
// document against the shared reference documents parsed and counted, the
// documents unchanged by it, the picture's choice of points, and the
// thumbnail drawn from them decoded again.
#include <cairo.h>

#include <cstdint>
#include <sstream>

#include "DocumentCounting.h"
#include "Documents.h"
#include "DumpObserver.h"
#include "Support.h"
#include "TestName.h"
#include "Thumbnail.h"

namespace vexiltest {
namespace {

const std::string kRootFiles = std::string(VEXIL_SHARED_DIR) + "/rootfiles/";
const std::string kChainFile = kRootFiles + "chain-event-root-5.34.root";
const std::string kChainDocuments = kRootFiles + "chain-event-root-5.34.documents/";

using nlohmann::json;

std::string ReferenceOf(const vexil::Document& document)
{
   const std::string name = document.name;
   if (vexil::IsSpacePoints(document)) return "spacepoints-" + name + ".json";
   const std::map<std::string, std::string> others = {{"vtx", "DumpVtx.json"},
                                                      {"op", "DumpOp.json"},
                                                      {"deadarea", "DumpDeadArea.json"},
                                                      {"mc", "DumpMC.json"}};
   return others.at(name);
}

// The counts as the records write them, for the comparison.
json AsJson(const vexil::DocumentCounts& counts)
{
   using Kind = vexil::DocumentCounts::Kind;
   switch (counts.kind) {
   case Kind::kSpacePoints:
      return {{"points", counts.points}, {"clusters", counts.clusters}, {"charge", counts.charge}};
   case Kind::kFlashes:
      return {{"flashes", counts.flashes}, {"pe", counts.pe}, {"matched_clusters", counts.matchedClusters}};
   case Kind::kVertices: return {{"vertices", counts.vertices}};
   case Kind::kDeadAreas: return {{"dead_areas", counts.deadAreas}};
   case Kind::kParticles: return {{"particles", counts.particles}};
   case Kind::kNone: break;
   }
   return nullptr;
}

class ObservedDocument : public ReaderTest, public testing::WithParamInterface<const vexil::Document*> {};

// Every document of the catalogue, aliases included, written under an
// observer that keeps the points too: the same bytes, and the counts of
// what the reference holds.
TEST_P(ObservedDocument, CountsWhatTheReferenceDocumentHoldsAndChangesNoByte)
{
   const vexil::Document& document = *GetParam();
   vexil::DumpObserver observer(true);
   const std::string text = Output(kChainFile, [&](VexilReader& r) { vexil::Write(document, r); });
   const std::string reference = ReadFile(kChainDocuments + ReferenceOf(document));
   ASSERT_EQ(text, reference);
   const std::string kind = vexil::IsSpacePoints(document) ? "spacepoints" : document.name;
   const json counted = documentcounting::CountsOf(kind, json::parse(reference));
   const json counts = AsJson(observer.Counts());
   ASSERT_TRUE(counts.is_object());
   EXPECT_EQ(counts.size(), counted.size()) << counts;
   for (const auto& [key, value] : counted.items()) {
      if (key == "pe") {
         EXPECT_NEAR(counts[key].get<double>(), value.get<double>(), documentcounting::PeTolerance(counted));
      } else {
         EXPECT_EQ(counts[key], value) << key;
      }
   }
   // Every tree of the chain file has charge, "deblob" included (it leaves nq alone, not q).
   if (kind == "spacepoints") {
      EXPECT_TRUE(observer.Counts().hasCharge);
   }
}

std::vector<const vexil::Document*> Catalogue()
{
   std::vector<const vexil::Document*> rows;
   for (const vexil::Document& document : vexil::kDocuments) rows.push_back(&document);
   return rows;
}

INSTANTIATE_TEST_SUITE_P(ChainEvent, ObservedDocument, testing::ValuesIn(Catalogue()),
                         [](const testing::TestParamInfo<const vexil::Document*>& info) {
                            return TestName(info.param->name);
                         });

class Observer : public ReaderTest {};

// Charge is told only where the tree has q; clusters are the distinct ids,
// however they alternate; the picture takes the accepted flavour with
// charge over one without, else the one with the most points, and a
// document not accepted leaves it as it was.
TEST_F(Observer, CountsChargeAndClustersAndKeepsTheRichestAcceptedPoints)
{
   {
      FixtureWriter file(Path("in.root"));
      WriteScalarTree(file, "T_rec",
                      {{"x", 'D', {1, 2, 3, 4, 5}},
                       {"y", 'D', {0, 0, 0, 0, 0}},
                       {"z", 'D', {5, 4, 3, 2, 1}},
                       {"cluster_id", 'I', {3, -2, 2000000, 3, 7}}});
      WriteScalarTree(file, "T_true",
                      {{"x", 'D', {1, 2}}, {"y", 'D', {1, 2}}, {"z", 'D', {1, 2}}, {"q", 'D', {2.5, -4}}});
      WriteScalarTree(file, "T_cluster",
                      {{"x", 'D', {9, 9, 9, 9, 9, 9}}, {"y", 'D', {9, 9, 9, 9, 9, 9}}, {"z", 'D', {9, 9, 9, 9, 9, 9}}});
   }
   std::unique_ptr<VexilReader> reader = Open(Path("in.root"));
   vexil::DumpObserver observer(true);
   reader->DumpSpacePoints("rec_simple");
   EXPECT_EQ(observer.Counts().points, 5);
   EXPECT_EQ(observer.Counts().clusters, 4); // small, negative and large ids alike
   EXPECT_FALSE(observer.Counts().hasCharge);
   observer.Accept();
   reader->DumpSpacePoints("truth");
   // q as written: 2.5 rounds to 2 (ties to even), a negative charge is written as 1.
   EXPECT_TRUE(observer.Counts().hasCharge);
   EXPECT_EQ(observer.Counts().charge, 3);
   EXPECT_EQ(observer.Counts().clusters, 1); // the default id of every point
   EXPECT_EQ(observer.Picture().points.flavour, "rec_simple");
   ASSERT_EQ(observer.Picture().points.Size(), 5u);
   EXPECT_EQ(observer.Picture().points.cluster, (std::vector<int>{3, -2, 2000000, 3, 7}));
   EXPECT_EQ(observer.Picture().points.z[1], 4.0f);
   observer.Accept();
   EXPECT_EQ(observer.Picture().points.flavour, "truth"); // fewer points, but with charge
   reader->DumpSpacePoints("rec_simple");                 // more points, no charge: not kept
   observer.Accept();
   EXPECT_EQ(observer.Picture().points.flavour, "truth");
   reader->DumpSpacePoints("cluster"); // more points, but not accepted
   reader->DumpVtx();
   observer.Accept();
   EXPECT_EQ(observer.Picture().points.flavour, "truth");
   EXPECT_TRUE(observer.Picture().hasRunInfo);

   // Without an observer the dumps write as ever; one that keeps no points keeps none.
   vexil::DumpObserver counting(false);
   reader->DumpSpacePoints("cluster");
   counting.Accept();
   EXPECT_EQ(counting.Counts().points, 6);
   EXPECT_EQ(counting.Picture().points.Size(), 0u);
}

// The thumbnail decoded again (cairo's PNG reader, libpng).
struct Decoded {
   int width = 0, height = 0, stride = 0;
   std::vector<unsigned char> pixels;
   std::uint32_t At(int x, int y) const
   {
      std::uint32_t pixel;
      std::memcpy(&pixel, pixels.data() + static_cast<std::size_t>(y) * stride + 4 * x, 4);
      return pixel | 0xff000000; // an opaque image; the reader may give RGB24
   }
   // Pixels inside the plot of a panel that are not the background.
   int Painted(int panel) const
   {
      const vexil::thumbnail::Rect plot = vexil::thumbnail::Plot(panel);
      int painted = 0;
      for (int y = plot.y; y < plot.y + plot.height; ++y)
         for (int x = plot.x; x < plot.x + plot.width; ++x) painted += At(x, y) != vexil::thumbnail::kBackground;
      return painted;
   }
};

Decoded Decode(const std::string& png)
{
   struct Source {
      const std::string& bytes;
      std::size_t at = 0;
   } source{png};
   const auto read = [](void* closure, unsigned char* data, unsigned int length) {
      auto* from = static_cast<Source*>(closure);
      if (from->bytes.size() - from->at < length) return CAIRO_STATUS_READ_ERROR;
      std::memcpy(data, from->bytes.data() + from->at, length);
      from->at += length;
      return CAIRO_STATUS_SUCCESS;
   };
   cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &source);
   Decoded decoded;
   if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      decoded.width = cairo_image_surface_get_width(surface);
      decoded.height = cairo_image_surface_get_height(surface);
      decoded.stride = cairo_image_surface_get_stride(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      decoded.pixels.assign(data, data + static_cast<std::size_t>(decoded.stride) * decoded.height);
   }
   cairo_surface_destroy(surface);
   return decoded;
}

class Thumbnail : public ReaderTest {};

TEST_F(Thumbnail, OfTheChainEventShowsItsPointsInEachPanelAndAnEmptyPictureNone)
{
   vexil::DumpObserver observer(true);
   Output(kChainFile, [&](VexilReader& r) {
      for (const vexil::Document& document : vexil::kDocuments) {
         vexil::Write(document, r);
         observer.Accept();
      }
   });
   ASSERT_EQ(observer.Picture().points.Size(), 50u);
   EXPECT_EQ(observer.Picture().vertices.size(), 6u);
   EXPECT_EQ(observer.Picture().runNo, 12345);
   std::string error;
   const auto draw = [&error](const vexil::EventPicture& picture) {
      std::stringbuf png;
      EXPECT_TRUE(vexil::DrawThumbnail(picture, png, error)) << error;
      return Decode(png.str());
   };
   // The points alone paint every panel; the vertices' marks paint more.
   vexil::EventPicture pointsAlone = observer.Picture();
   pointsAlone.vertices.clear();
   const Decoded points = draw(pointsAlone);
   const Decoded drawn = draw(observer.Picture());
   ASSERT_EQ(drawn.width, vexil::thumbnail::kWidth);
   ASSERT_EQ(drawn.height, vexil::thumbnail::kHeight);
   // Its values up to 1e15 squeeze nothing: the points lie apart, five dots at the least in each panel.
   for (int panel = 0; panel < vexil::thumbnail::kPanels; ++panel) {
      EXPECT_GT(points.Painted(panel), 5 * 9) << "panel " << panel;
      EXPECT_GT(drawn.Painted(panel), points.Painted(panel)) << "panel " << panel;
   }

   std::stringbuf emptyPng;
   ASSERT_TRUE(vexil::DrawThumbnail(vexil::EventPicture(), emptyPng, error)) << error;
   const Decoded empty = Decode(emptyPng.str());
   ASSERT_EQ(empty.width, vexil::thumbnail::kWidth);
   for (int panel = 0; panel < vexil::thumbnail::kPanels; ++panel)
      EXPECT_EQ(empty.Painted(panel), 0) << "panel " << panel;
}

// Wild values do not hide the event: the axes span a robust range of the
// points (within the detector's frame where it is known), the wild ones
// drawn at the frame's edge, so each panel shows the event's points spread.
TEST_F(Thumbnail, WildPointsLeaveTheEventVisibleInEveryPanel)
{
   // 1,000 points on a 10 x 10 x 10 grid of 20 cm steps, inside uboone and out of any frame.
   std::vector<double> x, y, z, q;
   for (int i = 0; i < 1000; ++i) {
      x.push_back(20.0 + 20 * (i % 10));
      y.push_back(-100.0 + 20 * (i / 10 % 10));
      z.push_back(100.0 + 20 * (i / 100));
      q.push_back(10 + i);
   }
   struct Wild {
      const char* name;
      std::vector<double> values;
   };
   const std::vector<Wild> cases = {
      {"±1e308", {1e308, -1e308, 1e308, -1e308, 1e308, -1e308, 1e308, -1e308}},
      {"±3e38, the largest floats", {3e38, -3e38, 3e38, -3e38, 3e38, -3e38}},
      {"one point at 1e15", {1e15}},
      {"a few at ±1e6", {1e6, -1e6, 5e5, -7e5}},
   };
   for (const int detector : {0, 99}) // uboone, and a geometry whose frame is not known
      for (const Wild& wild : cases) {
         std::vector<double> wx = x, wy = y, wz = z, wq = q;
         for (const double value : wild.values) {
            wx.push_back(value);
            wy.push_back(-value);
            wz.push_back(value);
            wq.push_back(5);
         }
         const std::string file = Path(std::string("wild-") + std::to_string(detector) + "-" +
                                       std::to_string(&wild - cases.data()) + ".root");
         {
            FixtureWriter writer(file);
            WriteScalarTree(writer, "T_rec_charge", {{"x", 'D', wx}, {"y", 'D', wy}, {"z", 'D', wz}, {"q", 'D', wq}});
            WriteScalarTree(writer, "Trun",
                            {{"runNo", 'I', {1}},
                             {"subRunNo", 'I', {2}},
                             {"eventNo", 'I', {3}},
                             {"detector", 'I', {static_cast<double>(detector)}}});
         }
         vexil::DumpObserver observer(true);
         Open(file)->DumpSpacePoints("rec_charge_blob");
         observer.Accept();
         std::stringbuf png;
         std::string error;
         ASSERT_TRUE(vexil::DrawThumbnail(observer.Picture(), png, error)) << error;
         const Decoded drawn = Decode(png.str());
         ASSERT_EQ(drawn.width, vexil::thumbnail::kWidth) << wild.name;
         // Each panel holds the grid's 100 distinct places at the least, not a few pixels.
         for (int panel = 0; panel < vexil::thumbnail::kPanels; ++panel)
            EXPECT_GT(drawn.Painted(panel), 100) << wild.name << ", detector " << detector << ", panel " << panel;
      }
}

// A sink that takes no byte: the thumbnail is not reported as drawn.
TEST_F(Thumbnail, ASinkThatRefusesItsBytesIsAnError)
{
   struct Refusing : std::streambuf {
      std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
      int_type overflow(int_type) override { return traits_type::eof(); }
   } refusing;
   vexil::EventPicture picture;
   picture.points.x = picture.points.y = picture.points.z = {1, 2, 3};
   std::string error;
   EXPECT_FALSE(vexil::DrawThumbnail(picture, refusing, error));
   EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace vexiltest
