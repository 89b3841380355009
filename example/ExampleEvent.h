// One made-up but physically plausible event of a liquid-argon TPC: a muon
// neutrino interaction on argon with cosmic muons around it, as the
// reconstruction chain would store it. Everything comes from one seed, so
// the same seed gives the same event on every machine.
#ifndef VEXIL_EXAMPLE_EVENT_H
#define VEXIL_EXAMPLE_EVENT_H

#include <cstdint>
#include <vector>

#include "ChainSchema.h"

namespace example {

constexpr int kOpticalChannels = vexil::chain::flash::kChannels;

// One simulated particle. Positions in cm, times in ns, momenta in GeV.
struct McTrack {
   int id;
   int pdg;
   int process; // how the particle was made, see Process in ExampleEvent.cxx
   int mother;  // track id of the mother, 0 for a primary
   float start[4];
   float end[4];
   float startMomentum[4];
   float endMomentum[4];
   std::vector<int> daughters; // track ids
};

struct SpacePoint {
   double x, y, z;
   double q;  // charge in electrons
   double nq; // how many cells or blobs the point stands for
   int clusterId;
   int realClusterId; // main cluster of the interaction the point belongs to
};

struct Vertex {
   double x, y, z;
   int type;     // 1 neutrino interaction, 2 track end or kink, 3 shower start
   int flagMain; // 1 for the main vertex of its cluster
   int clusterId;
   std::vector<int> subClusterIds;
};

struct Flash {
   double pe[kOpticalChannels];
   double time; // us
   double totalPe;
   std::vector<double> l1FiredTime;
   std::vector<double> l1FiredPe;
};

struct Match {
   int tpcClusterId;
   int flashId; // -1 when no flash matches the cluster
   double pePred[kOpticalChannels];
};

// A dead region of the wire planes, as a polygon in (y, z).
struct DeadArea {
   std::vector<double> y;
   std::vector<double> z;
};

struct Event {
   int runNo = 0;
   int subRunNo = 0;
   int eventNo = 0;
   int detector = 0;
   std::vector<McTrack> tracks;
   std::vector<SpacePoint> truePoints;       // T_true
   std::vector<SpacePoint> simplePoints;     // T_rec
   std::vector<SpacePoint> chargePoints;     // T_rec_charge
   std::vector<SpacePoint> chargeBlobPoints; // T_rec_charge_blob
   std::vector<SpacePoint> clusterPoints;    // T_cluster
   std::vector<Vertex> vertices;
   std::vector<Flash> flashes;
   std::vector<Match> matches;
   std::vector<DeadArea> deadAreas;
};

Event MakeEvent(std::uint64_t seed);

} // namespace example

#endif
