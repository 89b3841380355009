/*
 * Builds random but repeatable detector events in memory and writes them to ROOT files. One seeded
 * generator is passed through the Make functions in turn, so the data depend on the order and
 * number of draws, not only on the seed. The Write functions then copy the column vectors row by
 * row into trees that belong to the currently open file. WriteOnce wraps such a write so that an
 * existing file is reused.
 */
#include "EventData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "ChainSchema.h"
#include "ChainWriter.h"
#include "TFile.h"
#include "TTree.h"

namespace vexilbench {

namespace {

namespace chain = vexil::chain;

constexpr std::size_t kFullPoints = 2000000;
constexpr std::size_t kFullTracks = 30000; // VexilReader::MAX_TRACKS
constexpr std::size_t kFullFlashes = 2000;
constexpr std::size_t kFullMatches = 20000;
constexpr std::size_t kFullVertices = 20000;
constexpr std::size_t kFullPolygons = 20000;
constexpr int kPrimaries = 20;
const chainwriter::RunInfo kRunInfo{5000, 12, 601, 0};

// Each call builds a fresh distribution, so the engine holds the only state carried between draws.
// Int includes both ends and needs lo <= hi; Uniform excludes hi. The standard fixes the engine's
// sequence but not the distributions' algorithms, so one seed can give other numbers with another
// standard library.
class Random {
public:
   explicit Random(unsigned long seed) : fEngine(seed) {}
   double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(fEngine); }
   int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(fEngine); }
   bool Chance(double p) { return Uniform(0, 1) < p; }

private:
   std::mt19937_64 fEngine;
};

// All columns of one point are drawn before the next point begins, so the first points do not
// depend on n. MakeSpacePoints relies on this; filling column by column would break it.
void MakePoints(SpacePoints& p, std::size_t n, Random& r)
{
   for (std::size_t i = 0; i < n; ++i) {
      p.x.push_back(r.Uniform(-1, 257));
      p.y.push_back(r.Uniform(-117, 117));
      p.z.push_back(r.Uniform(-1, 1037));
      // A negative charge marks a missing one, about 2% of points. Those points skip the second
      // draw, so changing the odds shifts the values that follow.
      p.q.push_back(r.Chance(0.02) ? -1.0 : r.Uniform(0, 50000));
      p.nq.push_back(r.Int(1, 8));
      p.clusterId.push_back(r.Int(0, 2000));
      p.realClusterId.push_back(r.Int(0, 2000));
   }
}

struct Species {
   int pdg;
   double mass; // GeV
};

