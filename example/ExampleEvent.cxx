/*
 * Builds one event by running the simulation, charge, clustering, light and dead-area stages in
 * order. The stages that draw share one generator, so an extra draw shifts all later ones.
 */
#include "ExampleEvent.h"

#include <utility>
#include <vector>

#include "Stages.h"

namespace example {

using namespace stages;

Event MakeEvent(std::uint64_t seed)
{
   Random random(seed);
   Event event;
   event.runNo = 5320;
   event.subRunNo = 118;
   event.eventNo = 5906;
   event.detector = 0;

   std::vector<McTrack> tracks;
   std::vector<TrackPath> paths;
   Simulate(random, tracks, paths);

   std::vector<Deposit> deposits = LayDeposits(tracks, paths, random);
   Clustering clustering = FindClusters(tracks, paths, deposits);
   MakeSpacePoints(event, deposits, paths, clustering, random);
   MakeVertices(event, tracks, paths, clustering, random);
   MakeFlashesAndMatches(event, deposits, paths, clustering, random);
   MakeDeadAreas(event);
   // Moved last, because the stages above still read the tracks.
   event.tracks = std::move(tracks);
   return event;
}

} // namespace example
