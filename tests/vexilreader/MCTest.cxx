// The MC truth tree: loading TMC, relations, selection and naming, the writer.
#include <pthread.h>

#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "ChainWriter.h"
#include "Support.h"

namespace vexiltest {
namespace {

// Writes small TMC trees from hand-made tracks and checks the JSON documents and lookup lists that
// a VexilReader makes of them. A test lists its tracks, WriteMC packs them into the flat arrays of
// the tree, and the dumped text is compared byte for byte or parsed and reduced to its ids by
// Shape. The writer has to be closed or gone before a reader opens the same path. A track's slot
// is its position in the entry and is independent of its id; a mother of 0 marks a primary. The
// selection test skips the tree and fills one slot of the reader by hand.
struct Track {
   int id, pdg, mother;
   std::vector<int> daughters;
   std::array<float, 4> momentum; // px, py, pz, E in GeV
   std::array<float, 3> start{};
   std::array<float, 3> end{};
};

// A massless four-momentum whose kinetic energy is keMeV.
std::array<float, 4> Moving(double keMeV)
{
   // With pz equal to E the mass is zero, so the whole energy is kinetic: Moving(100) gives {0, 0,
   // 0.1, 0.1} in GeV, which is shown as 100 MeV.
   const float e = static_cast<float>(keMeV / 1000);
   return {0, 0, e, e};
}

// TMC as the chain writes it, one entry per element of entries. daughterLists,
// when not negative, cuts mc_daughters of every entry to that many lists.
void WriteMC(FixtureWriter& file, const std::vector<std::vector<Track> >& entries, int daughterLists = -1)
{
   // The branches are added once and all entries reuse the same arrays, so these must fit the
   // largest entry. Starting at 1 keeps the capacity above zero when every entry is empty.
   std::size_t capacity = 1;
   for (const auto& tracks : entries) capacity = std::max(capacity, tracks.size());
   chainwriter::TrackBuffers b(capacity);
   TTree* tree = file.Tree(chain::mc::kTree);
   b.AddBranches(tree);
   for (const auto& tracks : entries) {
      b.count = static_cast<int>(tracks.size());
      // The lists are appended per track below, so without this an entry would still carry those
      // of the entry before it.
      b.daughters.clear();
      for (std::size_t s = 0; s < tracks.size(); ++s) {
         const Track& t = tracks[s];
         b.id[s] = t.id;
         b.pdg[s] = t.pdg;
         b.process[s] = 7;
         b.mother[s] = t.mother;
         // Positions and momenta take four values per slot in one flat array: slot 2 begins at
         // index 8 and its fourth value is at 11.
         for (int k = 0; k < 3; ++k) {
            b.startXYZT[4 * s + k] = t.start[k];
            b.endXYZT[4 * s + k] = t.end[k];
         }
         b.startXYZT[4 * s + 3] = b.endXYZT[4 * s + 3] = 1;
         // Start and end momentum are made equal, so the dump tests cannot tell which of the two
         // the reader selects by; KineticEnergyKeepAndNames sets the start momentum alone.
         for (int k = 0; k < 4; ++k) b.startMomentum[4 * s + k] = b.endMomentum[4 * s + k] = t.momentum[k];
         b.daughters.push_back(t.daughters);
      }
      // Changes the number of lists but not b.count: with three tracks and daughterLists 1, the
      // entry still counts three tracks and has a list for the first one alone. A number above the
      // track count would add empty lists.
      if (daughterLists >= 0) b.daughters.resize(static_cast<std::size_t>(daughterLists));
      tree->Fill();
   }
}

// The hierarchy as ids: "1(2,3(4)),5". Checks on the way that a node has its
// icon exactly when it has no children.
std::string Shape(const nlohmann::json& nodes)
{
   std::string shape;
   for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto& node = nodes[i];
      if (i) shape += ",";
      shape += std::to_string(node["id"].get<int>());
      // Parentheses follow only a node with children, so "1" stands for both a childless track and
      // one whose daughters were all left out.
      const bool leaf = node["children"].empty();
      EXPECT_EQ(node.contains("icon"), leaf) << node["id"];
      if (leaf)
         EXPECT_EQ(node["icon"], "jstree-file");
      else
         shape += "(" + Shape(node["children"]) + ")";
   }
   return shape;
}

// PDG particle codes; a minus sign marks the antiparticle, as in -11 for the positron further
// down.
constexpr int kMuon = 13, kElectron = 11, kPhoton = 22, kProton = 2212, kNeutron = 2112;

// Adds the round trip that many hierarchy tests need: write one entry, let the writer go out of
// scope, then dump it with a fresh DumpMC call.
class MCHierarchy : public ReaderTest {
protected:
   // The one document DumpMC writes for entry 0 of tracks.
   std::string DumpTracks(const std::vector<Track>& tracks)
   {
      {
         FixtureWriter file(Path("in.root"));
         WriteMC(file, {tracks});
      }
      return Dump(Path("in.root"), [](VexilReader& r) { r.DumpMC(); });
   }
};

TEST_F(MCHierarchy, WorkedExample)
{
   // The mass is sqrt(0.25 - 0.09) = 0.4 GeV, so the kinetic energy is 0.5 - 0.4 = 0.1 GeV, the
   // "100 MeV" of the expected text. Track 3 has no momentum and thus no kinetic energy, so it is
   // missing from the children of track 1.
   const std::array<float, 4> moving = {0, 0, 0.3f, 0.5f};
   const std::string text = DumpTracks({
      {1, 1000180400, 0, {2, 3}, moving, {0, 0, 0}, {1.5, -2, 3}},
      {2, 1000170350, 1, {}, moving, {1.5, -2, 3}, {2.5, -2, 4}},
      {3, 1000140280, 1, {}, {0, 0, 0, 1}, {1.5, -2, 3}, {1.5, -2, 3}},
      {4, 1000180400, 0, {}, moving, {5, 5, 5}, {6, 5, 5}},
   });
   // Compared as raw text because parsing would hide what is fixed here: ", " between roots but
   // "," between children, one digit after the point, the order of the keys, and an icon after the
   // children of a leaf.
   EXPECT_EQ(text, "[{\"id\":1,\"text\":\"Ar-40  100 MeV\",\"data\":{\"start\":[0.0, 0.0, 0.0],\"end\":[1.5, -2.0, "
                   "3.0]},\"children\":[{\"id\":2,\"text\":\"Cl-35  100 MeV\",\"data\":{\"start\":[1.5, -2.0, "
                   "3.0],\"end\":[2.5, -2.0, 4.0]},\"children\":[],\"icon\":\"jstree-file\"}]}, {\"id\":4,\"text\":"
                   "\"Ar-40  100 MeV\",\"data\":{\"start\":[5.0, 5.0, 5.0],\"end\":[6.0, 5.0, 5.0]},\"children\":[],"
                   "\"icon\":\"jstree-file\"}]");
}

// A track is written when it is kept itself and can be reached from a kept primary through
// daughter lists. Being kept is not enough: in the second case track 4 has 100 MeV but hangs under
// the hidden track 2.
TEST_F(MCHierarchy, SelectionOrderAndBrokenRelations)
{
   const auto shown = Moving(100);
   // The last two cases separate cycles from shared daughters. An id is dropped when it is already
   // on the path from the root, as 1 and 2 are under track 2, yet track 4 appears under both 2 and
   // 3. Its mother field names just 2, so children follow the daughter lists.
   const struct {
      const char* what;
      std::vector<Track> tracks;
      // An empty string stands for an empty list of roots, which is still one document.
      const char* shape;
   } cases[] = {
      {"leaf when no daughter is shown", {{1, kMuon, 0, {2}, shown}, {2, kElectron, 1, {}, Moving(1)}}, "1"},
      {"a hidden daughter hides its whole subtree",
       {{1, kMuon, 0, {2, 3}, shown},
        {2, kProton, 1, {4}, Moving(1)},
        {3, kMuon, 1, {}, shown},
        {4, kMuon, 2, {}, shown}},
       "1(3)"},
      {"a shown track under a hidden primary is not a root",
       {{1, kNeutron, 0, {2}, Moving(1)}, {2, kMuon, 1, {}, shown}},
       ""},
      {"roots in slot order, children in list order",
       {{1, kMuon, 3, {}, shown},
        {2, kMuon, 3, {}, shown},
        {3, kMuon, 0, {5, 1, 2, 4}, shown},
        {4, kMuon, 3, {}, shown},
        {5, kMuon, 3, {}, shown},
        {6, kMuon, 0, {}, shown}},
       "3(5,1,2,4),6"},
      {"only a hidden primary", {{1, kPhoton, 0, {}, Moving(1)}}, ""},
      {"ids no slot bears are left out",
       {{1, kMuon, 0, {2, 99}, shown}, {2, kMuon, 1, {}, shown}, {3, kMuon, 77, {}, shown}},
       "1(2)"},
      {"a cycle is cut where it comes back",
       {{1, kMuon, 0, {2}, shown}, {2, kMuon, 1, {1, 2, 3}, shown}, {3, kMuon, 2, {1}, shown}},
       "1(2(3))"},
      {"a track reached twice on different paths is written on each",
       {{1, kMuon, 0, {2, 3}, shown}, {2, kMuon, 1, {4}, shown}, {3, kMuon, 1, {4}, shown}, {4, kMuon, 2, {}, shown}},
       "1(2(4),3(4))"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const auto documents = ParseDocuments(DumpTracks(c.tracks));
      // Fatal, because documents[0] is read next.
      ASSERT_EQ(documents.size(), 1u);
      EXPECT_EQ(Shape(documents[0]), c.shape);
   }
}

// Ids are looked up one way when they lie close together and another when
// they are scattered: both give the same relations, also for ids at the ends
// of the int range and for ids just outside those that slots bear.
TEST_F(MCHierarchy, PackedScatteredAndExtremeIdsRelateAlike)
{
   const int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
   const struct {
      const char* what;
      // None of these may be 0, since a mother of 0 would turn the daughter into a primary.
      std::array<int, 5> ids; // stand for 1 to 5
      int missing;            // an id no slot bears, listed as a daughter
   } cases[] = {
      {"packed", {1, 2, 3, 4, 5}, 6},
      {"packed below zero", {-7, -6, -5, -4, -3}, -8},
      {"scattered", {1, 50000, -3, 7000000, 12}, 13},
      {"the ends of the int range", {kMin, kMax, kMin + 1, kMax - 1, -1}, kMax - 2},
   };
   const auto shown = Moving(100);
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const auto& id = c.ids;
      // The slots hold the ids in the order 3, 1, 4, 2, 5, so a slot cannot pass for an id. The
      // packed case must give "1(3(4),2),5", with both mentions of the missing id 6 dropped.
      const std::string text = DumpTracks({
         {id[2], kMuon, id[0], {id[3], c.missing}, shown},
         {id[0], kMuon, 0, {id[2], id[1]}, shown},
         {id[3], kMuon, id[2], {}, shown},
         {id[1], kMuon, id[0], {}, shown},
         {id[4], kMuon, 0, {c.missing}, shown},
      });
      const auto documents = ParseDocuments(text);
      ASSERT_EQ(documents.size(), 1u);
      const auto name = [](int v) { return std::to_string(v); };
      EXPECT_EQ(Shape(documents[0]),
                name(id[0]) + "(" + name(id[2]) + "(" + name(id[3]) + ")," + name(id[1]) + ")," + name(id[4]));
   }
}

TEST_F(MCHierarchy, SeparatorsNumbersAndNames)
{
   // A coordinate that is not a number must become null to keep the document valid JSON, while
   // -0.04 rounds to -0.0 and keeps its sign. Energies are cut, not rounded: 0.9 MeV shows as 0
   // and 12.9 as 12.
   const float nan = std::numeric_limits<float>::quiet_NaN();
   const std::string text = DumpTracks({
      {7, kMuon, 0, {8, 9}, Moving(0.9), {-0.04f, 12, 0}, {nan, 0, 0}},
      {8, 33, 7, {}, Moving(12.9)},
      {9, 999999, 7, {}, Moving(0)},
      {10, 1000300600, 0, {}, Moving(20.5)}, // whole MeV, cut toward zero
   });
   EXPECT_EQ(text, "[{\"id\":7,\"text\":\"mu-  0 MeV\",\"data\":{\"start\":[-0.0, 12.0, 0.0],\"end\":[null, 0.0, "
                   "0.0]},\"children\":[{\"id\":8,\"text\":\"Z\\\"0  12 MeV\",\"data\":{\"start\":[0.0, 0.0, 0.0],"
                   "\"end\":[0.0, 0.0, 0.0]},\"children\":[],\"icon\":\"jstree-file\"},{\"id\":9,\"text\":\"999999  0 "
                   "MeV\",\"data\":{\"start\":[0.0, 0.0, 0.0],\"end\":[0.0, 0.0, 0.0]},\"children\":[],\"icon\":"
                   "\"jstree-file\"}]}, {\"id\":10,\"text\":\"1000300600  20 MeV\",\"data\":{\"start\":[0.0, 0.0, "
                   "0.0],\"end\":[0.0, 0.0, 0.0]},\"children\":[],\"icon\":\"jstree-file\"}]");
   // The particle table's name for code 33 contains a double quote. The raw text above shows it
   // escaped; parsing must give back the plain name.
   EXPECT_EQ(ParseDocuments(text).at(0)[0]["children"][0]["text"], "Z\"0  12 MeV");
}

// DumpMCJSON into a stream of the caller's: a node's head is formatted in
// memory only while that gives the stream's own bytes; under any other
// setting the stream writes the numbers itself.
TEST_F(MCHierarchy, WriterGivesTheBytesOfTheStreamsOwnSettings)
{
   {
      FixtureWriter file(Path("in.root"));
      // The float 12345.25 is exact and lies halfway between two one-digit decimals; the expected
      // 12345.2 is the even neighbour. The ids have four digits so that grouping shows in them.
      WriteMC(file, {{{1234, kMuon, 0, {1235}, Moving(100), {1.5f, -2, 12345.25f}, {0, 0, -0.04f}},
                      {1235, kMuon, 1234, {}, Moving(100), {0, 0, 0}, {0, 0, 0}}}});
   }
   // Builds a node up to its open list of children, so the daughter's head can follow the mother's
   // directly. The leaf text then closes the daughter, "]}" closes the mother, which has no icon,
   // and the last "]" closes the document.
   const auto head = [](const char* id, const char* energy, const char* start, const char* end) {
      return std::string("{\"id\":") + id + ",\"text\":\"mu-  " + energy + " MeV\",\"data\":{\"start\":[" + start +
             "],\"end\":[" + end + "]},\"children\":[";
   };
   const std::string leaf = "],\"icon\":\"jstree-file\"}";
   // Integers and coordinates react differently to a setting: under hex the id 1234 becomes 4d2
   // and the energy 100 becomes 64, while the coordinates stay decimal.
   const struct {
      const char* what;
      std::function<void(std::ostream&)> configure;
      std::string document;
   } cases[] = {
      {"classic locale", [](std::ostream&) {},
       "[" + head("1234", "100", "1.5, -2.0, 12345.2", "0.0, 0.0, -0.0") +
          head("1235", "100", "0.0, 0.0, 0.0", "0.0, 0.0, 0.0") + leaf + "]}]"},
      {"decimal comma and digit grouping",
       [](std::ostream& out) { out.imbue(std::locale(std::locale::classic(), new CommaPoint)); },
       "[" + head("1.234", "100", "1,5, -2,0, 12.345,2", "0,0, 0,0, -0,0") +
          head("1.235", "100", "0,0, 0,0, 0,0", "0,0, 0,0, 0,0") + leaf + "]}]"},
      {"hexadecimal integers", [](std::ostream& out) { out << std::hex; },
       "[" + head("4d2", "64", "1.5, -2.0, 12345.2", "0.0, 0.0, -0.0") +
          head("4d3", "64", "0.0, 0.0, 0.0", "0.0, 0.0, 0.0") + leaf + "]}]"},
      {"forced sign", [](std::ostream& out) { out << std::showpos; },
       "[" + head("+1234", "+100", "+1.5, -2.0, +12345.2", "+0.0, +0.0, -0.0") +
          head("+1235", "+100", "+0.0, +0.0, +0.0", "+0.0, +0.0, +0.0") + leaf + "]}]"},
   };
   auto reader = Open(Path("in.root"));
   // Loads the entry and its relations; the DumpMCJSON calls below write from that state without
   // loading again.
   reader->DumpMC();
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::ostringstream out;
      // Set before configure, so the program's global locale has no say and a case may still
      // replace it.
      out.imbue(std::locale::classic());
      c.configure(out);
      reader->DumpMCJSON(out);
      EXPECT_EQ(out.str(), c.document);
      // A new stream has precision 6, so a 1 here was set by DumpMCJSON.
      EXPECT_EQ(out.precision(), 1); // the setting stays on the stream
   }
}