// A cascade as the simulation records it: a few primaries, each track with
// zero to four daughters, ids in the order the tracks were made. Every track
// carries at least 30 MeV of kinetic energy, so the MC dump shows them all.
void MakeTracks(Tracks& t, std::size_t n, Random& r)
{
   static const Species kSpecies[] = {{11, 0.000511},   {-11, 0.000511},      {22, 0},         {2212, 0.938272},
                                      {2112, 0.939565}, {211, 0.13957},       {-211, 0.13957}, {13, 0.105658},
                                      {111, 0.134977},  {1000180400, 37.2155}};
   // Slots count from 0 and ids are slot + 1, which leaves 0 free to mean "no mother". Both
   // vectors get their full size here because make writes to them by slot.
   t.mother.assign(n, 0);
   t.daughters.assign(n, {});
   std::deque<int> open; // slots still to be given daughters
   std::size_t made = 0;
   // Needs made < n on entry, or the slot lies past the end of the vectors; the callers check this
   // first. It records the link on both sides, in the mother's daughter list and in the daughter's
   // mother id.
   const auto make = [&](int motherSlot) {
      const int slot = static_cast<int>(made++);
      t.mother[slot] = motherSlot < 0 ? 0 : motherSlot + 1;
      if (motherSlot >= 0) t.daughters[motherSlot].push_back(slot + 1);
      open.push_back(slot);
   };
   for (int p = 0; p < kPrimaries && made < n; ++p) make(-1);
   static const int kDaughterOdds[] = {35, 20, 25, 15, 5}; // percent for 0 to 4 daughters
   while (made < n) {
      // The queue runs dry when the tracks waiting in it all drew zero daughters; a new primary
      // then keeps the loop going until n tracks exist.
      if (open.empty()) make(-1);
      // Taking the oldest slot first gives breadth-first order, so a mother's id is lower than her
      // daughters' and the daughters of one track have consecutive ids.
      const int slot = open.front();
      open.pop_front();
      // Subtracts each band from the roll until it falls inside one. A roll of 60 becomes 25, then
      // 5, which is below 25, so the track gets 2 daughters. The odds must add up to 100: a roll
      // of 99 ends as 4 in the last band, and a smaller sum would let the index run off the table.
      int roll = r.Int(0, 99), daughters = 0;
      while (roll >= kDaughterOdds[daughters]) roll -= kDaughterOdds[daughters++];
      for (int d = 0; d < daughters && made < n; ++d) make(slot);
   }
   // Kinematics come in a second pass and ignore the cascade: a daughter does not start where its
   // mother ends.
   for (std::size_t s = 0; s < n; ++s) {
      const Species& species = kSpecies[r.Int(0, static_cast<int>(std::size(kSpecies)) - 1)];
      t.id.push_back(static_cast<int>(s + 1));
      t.pdg.push_back(species.pdg);
      t.process.push_back(r.Int(0, 9));
      const double kinetic = r.Uniform(0.03, 2.0);
      const double energy = species.mass + kinetic;
      const double momentum = std::sqrt(energy * energy - species.mass * species.mass);
      // Drawing the cosine uniformly, rather than the angle, spreads the directions evenly over
      // the sphere.
      const double cosTheta = r.Uniform(-1, 1), phi = r.Uniform(0, 2 * M_PI);
      const double sinTheta = std::sqrt(1 - cosTheta * cosTheta);
      const double dir[3] = {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
      // A braced list is evaluated left to right, so the order of these draws is fixed; as
      // function arguments it would not be.
      const double start[4] = {r.Uniform(-1, 257), r.Uniform(-117, 117), r.Uniform(-1, 1037), r.Uniform(0, 5000)};
      const double length = r.Uniform(0.1, 300);
      for (int k = 0; k < 3; ++k) {
         t.startXYZT.push_back(static_cast<float>(start[k]));
         t.startMomentum.push_back(static_cast<float>(momentum * dir[k]));
      }
      // The fourth component follows the three from the loop, keeping four floats per track: x, y,
      // z, time here, and px, py, pz, energy for the momentum.
      t.startXYZT.push_back(static_cast<float>(start[3]));
      t.startMomentum.push_back(static_cast<float>(energy));
      for (int k = 0; k < 3; ++k) {
         t.endXYZT.push_back(static_cast<float>(start[k] + length * dir[k]));
         t.endMomentum.push_back(0.0f);
      }
      t.endXYZT.push_back(static_cast<float>(start[3] + length / 30));
      // The track ends at rest, with zero momentum, so its energy is just its mass.
      t.endMomentum.push_back(static_cast<float>(species.mass));
   }
}

void MakeFlashes(Flashes& f, std::size_t flashes, std::size_t matches, Random& r)
{
   for (std::size_t i = 0; i < flashes; ++i) {
      f.time.push_back(r.Uniform(-1600, 3200));
      double total = 0;
      for (int c = 0; c < kChannels; ++c) {
         const double pe = r.Chance(0.3) ? 0.0 : r.Uniform(0, 200);
         // Flat layout: channel c of flash i lands at i * kChannels + c, the index WriteFlashes
         // reads back.
         f.pe.push_back(pe);
         total += pe;
      }
      f.totalPe.push_back(total);
      std::vector<double> times, pes;
      // The count is drawn once and both vectors grow together, so times and charges pair up by
      // index. A count of 0 stores empty vectors, which keeps one entry per flash.
      for (int k = r.Int(0, 8); k > 0; --k) {
         times.push_back(r.Uniform(-1600, 3200));
         pes.push_back(r.Uniform(0, 500));
      }
      f.l1Time.push_back(times);
      f.l1Pe.push_back(pes);
   }
   for (std::size_t i = 0; i < matches; ++i) {
      f.matchCluster.push_back(r.Int(0, 5000));
      // A zero-based index into the flashes, or -1 for a cluster without one.
      f.matchFlash.push_back(r.Chance(0.1) ? -1 : r.Int(0, static_cast<int>(flashes) - 1));
      for (int c = 0; c < kChannels; ++c) f.matchPePred.push_back(r.Uniform(0, 100));
   }
}

void MakeVertices(Vertices& v, std::size_t n, Random& r)
{
   for (std::size_t i = 0; i < n; ++i) {
      v.x.push_back(r.Uniform(-1, 257));
      v.y.push_back(r.Uniform(-117, 117));
      v.z.push_back(r.Uniform(-1, 1037));
      v.type.push_back(r.Int(0, 3));
      v.flagMain.push_back(r.Int(0, 1));
      v.clusterId.push_back(r.Int(0, 5000));
      std::vector<int> subs;
      for (int k = r.Int(0, 6); k > 0; --k) subs.push_back(r.Int(0, 5000));
      v.subClusterIds.push_back(subs);
   }
}

void MakeDeadAreas(DeadAreas& d, std::size_t n, Random& r)
{
   for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> y, z;
      for (int k = r.Int(3, 10); k > 0; --k) {
         y.push_back(r.Uniform(-117, 117));
         z.push_back(r.Uniform(-1, 1037));
      }
      d.y.push_back(y);
      d.z.push_back(z);
   }
}

