// What the stages of the example's simulation share: units, the detector's
// boxes, a portable random source, particle properties, and the records one
// stage hands to the next (a track's path, a charge deposit, the clusters).
// Internal to the example: ExampleEvent.h is its face.
#ifndef VEXIL_EXAMPLE_STAGES_H
#define VEXIL_EXAMPLE_STAGES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "ExampleEvent.h"

namespace example::stages {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLightSpeed = 29.9792458;   // cm/ns
constexpr double kElectronMass = 0.51099895; // MeV
constexpr double kDriftSpeed = 0.1098;       // cm/us
constexpr double kPointSpacing = 0.3;        // cm, the wire pitch
constexpr double kProductionCut = 0.35;      // MeV: lighter electrons deposit on the spot, as in the simulation
constexpr int kMaxTracks = 3000;             // a guard; the event stays far below it

// Process codes of mc_process.
enum Process {
   kPrimary = 0,
   kDecay = 1,
   kBremsstrahlung = 2,
   kCompton = 3,
   kPhotoElectric = 4,
   kConversion = 5,
   kHadronElastic = 6,
   kInelastic = 7,
   kNeutronCapture = 8,
   kMuonCapture = 9,
   kAnnihilation = 10,
   kIonisation = 11
};

// The active volume of the TPC, cm.
struct Box {
   double min[3];
   double max[3];
};
constexpr Box kActive{{0.0, -116.5, 0.0}, {256.35, 116.5, 1036.8}};
// Where the simulation stops following particles (the cryostat and some rock).
constexpr Box kWorld{{-250.0, -320.0, -250.0}, {500.0, 320.0, 1290.0}};

struct Vec3 {
   double x = 0, y = 0, z = 0;
   double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Norm(Vec3 a) { return std::sqrt(Dot(a, a)); }
inline Vec3 Unit(Vec3 a)
{
   double n = Norm(a);
   return n > 0 ? a * (1.0 / n) : Vec3{0, 0, 1};
}

// std::mt19937_64 is the same everywhere; the distributions of <random> are
// not, so the few needed here are written out.
class Random {
public:
   explicit Random(std::uint64_t seed) : fEngine(seed) {}
   double Uniform() { return static_cast<double>(fEngine() >> 11) * 0x1.0p-53; }
   double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
   double Gauss(double mean, double sigma)
   {
      double u1 = 1.0 - Uniform();
      double u2 = Uniform();
      return mean + sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
   }
   double Exponential(double mean) { return -mean * std::log(1.0 - Uniform()); }
   int Integer(int low, int high) { return low + static_cast<int>(Uniform() * (high - low + 1)); }
   int Poisson(double mean)
   {
      double limit = std::exp(-mean);
      double product = Uniform();
      int count = 0;
      while (product > limit) {
         ++count;
         product *= Uniform();
      }
      return count;
   }
   Vec3 Direction()
   {
      double cosTheta = Uniform(-1.0, 1.0);
      double phi = Uniform(0.0, 2.0 * kPi);
      double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
      return {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
   }
   // A direction at angle theta from axis, at a random azimuth.
   Vec3 AtAngle(Vec3 axis, double theta)
   {
      Vec3 w = Unit(axis);
      Vec3 helper = std::fabs(w.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      Vec3 u = Unit(Cross(w, helper));
      Vec3 v = Cross(w, u);
      double phi = Uniform(0.0, 2.0 * kPi);
      return Unit(w * std::cos(theta) + (u * std::cos(phi) + v * std::sin(phi)) * std::sin(theta));
   }
   Vec3 Around(Vec3 axis, double sigma) { return AtAngle(axis, std::fabs(Gauss(0.0, sigma))); }

private:
   std::mt19937_64 fEngine;
};

inline bool IsNucleus(int pdg) { return pdg > 1000000000; }
inline bool IsNeutrino(int pdg) { return std::abs(pdg) == 12 || std::abs(pdg) == 14; }

inline double MassMeV(int pdg)
{
   if (IsNucleus(pdg)) return ((pdg / 10) % 1000) * 931.494;
   switch (std::abs(pdg)) {
   case 11: return kElectronMass;
   case 13: return 105.6584;
   case 111: return 134.9768;
   case 211: return 139.5704;
   case 2112: return 939.5654;
   case 2212: return 938.2721;
   default: return 0.0;
   }
}

inline int ChargeOf(int pdg)
{
   if (IsNucleus(pdg)) return (pdg / 10000) % 1000;
   switch (pdg) {
   case 11:
   case 13:
   case -211: return -1;
   case -11:
   case -13:
   case 211:
   case 2212: return 1;
   default: return 0;
   }
}

// Mean energy loss of a heavy charged particle in liquid argon, MeV/cm, from
// the Bethe formula without density or shell corrections.
inline double StoppingPower(double ke, double mass, int charge)
{
   double gamma = 1.0 + ke / mass;
   double beta2 = 1.0 - 1.0 / (gamma * gamma);
   double betaGamma2 = beta2 * gamma * gamma;
   const double k = 0.307075 * 18.0 / 39.948 * 1.396; // MeV/cm at unit charge
   double logTerm = std::log(2.0 * kElectronMass * 1e6 * betaGamma2 / 188.0) - beta2;
   return k * charge * charge / beta2 * std::max(logTerm, 0.5);
}

// Path length until a heavy charged particle stops, tabulated against its
// kinetic energy once per kind of particle.
class RangeTable {
public:
   RangeTable(double mass, int charge) : fMass(mass), fCharge(charge)
   {
      const double step = std::pow(kHighest / kLowest, 1.0 / (kSteps - 1));
      double ke = kLowest;
      double range = 0.0;
      for (int i = 0; i < kSteps; ++i) {
         fEnergies.push_back(ke);
         fRanges.push_back(range);
         double next = ke * step;
         range += (next - ke) / StoppingPower(std::sqrt(ke * next), mass, charge);
         ke = next;
      }
   }
   double Range(double ke) const { return Interpolate(fEnergies, fRanges, ke); }
   double EnergyLeft(double residualRange) const { return Interpolate(fRanges, fEnergies, residualRange); }
   double StoppingPowerAt(double ke) const { return StoppingPower(std::max(ke, kLowest), fMass, fCharge); }

private:
   static constexpr double kLowest = 0.05;
   static constexpr double kHighest = 1e5;
   static constexpr int kSteps = 600;

   static double Interpolate(const std::vector<double>& from, const std::vector<double>& to, double value)
   {
      if (value <= from.front()) return to.front() * (from.front() > 0 ? value / from.front() : 1.0);
      if (value >= from.back()) return to.back();
      size_t i = static_cast<size_t>(std::upper_bound(from.begin(), from.end(), value) - from.begin());
      double f = (value - from[i - 1]) / (from[i] - from[i - 1]);
      return to[i - 1] + f * (to[i] - to[i - 1]);
   }

   double fMass;
   int fCharge;
   std::vector<double> fEnergies;
   std::vector<double> fRanges;
};

inline const RangeTable& RangeTableOf(int pdg)
{
   static std::map<int, RangeTable> tables;
   auto found = tables.find(pdg);
   if (found == tables.end()) found = tables.emplace(pdg, RangeTable(MassMeV(pdg), std::abs(ChargeOf(pdg)))).first;
   return found->second;
}

// Distance along dir from p, inside box, to where the box is left; 0 when p is outside.
inline double DistanceToExit(const Box& box, Vec3 p, Vec3 dir)
{
   double exit = 1e30;
   for (int i = 0; i < 3; ++i) {
      if (p[i] < box.min[i] || p[i] > box.max[i]) return 0.0;
      if (dir[i] > 0) exit = std::min(exit, (box.max[i] - p[i]) / dir[i]);
      if (dir[i] < 0) exit = std::min(exit, (box.min[i] - p[i]) / dir[i]);
   }
   return exit;
}

// The part of the segment a-b inside box, as fractions [t0, t1] of it; false when none.
inline bool ClipSegment(const Box& box, Vec3 a, Vec3 b, double& t0, double& t1)
{
   t0 = 0.0;
   t1 = 1.0;
   Vec3 d = b - a;
   for (int i = 0; i < 3; ++i) {
      if (d[i] == 0.0) {
         if (a[i] < box.min[i] || a[i] > box.max[i]) return false;
         continue;
      }
      double ta = (box.min[i] - a[i]) / d[i];
      double tb = (box.max[i] - a[i]) / d[i];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
   }
   return t0 <= t1;
}

// What the simulation keeps of a track besides its record: enough to lay
// down its ionisation afterwards.
struct TrackPath {
   Vec3 start, end;
   double ke;  // MeV at the start
   int bundle; // 0 the neutrino interaction, 1.. the cosmic muons
};

// --- Ionisation seen by the TPC --------------------------------------------

struct Deposit {
   Vec3 at;   // true position
   double q;  // electrons after recombination
   int track; // slot
};

// Clusters as the imaging finds them: a charged track joins its charged
// mother, so each piece of connected ionisation is one cluster; the e+ e- of
// one conversion start together and share theirs. A photon or neutron in
// between separates them. Each interaction's largest cluster is its main one.
struct Clustering {
   std::vector<int> clusterOfTrack;    // by slot, 0 for tracks that left nothing
   std::map<int, int> mainOfCluster;   // cluster id -> main cluster id
   std::map<int, int> bundleOfCluster; // cluster id -> interaction
   std::map<int, int> mainOfBundle;
};

inline double Round(double value, double step) { return std::round(value / step) * step; }

inline bool Inside(const Box& box, Vec3 p)
{
   for (int i = 0; i < 3; ++i)
      if (p[i] < box.min[i] || p[i] > box.max[i]) return false;
   return true;
}

// --- The interaction and the cosmic muons ----------------------------------

const Vec3 kNeutrinoVertex{130.24, -14.71, 412.63};
const double kBeamTime = 4050.0; // ns after the trigger, inside the beam gate

struct Cosmic {
   Vec3 start; // on the top face of the world
   Vec3 dir;
   double ke;   // MeV
   double time; // us after the trigger
   int pdg;
};

// A few cosmic muons of one 4.8 ms readout: two cross the TPC and make
// flashes, one clips a corner of it out of time, one misses it.
const Cosmic kCosmics[] = {
   {{60.0, 320.0, 180.0}, {0.12, -0.97, 0.21}, 3600.0, -812.4, 13},
   {{210.0, 320.0, 700.0}, {-0.31, -0.91, -0.27}, 2100.0, 1263.0, -13},
   {{300.0, 320.0, 950.0}, {-0.25, -0.90, 0.36}, 5200.0, -1240.5, 13},
   {{420.0, 320.0, 520.0}, {0.18, -0.96, 0.22}, 4400.0, -1402.7, -13},
};

// --- The stages, in the order MakeEvent runs them ---------------------------

// The neutrino interaction and the cosmic muons, tracked through the world:
// the tracks' records (slot = position) and their paths.
void Simulate(Random& random, std::vector<McTrack>& tracks, std::vector<TrackPath>& paths);
// When the interaction (bundle 0) or a cosmic muon happened, us after the beam flash.
double BundleTime(int bundle);
// The ionisation the tracks leave in the TPC, and the clusters the imaging finds in it.
std::vector<Deposit> LayDeposits(const std::vector<McTrack>& tracks, const std::vector<TrackPath>& paths,
                                 Random& random);
Clustering FindClusters(const std::vector<McTrack>& tracks, const std::vector<TrackPath>& paths,
                        const std::vector<Deposit>& deposits);
// The five space-point flavours.
void MakeSpacePoints(Event& event, const std::vector<Deposit>& deposits, const std::vector<TrackPath>& paths,
                     const Clustering& clustering, Random& random);
void MakeVertices(Event& event, const std::vector<McTrack>& tracks, const std::vector<TrackPath>& paths,
                  const Clustering& clustering, Random& random);
// The optical flashes and the matching of clusters to them.
void MakeFlashesAndMatches(Event& event, const std::vector<Deposit>& deposits, const std::vector<TrackPath>& paths,
                           const Clustering& clustering, Random& random);
void MakeDeadAreas(Event& event);

} // namespace example::stages

#endif
