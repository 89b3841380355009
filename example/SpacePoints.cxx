// The five space-point flavours, from the charge deposits.
#include "Stages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace example::stages {

namespace {

struct Imaged {
   SpacePoint point;
   bool ghost;
};

// The points of the imaging: true positions moved by the drift time of their
// interaction, snapped to the wire grid and smeared, with ghosts (wire
// crossings that hold no charge) among them.
std::vector<Imaged> Image(const std::vector<Deposit>& deposits, const std::vector<TrackPath>& paths,
                          const Clustering& clustering, Random& random)
{
   std::vector<Imaged> imaged;
   for (const Deposit& deposit : deposits) {
      int cluster = clustering.clusterOfTrack[static_cast<size_t>(deposit.track)];
      int main = clustering.mainOfCluster.at(cluster);
      double shift = kDriftSpeed * BundleTime(paths[static_cast<size_t>(deposit.track)].bundle);
      SpacePoint point{Round(deposit.at.x + shift + random.Gauss(0.0, 0.15), 0.01),
                       Round(deposit.at.y + random.Gauss(0.0, 0.1), kPointSpacing),
                       Round(deposit.at.z + random.Gauss(0.0, 0.1), kPointSpacing),
                       0.0,
                       1.0,
                       cluster,
                       main};
      imaged.push_back(Imaged{point, false});
      if (random.Uniform() < 0.12) {
         SpacePoint ghost = point;
         ghost.y = Round(point.y + random.Gauss(0.0, 8.0), kPointSpacing);
         ghost.z = Round(point.z + random.Gauss(0.0, 8.0), kPointSpacing);
         imaged.push_back(Imaged{ghost, true});
      }
   }
   return imaged;
}

} // namespace

void MakeSpacePoints(Event& event, const std::vector<Deposit>& deposits, const std::vector<TrackPath>& paths,
                     const Clustering& clustering, Random& random)
{
   for (const Deposit& deposit : deposits) {
      int cluster = clustering.clusterOfTrack[static_cast<size_t>(deposit.track)];
      double shift = kDriftSpeed * BundleTime(paths[static_cast<size_t>(deposit.track)].bundle);
      event.truePoints.push_back(SpacePoint{deposit.at.x + shift, deposit.at.y, deposit.at.z, std::round(deposit.q),
                                            1.0, cluster, clustering.mainOfCluster.at(cluster)});
   }

   std::vector<Imaged> imaged = Image(deposits, paths, clustering, random);
   for (const Imaged& entry : imaged) event.simplePoints.push_back(entry.point);

   // Charge solving gives each cell its charge and drops most ghosts.
   std::vector<size_t> sourceOf; // deposit index of each charge point
   size_t depositIndex = 0;
   for (const Imaged& entry : imaged) {
      if (!entry.ghost) ++depositIndex;
      if (entry.ghost && random.Uniform() > 0.2) continue;
      SpacePoint point = entry.point;
      double q = entry.ghost ? random.Exponential(2000.0) : deposits[depositIndex - 1].q * random.Gauss(1.0, 0.12);
      point.q = std::round(std::max(q, 0.0));
      point.nq = random.Integer(1, 3);
      event.chargePoints.push_back(point);
   }

   // Blobs: neighbouring cells of one cluster merged in pairs.
   const std::vector<SpacePoint>& cells = event.chargePoints;
   for (size_t i = 0; i < cells.size(); ++i) {
      SpacePoint blob = cells[i];
      if (i + 1 < cells.size() && cells[i + 1].clusterId == blob.clusterId) {
         const SpacePoint& next = cells[i + 1];
         double q = blob.q + next.q;
         double wa = q > 0 ? blob.q / q : 0.5;
         blob.x = Round(wa * blob.x + (1 - wa) * next.x, 0.01);
         blob.y = Round(wa * blob.y + (1 - wa) * next.y, 0.01);
         blob.z = Round(wa * blob.z + (1 - wa) * next.z, 0.01);
         blob.q = q;
         blob.nq = blob.nq + next.nq;
         ++i;
      }
      event.chargeBlobPoints.push_back(blob);
   }

   // Clustering keeps the blobs of clusters with some substance.
   std::map<int, int> blobsOfCluster;
   for (const SpacePoint& blob : event.chargeBlobPoints) ++blobsOfCluster[blob.clusterId];
   for (const SpacePoint& blob : event.chargeBlobPoints)
      if (blobsOfCluster[blob.clusterId] >= 3) event.clusterPoints.push_back(blob);
}

} // namespace example::stages