// The writer keeps the names it has looked up while it writes one document:
// a particle table swapped between two dumps shows in the second.
TEST_F(MCHierarchy, NamesComeFromTheParticleTableOfEachDump)
{
   {
      FixtureWriter file(Path("in.root"));
      // Mother and daughter share one code, so the daughter's name can come from the lookup made
      // for the mother; both are checked in each document.
      WriteMC(file, {{{1, kMuon, 0, {2}, Moving(100)}, {2, kMuon, 1, {}, Moving(100)}}});
   }
   const std::string text = Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpMC();
      // Kept so that the reader has its own table back before it goes away.
      TDatabasePDG* table = r.pdgDatabase;
      r.pdgDatabase = nullptr; // no table: the code itself is the name
      r.DumpMC();
      r.pdgDatabase = table;
   });
   const auto documents = ParseDocuments(text);
   ASSERT_EQ(documents.size(), 2u);
   EXPECT_EQ(documents[0][0]["text"], "mu-  100 MeV");
   EXPECT_EQ(documents[0][0]["children"][0]["text"], "mu-  100 MeV");
   EXPECT_EQ(documents[1][0]["text"], "13  100 MeV");
   EXPECT_EQ(documents[1][0]["children"][0]["text"], "13  100 MeV");
}

// Compares the slot lists themselves, not just the text, after one dump and again after a second
// dump by the same reader.
TEST_F(MCHierarchy, RelationsAndTheirGrowthOverRepeatedDumps)
{
   const auto shown = Moving(100);
   {
      FixtureWriter file(Path("in.root"));
      WriteMC(file, {{{20, kMuon, 10, {}, shown},
                      {10, kMuon, 0, {30, 99, 20, 40}, shown},
                      {50, kMuon, 0, {}, shown},
                      {30, kMuon, 10, {}, shown},
                      {40, kMuon, 10, {}, shown},
                      {60, kMuon, 0, {}, shown},
                      {70, kMuon, 77, {}, shown}},
                     {{1, kMuon, 0, {}, shown}}});
   }
   using Lists = std::vector<std::vector<int> >;
   // One list per slot, holding slots and not ids. Id 10 sits in slot 1, so 20, 30 and 40 have
   // mother {1}. Primaries have no mother, and neither has id 70, whose mother 77 is not in the
   // entry.
   const Lists mothers = {{1}, {}, {}, {1}, {1}, {}, {}};
   // Id 10 lists {30, 99, 20, 40}, which become slots {3, 0, 4}: list order is kept and the
   // unknown 99 is dropped.
   const Lists daughters = {{}, {3, 0, 4}, {}, {}, {}, {}, {}};
   // A track counts among its own siblings, and the primaries in slots 1, 2 and 5 are siblings of
   // each other. Slot 6 has an unknown mother and gets an empty list.
   const Lists siblings = {{3, 0, 4}, {1, 2, 5}, {1, 2, 5}, {3, 0, 4}, {3, 0, 4}, {1, 2, 5}, {}};
   // DumpMC appends to the three lists without clearing them, so a second dump leaves 14 lists for
   // 7 tracks. Code that indexes them by slot finds the current entry's lists at the front only
   // while the same entry is dumped.
   const auto twice = [](Lists lists) {
      Lists doubled = lists;
      doubled.insert(doubled.end(), lists.begin(), lists.end());
      return doubled;
   };
   const std::string text = Dump(Path("in.root"), [&](VexilReader& r) {
      r.DumpMC();
      EXPECT_EQ(r.mc_Ntrack, 7);
      EXPECT_EQ(r.trackIndex, (std::map<int, int>{{10, 1}, {20, 0}, {30, 3}, {40, 4}, {50, 2}, {60, 5}, {70, 6}}));
      EXPECT_EQ(r.motherSlots, mothers);
      EXPECT_EQ(r.daughterSlots, daughters);
      EXPECT_EQ(r.siblingSlots, siblings);
      r.DumpMC();
      EXPECT_EQ(r.motherSlots, twice(mothers));
      EXPECT_EQ(r.daughterSlots, twice(daughters));
      EXPECT_EQ(r.siblingSlots, twice(siblings));
   });
   const auto documents = ParseDocuments(text);
   ASSERT_EQ(documents.size(), 2u);
   EXPECT_EQ(Shape(documents[0]), "10(30,20,40),50,60");
   // Both documents must be the same bytes, so the grown lists must not show in the second one.
   const std::string first = text.substr(0, text.size() / 2);
   EXPECT_EQ(text, first + first);
}