// The branches are attached to row once, and each Fill stores what row holds at that moment, so
// row has to live until the last Fill.
void WritePoints(const SpacePoints& p, const char* treeName = chain::points::kChargeTree)
{
   TTree* tree = chainwriter::NewTree(treeName);
   chainwriter::PointRow row;
   row.AddBranches(tree);
   for (std::size_t i = 0; i < p.x.size(); ++i) {
      row.x = p.x[i];
      row.y = p.y[i];
      row.z = p.z[i];
      row.q = p.q[i];
      row.nq = p.nq[i];
      row.cluster_id = p.clusterId[i];
      row.real_cluster_id = p.realClusterId[i];
      tree->Fill();
   }
}

// The whole event is a single tree entry, unlike the other kinds, which fill one entry per item.
// The buffers get their contents before the branches are attached, since assigning to a vector can
// move its storage.
void WriteTracks(const Tracks& t)
{
   TTree* tree = chainwriter::NewTree(chain::mc::kTree);
   chainwriter::TrackBuffers b(0);
   b.count = static_cast<int>(t.id.size());
   b.id = t.id;
   b.pdg = t.pdg;
   b.process = t.process;
   b.mother = t.mother;
   b.startXYZT = t.startXYZT;
   b.endXYZT = t.endXYZT;
   b.startMomentum = t.startMomentum;
   b.endMomentum = t.endMomentum;
   b.daughters = t.daughters;
   b.AddBranches(tree);
   tree->Fill();
}

void WriteFlashes(const Flashes& f)
{
   TTree* flashTree = chainwriter::NewTree(chain::flash::kTree);
   chainwriter::FlashRow flash;
   flash.AddBranches(flashTree);
   for (std::size_t i = 0; i < f.time.size(); ++i) {
      for (int c = 0; c < kChannels; ++c) flash.PE[c] = f.pe[i * kChannels + c];
      flash.time = f.time[i];
      flash.total_PE = f.totalPe[i];
      flash.l1_fired_time = f.l1Time[i];
      flash.l1_fired_pe = f.l1Pe[i];
      flashTree->Fill();
   }

   TTree* matchTree = chainwriter::NewTree(chain::match::kTree);
   chainwriter::MatchRow match;
   match.AddBranches(matchTree);
   for (std::size_t k = 0; k < f.matchFlash.size(); ++k) {
      match.tpc_cluster_id = f.matchCluster[k];
      match.flash_id = f.matchFlash[k];
      for (int c = 0; c < kChannels; ++c) match.pe_pred[c] = f.matchPePred[k * kChannels + c];
      matchTree->Fill();
   }
}

void WriteVertices(const Vertices& v)
{
   TTree* tree = chainwriter::NewTree(chain::vertex::kTree);
   chainwriter::VertexRow row;
   row.AddBranches(tree);
   for (std::size_t i = 0; i < v.x.size(); ++i) {
      row.x = v.x[i];
      row.y = v.y[i];
      row.z = v.z[i];
      row.type = v.type[i];
      row.flag_main = v.flagMain[i];
      row.cluster_id = v.clusterId[i];
      row.sub_cluster_ids = v.subClusterIds[i];
      tree->Fill();
   }
}

