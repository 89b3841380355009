// The reconstructed vertices: interaction points, track ends and kinks, shower starts.
#include "Stages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace example::stages {

// Track ids run from 1, so id n sits at index n - 1 of both tracks and paths, which must stay
// parallel. Every vertex goes through add, which draws from random only for those it keeps, so
// adding or reordering calls changes all later draws.
void MakeVertices(Event& event, const std::vector<McTrack>& tracks, const std::vector<TrackPath>& paths,
                  const Clustering& clustering, Random& random)
{
   // Id 0 means no track and gives cluster 0, the same value as a track that left nothing.
   auto clusterOf = [&](int id) { return id > 0 ? clustering.clusterOfTrack[static_cast<size_t>(id - 1)] : 0; };
   // Sorting comes first because unique drops only adjacent duplicates: {4, 0, 4} ends as {4}. The
   // box test uses the true position, before the drift shift, so a stored x may lie outside the
   // box.
   auto add = [&](Vec3 at, int bundle, int type, int flagMain, std::vector<int> subClusters) {
      std::sort(subClusters.begin(), subClusters.end());
      subClusters.erase(std::unique(subClusters.begin(), subClusters.end()), subClusters.end());
      subClusters.erase(std::remove(subClusters.begin(), subClusters.end(), 0), subClusters.end());
      if (subClusters.empty() || !Inside(kActive, at)) return;
      double shift = kDriftSpeed * BundleTime(bundle);
      event.vertices.push_back(Vertex{Round(at.x + shift + random.Gauss(0.0, 0.3), 0.01),
                                      Round(at.y + random.Gauss(0.0, 0.3), 0.01),
                                      Round(at.z + random.Gauss(0.0, 0.3), 0.01), type, flagMain,
                                      clustering.mainOfBundle.at(bundle), subClusters});
   };

   // The neutrino vertex joins the clusters of the charged primaries.
   std::vector<int> atVertex;
   // Neutral primaries may contribute 0 here, which add removes.
   for (const McTrack& track : tracks)
      if (track.mother == 0 && paths[static_cast<size_t>(track.id - 1)].bundle == 0)
         atVertex.push_back(clusterOf(track.id));
   add(kNeutrinoVertex, 0, 1, 1, atVertex);

   // A cosmic muon's main vertex is where it leaves the TPC.
   for (const McTrack& track : tracks) {
      // t1 is the fraction of the path where it exits the box; it stays 1 for a muon that ends
      // inside, putting the vertex at its end.
      const TrackPath& path = paths[static_cast<size_t>(track.id - 1)];
      double t0, t1;
      if (track.mother == 0 && path.bundle > 0 && ClipSegment(kActive, path.start, path.end, t0, t1))
         add(path.start + (path.end - path.start) * t1, path.bundle, 2, 1, {clusterOf(track.id)});
   }

   for (const McTrack& track : tracks) {
      int bundle = paths[static_cast<size_t>(track.id - 1)].bundle;
      Vec3 end = paths[static_cast<size_t>(track.id - 1)].end;
      int kind = std::abs(track.pdg);
      bool longEnough = Norm(end - paths[static_cast<size_t>(track.id - 1)].start) > 1.0;
      if ((kind == 13 || kind == 211 || kind == 2212) && longEnough && !track.daughters.empty()) {
         // Where a muon decays, a pion stops or a hadron breaks up a nucleus.
         std::vector<int> joined{clusterOf(track.id)};
         // Only a charged daughter born within 0.5 cm of the end counts; an electron knocked loose
         // 2 cm earlier does not.
         bool atEnd = false;
         for (int daughter : track.daughters) {
            const TrackPath& path = paths[static_cast<size_t>(daughter - 1)];
            if (Norm(path.start - end) < 0.5 && ChargeOf(tracks[static_cast<size_t>(daughter - 1)].pdg) != 0) {
               joined.push_back(clusterOf(daughter));
               atEnd = true;
            }
         }
         // One vertex per track, however many daughters matched.
         if (atEnd) add(end, bundle, 2, bundle == 0 ? 0 : 1, joined);
      }
      // Taking only the electron gives one vertex per pair. The mother checks must precede the
      // lookups, since id 0 would wrap to a huge index.
      if (track.process == kConversion && track.pdg == 11 && track.mother > 0 &&
          tracks[static_cast<size_t>(track.mother - 1)].mother > 0 &&
          tracks[static_cast<size_t>(tracks[static_cast<size_t>(track.mother - 1)].mother - 1)].pdg == 111)
         add(paths[static_cast<size_t>(track.id - 1)].start, bundle, 3, 0, {clusterOf(track.id)});
   }
}

} // namespace example::stages