TEST_F(MCHierarchy, EmptyEntriesMissingTreeAndShortDaughterLists)
{
   {
      FixtureWriter file(Path("in.root"));
      // One entry without tracks, which differs from a missing tree: it gives the document "[]",
      // while the file without TMC below gives no text at all.
      WriteMC(file, {{}});
   }
   EXPECT_EQ(Dump(Path("in.root"),
                  [](VexilReader& r) {
                     r.DumpMC();
                     EXPECT_TRUE(r.trackIndex.empty());
                     EXPECT_TRUE(r.motherSlots.empty() && r.daughterSlots.empty() && r.siblingSlots.empty());
                  }),
             "[]");

   {
      FixtureWriter file(Path("in.root"));
      WriteScalarTree(file, "T_true", {{"x", 'D', {1}}});
   }
   EXPECT_EQ(Dump(Path("in.root"), [](VexilReader& r) { r.DumpMC(); }), "");

   {
      FixtureWriter file(Path("in.root"));
      // Three tracks but a single daughter list, so looking up the list of slot 1 fails.
      WriteMC(file, {{{1, kMuon, 0, {2}, Moving(50)}, {2, kMuon, 1, {}, Moving(50)}, {3, kMuon, 0, {}, Moving(50)}}},
              1);
   }
   EXPECT_EQ(Output(Path("in.root"),
                    [](VexilReader& r) {
                       EXPECT_THROW(r.DumpMC(), std::out_of_range);
                       // Relations are built slot by slot, mothers before daughters: slot 0 is
                       // complete and slot 1 has its mothers when the exception comes. Nothing has
                       // been written by then, hence the empty output.
                       EXPECT_EQ(r.motherSlots.size(), 2u);
                       EXPECT_EQ(r.daughterSlots.size(), 1u);
                    }),
             "");
}