void WriteDeadAreas(const DeadAreas& d)
{
   TTree* tree = chainwriter::NewTree(chain::dead::kTree);
   chainwriter::DeadAreaRow row;
   row.AddBranches(tree);
   for (std::size_t i = 0; i < d.y.size(); ++i) {
      row.bad_npoints = static_cast<int>(d.y[i].size());
      // The copy does not resize the row's buffers, so a polygon must fit in them; MakeDeadAreas
      // makes 3 to 10 corners. Entries beyond bad_npoints may be left from an earlier polygon.
      std::copy(d.y[i].begin(), d.y[i].end(), row.bad_y.begin());
      std::copy(d.z[i].begin(), d.z[i].end(), row.bad_z.begin());
      tree->Fill();
   }
}

} // namespace

// Rounds to the nearest count: 0.5 gives 1,000,000 points and 15,000 tracks, while 0.00001 gives
// 20 points and no tracks. The scale must not be negative, as the result is cast to an unsigned
// type.
EventSize EventSize::Of(double scale)
{
   const auto scaled = [&](std::size_t n) { return static_cast<std::size_t>(std::llround(n * scale)); };
   return {scaled(kFullPoints),  scaled(kFullTracks),   scaled(kFullFlashes),
           scaled(kFullMatches), scaled(kFullVertices), scaled(kFullPolygons)};
}

// Shared by MakeEvent and MakeSpacePoints; their points match only while both start from the same
// seed.
constexpr unsigned long kSeed = 424242;

Event MakeEvent(double scale)
{
   const EventSize size = EventSize::Of(scale);
   Random r(kSeed);
   Event e;
   // Points must come first, on the untouched generator, to equal those of MakeSpacePoints. The
   // later kinds start wherever the earlier draws left off, so a half-scale event's tracks are not
   // the first half of the full event's.
   MakePoints(e.points, size.points, r);
   MakeTracks(e.tracks, size.tracks, r);
   MakeFlashes(e.flashes, size.flashes, size.matches, r);
   MakeVertices(e.vertices, size.vertices, r);
   MakeDeadAreas(e.deadAreas, size.polygons, r);
   return e;
}

void WriteEvent(const Event& event, const std::string& path, int compression)
{
   TFile file(path.c_str(), "RECREATE", "", compression);
   if (file.IsZombie()) throw std::runtime_error("cannot create " + path);
   // ROOT attaches new trees to the current directory, so the file has to be current before any
   // tree is made.
   file.cd();
   chainwriter::WriteRunTree(kRunInfo);
   WritePoints(event.points);
   WriteTracks(event.tracks);
   WriteFlashes(event.flashes);
   WriteVertices(event.vertices);
   WriteDeadAreas(event.deadAreas);
   // Write returns the number of bytes written, so zero or less counts as failure. It must run
   // before Close, which deletes the trees the file owns.
   if (file.Write() <= 0) throw std::runtime_error("writing " + path + " failed");
   file.Close();
}

SpacePoints MakeSpacePoints(std::size_t n)
{
   Random r(kSeed);
   SpacePoints p;
   MakePoints(p, n, r);
   return p;
}

void WriteSpacePointEvent(const SpacePoints& points, const std::string& path, int compression, const char* tree)
{
   TFile file(path.c_str(), "RECREATE", "", compression);
   if (file.IsZombie()) throw std::runtime_error("cannot create " + path);
   file.cd();
   chainwriter::WriteRunTree(kRunInfo);
   WritePoints(points, tree);
   if (file.Write() <= 0) throw std::runtime_error("writing " + path + " failed");
   file.Close();
}

// Only existence is checked, not content: after a change to the generator or the scale, an old
// file at the same path is still reused. The callback must have closed its file before returning,
// because the rename follows at once. If it throws, the rename is skipped and the exception
// reaches the caller.
void WriteOnce(const std::string& path, const std::function<void(const std::string&)>& write)
{
   if (std::filesystem::exists(path)) return;
   std::fprintf(stderr, "writing %s\n", path.c_str());
   const std::string partial = path + ".partial";
   write(partial);
   std::filesystem::rename(partial, path);
}

} // namespace vexilbench
