// The charge the tracks leave in the TPC, and the clusters the imaging finds in it.
#include "Stages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace example::stages {

namespace {

// Fraction of the ionisation that escapes recombination (Birks, 500 V/cm).
double Recombination(double dEdx) { return 0.8 / (1.0 + 0.0486 * dEdx / (1.396 * 0.5)); }

} // namespace

// Walks the part of each charged track that lies inside the active volume and lays charge at the
// middle of equal steps. Neutral tracks leave nothing. Each deposit carries the track's slot,
// which is its id minus one.
std::vector<Deposit> LayDeposits(const std::vector<McTrack>& tracks, const std::vector<TrackPath>& paths,
                                 Random& random)
{
   std::vector<Deposit> deposits;
   for (size_t slot = 0; slot < tracks.size(); ++slot) {
      int pdg = tracks[slot].pdg;
      int charge = std::abs(ChargeOf(pdg));
      if (charge == 0) continue;
      const TrackPath& path = paths[slot];
      double t0, t1;
      if (!ClipSegment(kActive, path.start, path.end, t0, t1)) continue;
      double length = Norm(path.end - path.start);
      bool electron = std::abs(pdg) == 11;
      const RangeTable* table = electron ? nullptr : &RangeTableOf(pdg);
      double fullRange = electron ? 0.0 : table->Range(path.ke);
      Vec3 dir = Unit(path.end - path.start);
      double first = t0 * length;
      double last = t1 * length;
      // A piece shorter than kPointSpacing still gets one deposit. The spacing is then recomputed
      // so that the steps cover the piece exactly.
      int count = std::max(1, static_cast<int>((last - first) / kPointSpacing));
      double spacing = (last - first) / count;
      for (int i = 0; i < count; ++i) {
         double s = first + (i + 0.5) * spacing;
         double dEdx = 2.1;
         if (!electron) {
            // s runs from the start of the track, not from where it enters the active volume, so
            // energy lost before the entry is counted.
            double ke = table->EnergyLeft(std::max(fullRange - s, 0.0));
            dEdx = std::min(table->StoppingPowerAt(ke), 400.0);
         }
         double energy = dEdx * spacing * (0.85 + random.Exponential(0.15));
         // 23.6 eV free one electron, so 1 MeV gives about 42,400. At 2.1 MeV/cm some 70% escape
         // recombination, leaving about 29,600.
         double q = energy * 1e6 / 23.6 * Recombination(dEdx);
         deposits.push_back(Deposit{path.start + dir * s, q, static_cast<int>(slot)});
      }
   }
   return deposits;
}

Clustering FindClusters(const std::vector<McTrack>& tracks, const std::vector<TrackPath>& paths,
                        const std::vector<Deposit>& deposits)
{
   Clustering clustering;
   clustering.clusterOfTrack.assign(tracks.size(), 0);
   // Climbs through charged mothers, so a delta ray joins its muon's cluster. A neutral mother
   // ends the climb, but both electrons of a conversion take their photon's slot and so share one
   // cluster.
   auto keyOf = [&](size_t slot) {
      size_t key = slot;
      while (tracks[key].mother > 0) {
         size_t mother = static_cast<size_t>(tracks[key].mother - 1);
         if (ChargeOf(tracks[mother].pdg) != 0) {
            key = mother;
            continue;
         }
         if (tracks[key].process == kConversion) key = mother;
         break;
      }
      return key;
   };
   std::map<size_t, int> clusterOfKey;
   std::map<int, int> pointsOfCluster;
   for (const Deposit& deposit : deposits) {
      size_t key = keyOf(static_cast<size_t>(deposit.track));
      auto found = clusterOfKey.find(key);
      // Ids count from 1 in order of first deposit; 0 in clusterOfTrack means the track left no
      // charge.
      int id = found != clusterOfKey.end() ? found->second : static_cast<int>(clusterOfKey.size()) + 1;
      clusterOfKey[key] = id;
      clustering.clusterOfTrack[static_cast<size_t>(deposit.track)] = id;
      clustering.bundleOfCluster[id] = paths[static_cast<size_t>(deposit.track)].bundle;
      ++pointsOfCluster[id];
   }
   std::map<int, int> largest; // bundle -> points of its main cluster
   for (const auto& [id, points] : pointsOfCluster) {
      int bundle = clustering.bundleOfCluster[id];
      // On a tie the lower id stays the main cluster.
      if (points > largest[bundle]) {
         largest[bundle] = points;
         clustering.mainOfBundle[bundle] = id;
      }
   }
   for (const auto& [id, bundle] : clustering.bundleOfCluster)
      clustering.mainOfCluster[id] = clustering.mainOfBundle[bundle];
   return clustering;
}

} // namespace example::stages