TEST_F(MCHierarchy, AnEntryAboveMaxTracksIsRefused)
{
   std::vector<Track> tracks;
   // The loop includes MAX_TRACKS itself, so the entry has one track too many: 30001, the number
   // looked for in the message.
   for (int s = 0; s <= VexilReader::MAX_TRACKS; ++s) tracks.push_back({s + 1, kMuon, 0, {}, Moving(100)});
   {
      FixtureWriter file(Path("in.root"));
      WriteMC(file, {tracks});
   }
   // Capturing has to begin before the reader runs, or its message would be missed.
   testing::internal::CaptureStderr();
   const std::string text = Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpMC();
      // A refused entry is treated as one without tracks, so the document is "[]" and not a
      // cut-off list.
      EXPECT_EQ(r.mc_Ntrack, 0);
      EXPECT_TRUE(r.trackIndex.empty());
   });
   const std::string errors = testing::internal::GetCapturedStderr();
   EXPECT_EQ(text, "[]");
   EXPECT_NE(errors.find("VexilReader::DumpMC"), std::string::npos) << errors;
   EXPECT_NE(errors.find("30001"), std::string::npos) << errors;
}

// A count the reader cannot read into mc_Ntrack (here a short) cannot be
// checked against MAX_TRACKS, so the arrays it counts must not be read into
// the fixed slots when the file says they may hold more tracks than those.
TEST_F(MCHierarchy, ArraysCountedByAnUncheckableCountStayUnread)
{
   // Above MAX_TRACKS, yet at 30100 still within a short, whose largest value is 32767, so the
   // count is stored unchanged.
   const int tracks = VexilReader::MAX_TRACKS + 100;
   {
      FixtureWriter file(Path("in.root"));
      TTree* tree = file.Tree(chain::mc::kTree);
      short count = static_cast<short>(tracks);
      // Filled with a value other than 0, so that a read into the reader's slots would show in the
      // mc_id check below.
      std::vector<int> ids(tracks, 0x41414141);
      std::vector<float> momentum(4 * static_cast<size_t>(tracks), 1.0f);
      tree->Branch("mc_Ntrack", &count, "mc_Ntrack/S");
      chain::AddBranch(tree, chain::mc::mc_id, ids.data());
      chain::AddBranch(tree, chain::mc::mc_endMomentum, momentum.data());
      tree->Fill();
      // Closed here while the local arrays that the branches point to still exist.
      file.Close();
   }
   testing::internal::CaptureStderr();
   const std::string text = Dump(Path("in.root"), [](VexilReader& r) {
      r.DumpMC();
      EXPECT_EQ(r.mc_Ntrack, 0);
      EXPECT_EQ(r.mc_id[0], 0);
      EXPECT_EQ(r.mc_pdg[0], 0);
   });
   const std::string errors = testing::internal::GetCapturedStderr();
   EXPECT_EQ(text, "[]");
   EXPECT_NE(errors.find("mc_id"), std::string::npos) << errors;
}

