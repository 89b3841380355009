// A large event of every kind the dumps read, made from a fixed seed, so the
// file written once and the numbers the floor formats agree.
#ifndef VEXIL_BENCH_EVENTDATA_H
#define VEXIL_BENCH_EVENTDATA_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ChainSchema.h"

namespace vexilbench {

constexpr int kChannels = vexil::chain::flash::kChannels;

struct SpacePoints {
   std::vector<double> x, y, z, q, nq;
   std::vector<int> clusterId, realClusterId;
};

struct Tracks {
   std::vector<int> id, pdg, process, mother;
   std::vector<std::vector<int> > daughters;
   std::vector<float> startXYZT, endXYZT, startMomentum, endMomentum; // 4 per track
};

struct Flashes {
   std::vector<double> time, totalPe, pe; // pe: kChannels per flash
   std::vector<std::vector<double> > l1Time, l1Pe;
   std::vector<int> matchCluster, matchFlash; // one per match record
   std::vector<double> matchPePred;           // kChannels per match record
};

struct Vertices {
   std::vector<double> x, y, z;
   std::vector<int> type, flagMain, clusterId;
   std::vector<std::vector<int> > subClusterIds;
};

struct DeadAreas {
   std::vector<std::vector<double> > y, z; // one polygon per entry
};

struct Event {
   SpacePoints points;
   Tracks tracks;
   Flashes flashes;
   Vertices vertices;
   DeadAreas deadAreas;
};

// How many entries of each kind an event of the given scale (1 full, 0.5
// half) holds.
struct EventSize {
   std::size_t points, tracks, flashes, matches, vertices, polygons;
   static EventSize Of(double scale);
};

Event MakeEvent(double scale);

// The first n points of every event, alone: the space points of MakeEvent
// are the first EventSize::Of(scale).points of these.
SpacePoints MakeSpacePoints(std::size_t n);

// Writes the event through rootio's writer: the chain's trees and branch
// kinds, with the given compression setting (101 zlib, 505 ZSTD).
void WriteEvent(const Event& event, const std::string& path, int compression);

// A file of the run information and the space points alone, written the
// same way, into the tree of that name (T_rec_charge unless told).
void WriteSpacePointEvent(const SpacePoints& points, const std::string& path, int compression,
                          const char* tree = vexil::chain::points::kChargeTree);

// Calls write(a temporary name) when path is not there yet, then renames it
// to path, so an interrupted run leaves nothing that looks complete.
void WriteOnce(const std::string& path, const std::function<void(const std::string&)>& write);

} // namespace vexilbench

#endif
