// DumpDeadArea: polygons in the (y, z) plane, one line each.
#include <limits>

#include "MessageCollector.h"
#include "Support.h"

namespace vexiltest {
namespace {

using Polygon = std::vector<std::pair<double, double> >;

// T_bad with counted arrays bad_y[bad_npoints]/D, bad_z[bad_npoints]/D.
void WriteCountedPolygons(FixtureWriter& file, const std::vector<Polygon>& polygons)
{
   TTree* tree = file.Tree(chain::dead::kTree);
   int points = 0;
   // Sized once so that the addresses given to the branches stay good. A polygon of more than 64
   // points makes at() throw instead of writing past the end.
   std::vector<double> y(64), z(64);
   // The count goes in first because the two arrays name it as their dimension and look it up in
   // the tree.
   chain::AddBranch(tree, chain::dead::bad_npoints, &points);
   chain::AddBranch(tree, chain::dead::bad_y, y.data());
   chain::AddBranch(tree, chain::dead::bad_z, z.data());
   for (const Polygon& polygon : polygons) {
      points = static_cast<int>(polygon.size());
      for (std::size_t j = 0; j < polygon.size(); ++j) {
         y.at(j) = polygon[j].first;
         z.at(j) = polygon[j].second;
      }
      // Only the first points elements are stored, so leftovers of a longer polygon do no harm.
      // The buffers are locals, so all filling has to happen in this function.
      tree->Fill();
   }
}

// The negation is done on an int, so the first point is 0 and not -0. SquareText relies on this
// when it leaves the sign off for j = 0.
Polygon Square(int points)
{
   Polygon polygon;
   for (int j = 0; j < points; ++j) polygon.emplace_back(j, -j);
   return polygon;
}

// SquareText(2) gives [[0.0, 0.0],[1.0, -1.0]], the form expected of the dump for Square(2).
std::string SquareText(int points)
{
   std::string text;
   for (int j = 0; j < points; ++j)
      text += std::string(j ? "," : "") + "[" + std::to_string(j) + ".0, " + (j ? "-" : "") + std::to_string(j) + ".0]";
   return "[" + text + "]";
}

class DeadArea : public ReaderTest {};

TEST_F(DeadArea, PolygonsOnePerLine)
{
   // JSON has no NaN, so the dump must write null. The cases also fix the rounding to one decimal:
   // 10.26 becomes 10.3, and -0.04 becomes -0.0 with its sign kept.
   const double nan = std::numeric_limits<double>::quiet_NaN();
   const struct {
      const char* what;
      bool hasTree;
      std::vector<Polygon> polygons;
      std::string document;
   } cases[] = {
      {"worked case", true, {{{10, 20}, {10.26, -5}}, {}}, "[[[10.0, 20.0],[10.3, -5.0]],\n[]]\n"},
      {"no tree", false, {}, "[]\n"},
      {"no entries", true, {}, "[]\n"},
      {"one point", true, {{{1, 2}}}, "[[[1.0, 2.0]]]\n"},
      {"sign kept", true, {{{-0.04, 12.6}}, {{nan, 1}}}, "[[[-0.0, 12.6]],\n[[null, 1.0]]]\n"},
      {"ten points", true, {Square(10)}, "[" + SquareText(10) + "]\n"},
      {"more than ten points, all written",
       true,
       {Square(3), Square(15), Square(12)},
       "[" + SquareText(3) + ",\n" + SquareText(15) + ",\n" + SquareText(12) + "]\n"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      {
         // The inner scope destroys the writer before Dump opens the same path.
         FixtureWriter file(Path("in.root"));
         if (c.hasTree) WriteCountedPolygons(file, c.polygons);
      }
      EXPECT_EQ(Dump(Path("in.root"),
                     [&](VexilReader& r) {
                        r.DumpDeadArea();
                        if (c.hasTree) {
                           // After the dump no branch may still be bound to the reader's buffers.
                           EXPECT_TRUE(BoundBranches(r, "T_bad").empty());
                        }
                     }),
                c.document);
   }
}

TEST_F(DeadArea, FixedArraysLongerThanTenAndOddCounts)
{
   {
      FixtureWriter file(Path("in.root"));
      TTree* tree = file.Tree(chain::dead::kTree);
      int points = 0;
      double y[12], z[12];
      chain::AddBranch(tree, chain::dead::bad_npoints, &points);
      tree->Branch("bad_y", y, "bad_y[12]/D");
      tree->Branch("bad_z", z, "bad_z[12]/D");
      for (int j = 0; j < 12; ++j) {
         y[j] = j;
         z[j] = -j;
      }
      // 15: a count beyond the arrays is cut to them.
      for (int count : {12, -3, 0, 2, 15}) {
         // Of these counts, -3 and 0 both give an empty polygon, 2 gives the first two points, and
         // 15 gives the same twelve as 12.
         points = count;
         tree->Fill();
      }
   }
   EXPECT_EQ(Dump(Path("in.root"), [](VexilReader& r) { r.DumpDeadArea(); }),
             "[" + SquareText(12) + ",\n[],\n[],\n" + SquareText(2) + ",\n" + SquareText(12) + "]\n");
}

TEST_F(DeadArea, MissingCountGivesEmptyPolygons)
{
   vexil::MessageCollector messages; // the reader binds the branches the file lacks, and ROOT reports each
   {
      FixtureWriter file(Path("in.root"));
      // The tree has two entries but no bad_npoints, so each entry still gets its line, with an
      // empty polygon.
      WriteScalarTree(file, "T_bad", {{"bad_y", 'D', {1, 2}}, {"bad_z", 'D', {3, 4}}});
   }
   EXPECT_EQ(Dump(Path("in.root"), [](VexilReader& r) { r.DumpDeadArea(); }), "[[],\n[]]\n");
}

} // namespace
} // namespace vexiltest