// Runs work on a thread with a small stack, tighter than a prompt's.
void RunOnSmallStack(std::function<void()> work)
{
   pthread_attr_t attributes;
   pthread_attr_init(&attributes);
   // For a chain of 30,000 tracks, 256 KiB leaves under 9 bytes per level, so a walk that recursed
   // once per track would overflow the stack.
   pthread_attr_setstacksize(&attributes, 256 * 1024);
   pthread_t thread;
   // pthread_create takes a plain function pointer, which a lambda without captures converts to;
   // the job travels as the void pointer. An exception must not leave the job, as that would end
   // the process.
   const auto run = [](void* job) -> void* {
      (*static_cast<std::function<void()>*>(job))();
      return nullptr;
   };
   // Fatal, because joining a thread that was not created is undefined.
   ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
   // The thread uses work through a pointer to this function's parameter, so it must finish before
   // the function returns.
   pthread_join(thread, nullptr);
   pthread_attr_destroy(&attributes);
}

TEST_F(MCHierarchy, ChainAsDeepAsMaxTracksWithACycleEndsCleanly)
{
   const int tracks = VexilReader::MAX_TRACKS;
   std::vector<Track> chain;
   for (int s = 0; s < tracks; ++s) {
      const int id = s + 1;
      // Id s + 1 has mother s, which makes the first track a primary with mother 0. Each track
      // lists the next one, and the last lists id 1, closing a cycle over the full length.
      chain.push_back({id, kMuon, s, {s + 1 < tracks ? id + 1 : 1}, Moving(100)});
   }
   {
      FixtureWriter file(Path("in.root"));
      WriteMC(file, {chain});
   }
   const std::string text = Dump(Path("in.root"), [](VexilReader& r) { RunOnSmallStack([&r] { r.DumpMC(); }); });
   const auto documents = ParseDocuments(text);
   ASSERT_EQ(documents.size(), 1u);
   // Walks down by pointer, without recursion and without copying the subtrees.
   const nlohmann::json* node = &documents[0];
   int depth = 0;
   while (!node->empty()) {
      // Exactly one node per level. An id written again at the end of the cycle would add a level
      // and break the final depth check.
      ASSERT_EQ(node->size(), 1u) << "at depth " << depth;
      ++depth;
      EXPECT_EQ((*node)[0]["id"], depth);
      node = &(*node)[0]["children"];
   }
   EXPECT_EQ(depth, tracks);
   // First and last position agree when the icon occurs once, at the deepest track.
   EXPECT_EQ(text.find("jstree-file"), text.rfind("jstree-file"));
}

class MCSelection : public ReaderTest {};

TEST_F(MCSelection, KineticEnergyKeepAndNames)
{
   const double nan = std::numeric_limits<double>::quiet_NaN();
   // Each row feeds KE, KeepMC and PDGName. KE is the energy less the mass: {3, 0, 0, 5} gives 5 -
   // sqrt(16) = 1. When the momentum exceeds the energy the mass counts as negative, so {3, 0, 0,
   // 2} gives 2 + sqrt(5).
   const struct {
      int pdg;
      std::array<float, 4> momentum;
      // Small values are float literals because the momenta are floats: 0.0049f is further from
      // 0.0049 than the tolerance of 1e-12 allows.
      double ke; // GeV
      // The rows put the limit at 5 MeV for photons, electrons and positrons, and at 10 MeV for
      // protons, neutrons and nuclei. Muons, pions, neutrinos, the antiproton and code 1000000000
      // are kept even at zero energy; a nucleus whose energy is not a number is dropped.
      bool kept;
      // In a nuclear code such as 1000180400 the digits 018 are the charge and 040 the mass
      // number, giving Ar-40; a last digit of 1 does not change the name. Where no name can be
      // formed, the code itself is the name.
      const char* name;
   } cases[] = {
      {kProton, {0, 0, 0, 0.938f}, 0, false, "proton"},
      {kMuon, {3, 0, 0, 5}, 1, true, "mu-"},
      {211, {3, 0, 0, 2}, 2 + std::sqrt(5.0), true, "pi+"},
      {kPhoton, Moving(4.9), 0.0049f, false, "gamma"},
      {kPhoton, Moving(5.1), 0.0051f, true, "gamma"},
      {kPhoton, Moving(5), 0.005f, false, "gamma"}, // 0.005 as a float is just under 5 MeV
      {kElectron, Moving(4.9), 0.0049f, false, "e-"},
      {-11, Moving(5.1), 0.0051f, true, "e+"},
      {kProton, Moving(9.9), 0.0099f, false, "proton"},
      {kProton, Moving(10.1), 0.0101f, true, "proton"},
      {kNeutron, Moving(9.9), 0.0099f, false, "neutron"},
      {kNeutron, Moving(12), 0.012f, true, "neutron"},
      {kMuon, {0, 0, 0, 0}, 0, true, "mu-"},
      {211, {0, 0, 0, 0}, 0, true, "pi+"},
      {-2212, {0, 0, 0, 0}, 0, true, "antiproton"},
      {14, {0, 0, 0, 0}, 0, true, "nu_mu"},
      {1000180400, Moving(6), 0.006f, false, "Ar-40"},
      {1000180400, Moving(12), 0.012f, true, "Ar-40"},
      {1000180401, Moving(12), 0.012f, true, "Ar-40"},
      {1000200400, Moving(12), 0.012f, true, "Ca-40"},
      {1000010020, Moving(12), 0.012f, true, "H-2"},
      {1000000000, {0, 0, 0, 0}, 0, true, "1000000000"},
      {1000300600, Moving(12), 0.012f, true, "1000300600"}, // Z = 30 has no symbol
      {1010180400, Moving(12), 0.012f, true, "1010180400"}, // strangeness digit
      {999999, {0, 0, 0, 0}, 0, true, "999999"},
      {1000180400, {0, 0, 0, static_cast<float>(nan)}, nan, false, "Ar-40"},
   };
   {
      // The file stays empty: it is there just so that a reader can be opened.
      FixtureWriter file(Path("in.root"));
   }
   auto reader = Open(Path("in.root"));
   for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.pdg << " " << c.momentum[0] << "," << c.momentum[3]);
      std::array<float, 4> momentum = c.momentum;
      // A comparison with NaN fails even against NaN, so this row needs its own check.
      if (std::isnan(c.ke))
         EXPECT_TRUE(std::isnan(reader->KE(momentum.data())));
      else
         EXPECT_NEAR(reader->KE(momentum.data()), c.ke, 1e-12);
      reader->mc_pdg[3] = c.pdg;
      // KeepMC gets a slot and takes the code and the start momentum from the reader's arrays, so
      // both must be set before the call.
      std::copy(c.momentum.begin(), c.momentum.end(), reader->mc_startMomentum[3]);
      EXPECT_EQ(reader->KeepMC(3), c.kept);
      EXPECT_EQ(std::string(reader->PDGName(c.pdg).Data()), c.name);
   }
   // Slots just outside the arrays, at either end, are answered with false.
   EXPECT_FALSE(reader->KeepMC(-1));
   EXPECT_FALSE(reader->KeepMC(VexilReader::MAX_TRACKS));
}

} // namespace
} // namespace vexiltest
