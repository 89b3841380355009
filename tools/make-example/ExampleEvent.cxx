/*
 * Makes one synthetic detector event from a seed. Simulator shoots particles recursively and keeps
 * two parallel lists, the track records and their paths, both indexed by slot, which is the track
 * id minus one. The charged paths become charge deposits, the deposits become clusters, and from
 * these come the space points, vertices, flashes and matches, while the dead areas depend on fixed
 * bands alone. MakeEvent runs the stages in that order, since each needs the results before it.
 * One Random feeds them in turn, so a draw added, removed or moved changes what follows.
 */
#include "ExampleEvent.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace example {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLightSpeed = 29.9792458; // cm/ns
constexpr double kElectronMass = 0.51099895; // MeV
// Turns an interaction's time offset into a shift in x: 1263 us gives 1263 * 0.1098 = 138.7 cm.
constexpr double kDriftSpeed = 0.1098;     // cm/us
constexpr double kPointSpacing = 0.3;      // cm, the wire pitch
constexpr double kProductionCut = 0.35;    // MeV: lighter electrons deposit on the spot, as in the simulation
// At this size Shoot returns 0 and makes no track; real ids start at 1.
constexpr int kMaxTracks = 3000;           // a guard; the event stays far below it

// Process codes of mc_process.
enum Process {
   kPrimary = 0,
   kDecay = 1,
   kBremsstrahlung = 2,
   kCompton = 3,
   kPhotoElectric = 4,
   // Also steers later stages: FindClusters joins the pair by this code and MakeVertices looks for
   // it.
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
   // Indices 0, 1 and 2 are x, y and z, matching Vec3::operator[].
   double min[3];
   double max[3];
};
constexpr Box kActive{{0.0, -116.5, 0.0}, {256.35, 116.5, 1036.8}};
// Where the simulation stops following particles (the cryostat and some rock).
constexpr Box kWorld{{-250.0, -320.0, -250.0}, {500.0, 320.0, 1290.0}};

struct Vec3 {
   double x = 0, y = 0, z = 0;
   // Any index other than 0 or 1 gives z.
   double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Norm(Vec3 a) { return std::sqrt(Dot(a, a)); }
Vec3 Unit(Vec3 a)
{
   double n = Norm(a);
   // A zero vector yields the z axis instead of a division by zero; LayDeposits meets this for
   // tracks that end where they start.
   return n > 0 ? a * (1.0 / n) : Vec3{0, 0, 1};
}

// std::mt19937_64 is the same everywhere; the distributions of <random> are
// not, so the few needed here are written out.
class Random {
public:
   explicit Random(std::uint64_t seed) : fEngine(seed) {}
   // The top 53 bits times 2^-53 fill a double exactly and give values from 0 up to but not
   // including 1.
   double Uniform() { return static_cast<double>(fEngine() >> 11) * 0x1.0p-53; }
   double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
   double Gauss(double mean, double sigma)
   {
      // Moves the draw to (0, 1], so the logarithm stays finite. Each call uses two draws and
      // returns one normal value.
      double u1 = 1.0 - Uniform();
      double u2 = Uniform();
      return mean + sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
   }
   double Exponential(double mean) { return -mean * std::log(1.0 - Uniform()); }
   // Both ends are included: Integer(1, 2) truncates a number in [0, 2) to 0 or 1 and adds 1.
   int Integer(int low, int high) { return low + static_cast<int>(Uniform() * (high - low + 1)); }
   // Multiplies uniform numbers until the product drops to exp(-mean); the count is the number of
   // factors after the first. It uses count + 1 draws, so the length of the random sequence
   // depends on the result. A mean of 0 gives 0.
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
      // A uniform cosine, not a uniform angle, spreads directions evenly over the sphere.
      double cosTheta = Uniform(-1.0, 1.0);
      double phi = Uniform(0.0, 2.0 * kPi);
      double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
      return {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
   }
   // A direction at angle theta from axis, at a random azimuth.
   Vec3 AtAngle(Vec3 axis, double theta)
   {
      Vec3 w = Unit(axis);
      // The helper must not be nearly parallel to w, or the cross product would be close to zero
      // and u ill defined.
      Vec3 helper = std::fabs(w.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      Vec3 u = Unit(Cross(w, helper));
      Vec3 v = Cross(w, u);
      double phi = Uniform(0.0, 2.0 * kPi);
      return Unit(w * std::cos(theta) + (u * std::cos(phi) + v * std::sin(phi)) * std::sin(theta));
   }
   // The angle is the size of a normal deviate, in radians.
   Vec3 Around(Vec3 axis, double sigma) { return AtAngle(axis, std::fabs(Gauss(0.0, sigma))); }

private:
   std::mt19937_64 fEngine;
};

bool IsNucleus(int pdg) { return pdg > 1000000000; }
// Covers both signs of the electron and muon kinds, the ones this code creates.
bool IsNeutrino(int pdg) { return std::abs(pdg) == 12 || std::abs(pdg) == 14; }

double MassMeV(int pdg)
{
   // The mass number stands in the digits before the last: 1000180400 / 10 % 1000 = 40, so the
   // mass is 40 * 931.494 MeV.
   if (IsNucleus(pdg)) return ((pdg / 10) % 1000) * 931.494;
   switch (std::abs(pdg)) {
   case 11: return kElectronMass;
   case 13: return 105.6584;
   case 111: return 134.9768;
   case 211: return 139.5704;
   case 2112: return 939.5654;
   case 2212: return 938.2721;
   // Photons and neutrinos land here; FlightTime takes a mass of 0 to mean the speed of light.
   default: return 0.0;
   }
}

int ChargeOf(int pdg)
{
   // The charge number sits above the mass number: 1000180400 / 10000 % 1000 = 18.
   if (IsNucleus(pdg)) return (pdg / 10000) % 1000;
   switch (pdg) {
   case 11: case 13: case -211: return -1;
   case -11: case -13: case 211: case 2212: return 1;
   default: return 0;
   }
}

// Mean energy loss of a heavy charged particle in liquid argon, MeV/cm, from
// the Bethe formula without density or shell corrections.
double StoppingPower(double ke, double mass, int charge)
{
   double gamma = 1.0 + ke / mass;
   double beta2 = 1.0 - 1.0 / (gamma * gamma);
   double betaGamma2 = beta2 * gamma * gamma;
   const double k = 0.307075 * 18.0 / 39.948 * 1.396; // MeV/cm at unit charge
   double logTerm = std::log(2.0 * kElectronMass * 1e6 * betaGamma2 / 188.0) - beta2;
   // The floor keeps the loss positive where the logarithm turns negative, as for a proton of 0.05
   // MeV. Without it the ranges would not rise with energy and could not be searched. The charge
   // must not be 0, or the loss is 0 and RangeTable divides by it.
   return k * charge * charge / beta2 * std::max(logTerm, 0.5);
}

// Path length until a heavy charged particle stops, tabulated against its
// kinetic energy once per kind of particle.
class RangeTable {
public:
   // The energies rise by a constant factor of about 1.0245, so low and high energies are covered
   // with the same relative precision. Each step adds its energy difference divided by the
   // stopping power at the step's geometric mean. The range at the lowest energy counts as 0.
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
   // The inverse of Range, by swapping the two columns; both rise steadily, so either can be
   // searched.
   double EnergyLeft(double residualRange) const { return Interpolate(fRanges, fEnergies, residualRange); }
   // The energy is held at the lowest tabulated value, since at 0 the velocity is 0 and
   // StoppingPower would divide by it.
   double StoppingPowerAt(double ke) const { return StoppingPower(std::max(ke, kLowest), fMass, fCharge); }

private:
   static constexpr double kLowest = 0.05;
   static constexpr double kHighest = 1e5;
   static constexpr int kSteps = 600;

   static double Interpolate(const std::vector<double>& from, const std::vector<double>& to, double value)
   {
      // Below the table an energy gives range 0. In the other direction the first range is 0, so a
      // residual range of 0 gives 0.05 MeV, not 0; FollowCharged sets the energy of a stopped
      // track itself.
      if (value <= from.front()) return to.front() * (from.front() > 0 ? value / from.front() : 1.0);
      if (value >= from.back()) return to.back();
      // The ends are handled above, so upper_bound finds an element with a smaller or equal one
      // before it, and both i - 1 and i are valid.
      size_t i = static_cast<size_t>(std::upper_bound(from.begin(), from.end(), value) - from.begin());
      double f = (value - from[i - 1]) / (from[i] - from[i - 1]);
      return to[i - 1] + f * (to[i] - to[i - 1]);
   }

   double fMass;
   int fCharge;
   std::vector<double> fEnergies;
   std::vector<double> fRanges;
};

// Builds the table at the first request for a particle code and keeps it for later events.
// References into a std::map survive insertions, so a caller may hold one while other kinds are
// added. The particle must be charged.
const RangeTable& RangeTableOf(int pdg)
{
   static std::map<int, RangeTable> tables;
   auto found = tables.find(pdg);
   if (found == tables.end())
      found = tables.emplace(pdg, RangeTable(MassMeV(pdg), std::abs(ChargeOf(pdg)))).first;
   return found->second;
}

// Distance along dir from p, inside box, to where the box is left; 0 when p is outside.
double DistanceToExit(const Box& box, Vec3 p, Vec3 dir)
{
   // Takes the nearest of the faces ahead; dir must be a unit vector for the result to be in cm.
   // From y = 320 with dir.y = -0.97 the bottom of the world at -320 is 640 / 0.97, about 660 cm
   // away.
   double exit = 1e30;
   for (int i = 0; i < 3; ++i) {
      // Points on a face count as inside, which the cosmic muons need, as they start on the
      // world's top face.
      if (p[i] < box.min[i] || p[i] > box.max[i]) return 0.0;
      if (dir[i] > 0) exit = std::min(exit, (box.max[i] - p[i]) / dir[i]);
      if (dir[i] < 0) exit = std::min(exit, (box.min[i] - p[i]) / dir[i]);
   }
   return exit;
}

// The part of the segment a-b inside box, as fractions [t0, t1] of it; false when none.
bool ClipSegment(const Box& box, Vec3 a, Vec3 b, double& t0, double& t1)
{
   // Each axis narrows the interval. A path from y = 320 to -320 lies between y = -116.5 and 116.5
   // for t from 0.318 to 0.682. An empty overlap leaves t0 above t1.
   t0 = 0.0;
   t1 = 1.0;
   Vec3 d = b - a;
   for (int i = 0; i < 3; ++i) {
      // A segment parallel to this pair of faces would divide by zero; it is either between them
      // for its whole length or outside.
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
   // Kept in double at the same index as the McTrack, whose own points are rounded to float.
   Vec3 start, end;
   double ke;   // MeV at the start
   int bundle;  // 0 the neutrino interaction, 1.. the cosmic muons
};

// Follows particles depth first: a secondary and its descendants are stored before the next
// secondary of the same mother, so a daughter's id is higher than its mother's. The Random is held
// by reference and must outlive the simulator.
class Simulator {
public:
   explicit Simulator(Random& random) : fRandom(random) {}

   // Creates the track and follows it and everything it makes; returns its id.
   int Shoot(int pdg, int process, int motherId, Vec3 position, double time, Vec3 dir, double ke, int bundle)
   {
      // Comes before the mother's list is touched, so a track that is not made leaves no daughter
      // entry.
      if (static_cast<int>(fTracks.size()) >= kMaxTracks) return 0;
      int slot = static_cast<int>(fTracks.size());
      McTrack track{};
      track.id = slot + 1;
      track.pdg = pdg;
      track.process = process;
      track.mother = motherId;
      SetPoint(track.start, position, time);
      SetMomentum(track.startMomentum, pdg, dir, ke);
      // The record and path must exist before Follow runs, because the secondaries shot from there
      // read this track's bundle and add themselves to its daughters.
      fTracks.push_back(track);
      fPaths.push_back(TrackPath{position, position, ke, bundle});
      if (motherId > 0) fTracks[static_cast<size_t>(motherId - 1)].daughters.push_back(track.id);

      // Defaults for the followers that do not set a value: straight tracks keep dir as their end
      // direction, and a neutral pion keeps an end energy of 0.
      Vec3 end = position;
      double endTime = time;
      double endKe = 0.0;
      Vec3 endDir = dir;
      Follow(slot, pdg, position, time, dir, ke, end, endTime, endDir, endKe);
      // The slot is looked up again because secondaries may have grown the vector and moved its
      // elements; a reference taken before Follow could dangle.
      SetPoint(fTracks[static_cast<size_t>(slot)].end, end, endTime);
      SetMomentum(fTracks[static_cast<size_t>(slot)].endMomentum, pdg, endDir, endKe);
      fPaths[static_cast<size_t>(slot)].end = end;
      return track.id;
   }

   // Empties the simulator of its tracks, so it must come after the last Shoot or Tracks. The
   // paths stay.
   std::vector<McTrack> TakeTracks() { return std::move(fTracks); }
   const std::vector<TrackPath>& Paths() const { return fPaths; }
   const std::vector<McTrack>& Tracks() const { return fTracks; }

private:
   static void SetPoint(float* out, Vec3 p, double t)
   {
      out[0] = static_cast<float>(p.x);
      out[1] = static_cast<float>(p.y);
      out[2] = static_cast<float>(p.z);
      out[3] = static_cast<float>(t);
   }
   // Stores momentum and total energy in GeV. A muon of 782 MeV has 782 + 105.66 = 887.66 MeV in
   // all and a momentum of 881.35 MeV, stored as 0.888 and 0.881. The lower bound of 0 catches
   // rounding below the root.
   static void SetMomentum(float* out, int pdg, Vec3 dir, double ke)
   {
      double mass = MassMeV(pdg);
      double energy = ke + mass;
      double p = std::sqrt(std::max(energy * energy - mass * mass, 0.0));
      out[0] = static_cast<float>(dir.x * p / 1000.0);
      out[1] = static_cast<float>(dir.y * p / 1000.0);
      out[2] = static_cast<float>(dir.z * p / 1000.0);
      out[3] = static_cast<float>(energy / 1000.0);
   }
   static double FlightTime(double distance, int pdg, double ke)
   {
      double mass = MassMeV(pdg);
      if (mass == 0.0) return distance / kLightSpeed;
      double gamma = 1.0 + ke / mass;
      double beta = std::sqrt(1.0 - 1.0 / (gamma * gamma));
      // The floor on the velocity avoids a division by zero for a particle at rest.
      return distance / (std::max(beta, 0.01) * kLightSpeed);
   }

   // Turns the slot into the mother's id and hands on the bundle, so everything an interaction
   // produces carries its number.
   int Daughter(int slot, int pdg, int process, Vec3 p, double t, Vec3 dir, double ke)
   {
      return Shoot(pdg, process, slot + 1, p, t, dir, ke, fPaths[static_cast<size_t>(slot)].bundle);
   }

   // Picks the follower by particle kind. The last branch takes whatever is left as heavy and
   // charged, so a new neutral kind needs its own branch before it; RangeTable cannot handle
   // charge 0.
   void Follow(int slot, int pdg, Vec3 p, double t, Vec3 dir, double ke, Vec3& end, double& endTime, Vec3& endDir,
               double& endKe)
   {
      int kind = std::abs(pdg);
      if (IsNeutrino(pdg)) {
         // Neutrinos cross the world without interacting and keep their energy.
         end = p + dir * DistanceToExit(kWorld, p, dir);
         endTime = t + Norm(end - p) / kLightSpeed;
         endKe = ke;
      } else if (kind == 22) {
         FollowPhoton(slot, p, t, dir, ke, end, endTime, endDir, endKe);
      } else if (kind == 11) {
         FollowElectron(slot, pdg, p, t, dir, ke, end, endTime, endKe);
      } else if (kind == 111) {
         DecayNeutralPion(slot, p, t, dir, ke);
         end = p;
         endTime = t + 8.5e-8;
      } else if (kind == 2112) {
         FollowNeutron(slot, p, t, dir, ke, end, endTime, endDir, endKe);
      } else {
         FollowCharged(slot, pdg, p, t, dir, ke, end, endTime, endKe);
      }
   }

   // Muons, pions, protons and nuclei: they slow down along a straight line,
   // may interact on the way, and stop, decay or get captured at the end.
   void FollowCharged(int slot, int pdg, Vec3 p, double t, Vec3 dir, double ke, Vec3& end, double& endTime,
                      double& endKe)
   {
      const RangeTable& table = RangeTableOf(pdg);
      double range = table.Range(ke);
      double toExit = DistanceToExit(kWorld, p, dir);
      // The track ends at whichever comes first, its stopping point or the edge of the world.
      double length = std::min(range, toExit);

      // Hadrons may interact on the way; the track ends there.
      double interactionLength = pdg == 211 ? 55.0 : pdg == 2212 ? 85.0 : 0.0;
      bool interacts = false;
      // Muons and nuclei have an interaction length of 0 and skip this, as do hadrons of 30 MeV or
      // less.
      if (interactionLength > 0.0 && ke > 30.0) {
         double distance = fRandom.Exponential(interactionLength);
         if (distance < length) {
            length = distance;
            interacts = true;
         }
      }
      // Runs once the length is final, so no electron starts beyond the end of the track. A proton
      // of 193 MeV could pass an electron at most 0.46 MeV, below the 1 MeV at which these
      // electrons begin.
      if (pdg == 13 || pdg == -13 || pdg == 211) EmitDeltaRays(slot, pdg, p, t, dir, ke, length);

      end = p + dir * length;
      // The range that was not used up tells the remaining energy.
      endKe = length < range ? table.EnergyLeft(range - length) : 0.0;
      endTime = t + FlightTime(length, pdg, 0.5 * (ke + endKe));
      if (interacts) {
         HadronInelastic(slot, end, endTime, dir, endKe, pdg == 211);
         // The energy has gone into the reaction products, so the record ends with 0.
         endKe = 0.0;
         return;
      }
      // A track that stopped has length equal to range, so a shorter one was cut off by the
      // world's edge and has no decay.
      if (length < range) return; // left the world
      if (pdg == 13) {
         // A stopped negative muon is captured in 30 of 100 cases and decays in the rest; a
         // positive one always decays.
         if (fRandom.Uniform() < 0.3)
            MuonCapture(slot, end, endTime);
         else
            MuonDecay(slot, true, end, endTime);
      } else if (pdg == -13) {
         MuonDecay(slot, false, end, endTime);
      } else if (pdg == 211) {
         double decayTime = endTime + fRandom.Exponential(26.0);
         Vec3 muonDir = fRandom.Direction();
         // The muon and neutrino leave a pion at rest in opposite directions. Their 4.12 + 29.79 =
         // 33.91 MeV is the mass difference of pion and muon.
         Daughter(slot, -13, kDecay, end, decayTime, muonDir, 4.12);
         Daughter(slot, 14, kDecay, end, decayTime, muonDir * -1.0, 29.79);
      }
   }

   void EmitDeltaRays(int slot, int pdg, Vec3 p, double t, Vec3 dir, double ke, double length)
   {
      double mass = MassMeV(pdg);
      double gamma = 1.0 + ke / mass;
      double beta2 = 1.0 - 1.0 / (gamma * gamma);
      // Knock-on electrons between 1 and 30 MeV, whose number per cm falls as 1/T^2.
      const double low = 1.0, high = 30.0;
      // The integral of 1/T^2 from low to high gives the last factor. Near the speed of light this
      // is about 0.093 electrons per cm, or some 62 on 660 cm.
      double perCm = 0.1535 * 18.0 / 39.948 * 1.396 / beta2 * (1.0 / low - 1.0 / high);
      int count = fRandom.Poisson(perCm * length);
      std::vector<double> where;
      for (int i = 0; i < count; ++i) where.push_back(fRandom.Uniform(0.0, length));
      // Sorted so that the ids of the electrons rise along the track.
      std::sort(where.begin(), where.end());
      for (double s : where) {
         // Inverts the 1/T^2 distribution: a draw of 0 gives 1 MeV, 0.5 gives 1.94 MeV, and draws
         // near 1 approach 30 MeV.
         double energy = 1.0 / (1.0 / low - fRandom.Uniform() * (1.0 / low - 1.0 / high));
         double maxTransfer = 2.0 * kElectronMass * (gamma * gamma - 1.0);
         // An electron above the kinematic limit is dropped, not drawn again, so slower particles
         // give fewer of them.
         if (energy > maxTransfer) continue;
         // Harder electrons go more forward: 1 MeV leaves at about 45 degrees.
         double cosTheta = std::min(1.0, std::sqrt(energy / (energy + 2.0 * kElectronMass)));
         Vec3 at = p + dir * s;
         Daughter(slot, 11, kIonisation, at, t + FlightTime(s, pdg, ke), fRandom.AtAngle(dir, std::acos(cosTheta)),
                  energy);
      }
   }

   void MuonDecay(int slot, bool negative, Vec3 at, double t)
   {
      double decayTime = t + fRandom.Exponential(negative ? 600.0 : 2197.0);
      // Michel spectrum x^2 (3 - 2x), x the fraction of the end point.
      double x = 0.0;
      // Rejection sampling: the spectrum reaches its maximum of 1 at x = 1, so it can be compared
      // with a uniform draw directly.
      do {
         x = fRandom.Uniform();
      } while (fRandom.Uniform() > x * x * (3.0 - 2.0 * x));
      double electronEnergy = x * 52.83;
      Vec3 electronDir = fRandom.Direction();
      // electronEnergy is the total energy, while Shoot expects kinetic energy, hence the
      // subtracted mass; the floor keeps it positive.
      Daughter(slot, negative ? 11 : -11, kDecay, at, decayTime, electronDir, std::max(electronEnergy - kElectronMass, 0.1));
      // What the electron leaves is split between the two neutrinos, so the three total energies
      // add up to 105.66 MeV.
      double rest = 105.66 - electronEnergy;
      double share = fRandom.Uniform(0.3, 0.7);
      Daughter(slot, negative ? 14 : -14, kDecay, at, decayTime, fRandom.Direction(), rest * share);
      Daughter(slot, negative ? -12 : 12, kDecay, at, decayTime, fRandom.Direction(), rest * (1.0 - share));
   }

   void MuonCapture(int slot, Vec3 at, double t)
   {
      double captureTime = t + fRandom.Exponential(600.0);
      Daughter(slot, 14, kMuonCapture, at, captureTime, fRandom.Direction(), fRandom.Uniform(80.0, 95.0));
      int neutrons = fRandom.Integer(1, 2);
      for (int i = 0; i < neutrons; ++i)
         Daughter(slot, 2112, kMuonCapture, at, captureTime, fRandom.Direction(), fRandom.Exponential(8.0));
      Daughter(slot, 22, kMuonCapture, at, captureTime, fRandom.Direction(), fRandom.Uniform(0.5, 6.0));
      Daughter(slot, 1000170400 - 10 * (neutrons - 1), kMuonCapture, at, captureTime, fRandom.Direction(), 0.01);
   }

   // A pion or proton that breaks up an argon nucleus.
   void HadronInelastic(int slot, Vec3 at, double t, Vec3 dir, double ke, bool pion)
   {
      // Each pion, proton or neutron takes a fraction of what is left, so together they stay below
      // ke: of 100 MeV a first proton with 0.25 takes 25, and the next share comes from 75. The
      // nuclei and photons have energies drawn on their own.
      double available = ke;
      if (pion && ke > 120.0 && fRandom.Uniform() < 0.5) {
         double share = fRandom.Uniform(0.3, 0.6) * available;
         Daughter(slot, 211, kInelastic, at, t, fRandom.Around(dir, 0.6), share);
         available -= share;
      }
      int protons = fRandom.Integer(1, 2);
      for (int i = 0; i < protons; ++i) {
         double share = fRandom.Uniform(0.15, 0.35) * available;
         Daughter(slot, 2212, kInelastic, at, t, fRandom.Around(dir, 0.9), share);
         available -= share;
      }
      double share = fRandom.Uniform(0.2, 0.4) * available;
      Daughter(slot, 2112, kInelastic, at, t, fRandom.Around(dir, 1.0), share);
      Daughter(slot, fRandom.Uniform() < 0.5 ? 1000010020 : 1000020040, kInelastic, at, t, fRandom.Direction(),
               fRandom.Uniform(2.0, 25.0));
      int photons = fRandom.Integer(1, 2);
      for (int i = 0; i < photons; ++i)
         Daughter(slot, 22, kInelastic, at, t, fRandom.Direction(), fRandom.Uniform(0.8, 4.5));
      Daughter(slot, pion ? 1000170370 : 1000180380, kInelastic, at, t, fRandom.Direction(), fRandom.Uniform(0.5, 3.0));
   }

   // Elastic scatters off argon (each leaves a recoiling nucleus), then
   // capture with its gamma cascade, unless it breaks up a nucleus first.
   void FollowNeutron(int slot, Vec3 p, double t, Vec3 dir, double ke, Vec3& end, double& endTime, Vec3& endDir,
                      double& endKe)
   {
      // After 12 scatters the neutron is treated as thermalised, whatever energy it still has.
      for (int scatter = 0; scatter < 12; ++scatter) {
         double step = fRandom.Exponential(35.0);
         double toExit = DistanceToExit(kWorld, p, dir);
         if (step >= toExit) {
            end = p + dir * toExit;
            endTime = t + FlightTime(toExit, 2112, ke);
            endDir = dir;
            endKe = ke;
            return;
         }
         // Time is added with the energy before the scatter, and position and time move together,
         // so the secondaries below start at the scatter point.
         t += FlightTime(step, 2112, ke);
         p = p + dir * step;
         if (ke > 50.0 && fRandom.Uniform() < 0.35) {
            double available = ke;
            double protonShare = fRandom.Uniform(0.2, 0.45) * available;
            Daughter(slot, 2212, kInelastic, p, t, fRandom.Around(dir, 0.8), protonShare);
            available -= protonShare;
            Daughter(slot, 2112, kInelastic, p, t, fRandom.Around(dir, 1.0), fRandom.Uniform(0.2, 0.5) * available);
            Daughter(slot, 22, kInelastic, p, t, fRandom.Direction(), fRandom.Uniform(1.0, 4.0));
            Daughter(slot, 1000180390, kInelastic, p, t, fRandom.Direction(), fRandom.Uniform(0.5, 2.5));
            end = p;
            endTime = t;
            endKe = 0.0;
            return;
         }
         // A scatter costs up to 9.5 % of the energy, at most 5.8 of 61 MeV. A recoil of 0.1 MeV
         // or less is still subtracted but gets no track.
         double recoil = ke * 0.095 * fRandom.Uniform();
         if (recoil > 0.1) Daughter(slot, 1000180400, kHadronElastic, p, t, fRandom.Direction(), recoil);
         ke -= recoil;
         // Cosines from -0.6 to 1 favour the forward direction.
         dir = fRandom.AtAngle(dir, std::acos(fRandom.Uniform(-0.6, 1.0)));
         if (ke < 0.5) break;
      }
      // Thermalised; captured on argon 40, which gives off 6.1 MeV in gammas.
      t += fRandom.Exponential(2.0e5);
      end = p;
      endTime = t;
      endDir = dir;
      endKe = 0.0;
      double cascade = 6.099;
      // Photons are drawn until little is left. At 1.2 MeV or less the remainder goes out as one
      // photon; 0.3 or less is dropped. After 4.0 MeV, 2.099 remain; a draw of 0.9 leaves 1.199
      // for the last photon, whereas a draw of 1.9 leaves 0.199, which is not emitted.
      while (cascade > 0.3) {
         double energy = cascade > 1.2 ? fRandom.Uniform(0.5, cascade) : cascade;
         Daughter(slot, 22, kNeutronCapture, p, t, fRandom.Direction(), energy);
         cascade -= energy;
      }
      Daughter(slot, 1000180410, kNeutronCapture, p, t, fRandom.Direction(), 0.0004);
   }

   void DecayNeutralPion(int slot, Vec3 at, double t, Vec3 dir, double ke)
   {
      double mass = MassMeV(111);
      double energy = ke + mass;
      double momentum = std::sqrt(energy * energy - mass * mass);
      // The pion's velocity as a vector, in units of the speed of light.
      Vec3 beta = dir * (momentum / energy);
      double gamma = energy / mass;
      Vec3 restDir = fRandom.Direction();
      // In the pion's rest frame the photons fly apart with half the mass each; both are then
      // boosted. The boost terms have opposite signs, so the two energies add up to gamma * mass,
      // the pion's total energy.
      for (double sign : {1.0, -1.0}) {
         Vec3 pRest = restDir * (sign * mass / 2.0);
         double eRest = mass / 2.0;
         double bp = Dot(beta, pRest);
         double b2 = Dot(beta, beta);
         double eLab = gamma * (eRest + bp);
         // Divides by the square of the velocity, so the pion must be moving; the one shot here
         // has 212 MeV.
         Vec3 pLab = pRest + beta * ((gamma - 1.0) * bp / b2 + gamma * eRest);
         Daughter(slot, 22, kDecay, at, t, Unit(pLab), eLab);
      }
   }

   // Pair production above 10 MeV, Compton scatters below, and the
   // photoelectric effect at the end; the photon track ends where it dies.
   void FollowPhoton(int slot, Vec3 p, double t, Vec3 dir, double energy, Vec3& end, double& endTime, Vec3& endDir,
                     double& endKe)
   {
      for (int interaction = 0; interaction < 30; ++interaction) {
         // Below 10 MeV the path shrinks with the root of the energy, 11 cm at 1 MeV; the floor of
         // 0.05 keeps it from vanishing.
         double meanFreePath = energy > 10.0 ? 18.0 : 11.0 * std::sqrt(std::max(energy, 0.05));
         double step = fRandom.Exponential(meanFreePath);
         double toExit = DistanceToExit(kWorld, p, dir);
         if (step >= toExit) {
            end = p + dir * toExit;
            endTime = t + toExit / kLightSpeed;
            endDir = dir;
            endKe = energy;
            return;
         }
         p = p + dir * step;
         t += step / kLightSpeed;
         if (energy > 10.0) {
            // Two electron masses are paid first: a photon of 100 MeV leaves 98.98 MeV of kinetic
            // energy for the pair to share.
            double kinetic = energy - 2.0 * kElectronMass;
            double share = fRandom.Uniform(0.1, 0.9);
            // The pair opens less at higher energy: 0.005 rad at 100 MeV.
            double opening = kElectronMass / energy;
            Daughter(slot, 11, kConversion, p, t, fRandom.Around(dir, opening), kinetic * share);
            Daughter(slot, -11, kConversion, p, t, fRandom.Around(dir, opening), kinetic * (1.0 - share));
            break;
         }
         if (energy < 0.15) {
            if (energy > kProductionCut) Daughter(slot, 11, kPhotoElectric, p, t, fRandom.Direction(), energy);
            break;
         }
         double k = energy / kElectronMass;
         // The largest share an electron can take, when the photon turns straight back: two thirds
         // at a photon energy of one electron mass.
         double maxShare = 2.0 * k / (1.0 + 2.0 * k);
         double electronEnergy = std::pow(fRandom.Uniform(), 0.7) * maxShare * energy;
         double scattered = energy - electronEnergy;
         // The angle follows from the two photon energies. At the largest share the cosine is -1,
         // and the bound stops rounding from pushing it lower, where acos has no value.
         double cosTheta = std::max(-1.0, 1.0 - kElectronMass * (1.0 / scattered - 1.0 / energy));
         Vec3 newDir = fRandom.AtAngle(dir, std::acos(cosTheta));
         if (electronEnergy > kProductionCut) {
            // Momentum balance gives the direction: the photon before minus the photon after.
            // Electrons below the cut get no track, but the photon loses their energy all the
            // same.
            Vec3 electronMomentum = dir * energy - newDir * scattered;
            Daughter(slot, 11, kCompton, p, t, Unit(electronMomentum), electronEnergy);
         }
         energy = scattered;
         dir = newDir;
      }
      end = p;
      endTime = t;
      endDir = dir;
      endKe = 0.0;
   }

   // Ionisation at 2.1 MeV/cm with bremsstrahlung photons on the way; a
   // positron annihilates where it stops.
   void FollowElectron(int slot, int pdg, Vec3 p, double t, Vec3 dir, double ke, Vec3& end, double& endTime,
                       double& endKe)
   {
      const double loss = 2.1;
      double travelled = 0.0;
      double toExit = DistanceToExit(kWorld, p, dir);
      // Photons are radiated only above 10 MeV and at most 8 times; below that the electron just
      // loses energy along its path.
      for (int emission = 0; emission < 8 && ke > 10.0; ++emission) {
         double step = fRandom.Exponential(14.0);
         // Tested before anything is changed: if the electron would stop or leave the world before
         // the next photon, the code after the loop finishes the track.
         if (loss * step >= ke || travelled + step >= toExit) break;
         travelled += step;
         ke -= loss * step;
         // Spreads the photon's share evenly in its logarithm between 2 % and 100 % of the energy;
         // a draw of 0.5 gives 14 %.
         double photon = ke * std::exp(std::log(0.02) * (1.0 - fRandom.Uniform()));
         ke -= photon;
         // Softer photons cost the electron their energy without getting a track.
         if (photon > 0.5)
            Daughter(slot, 22, kBremsstrahlung, p + dir * travelled, t + travelled / kLightSpeed,
                     fRandom.Around(dir, kElectronMass / (ke + photon)), photon);
      }
      // Path left at constant loss: 10 MeV last 4.8 cm.
      double rest = std::max(ke, 0.0) / loss;
      if (travelled + rest >= toExit) {
         end = p + dir * toExit;
         endTime = t + toExit / kLightSpeed;
         // toExit and travelled both count from the start p, so their difference is the final
         // stretch inside the world.
         endKe = ke - loss * (toExit - travelled);
         return;
      }
      travelled += rest;
      end = p + dir * travelled;
      endTime = t + travelled / kLightSpeed;
      endKe = 0.0;
      if (pdg == -11) {
         Vec3 photonDir = fRandom.Direction();
         Daughter(slot, 22, kAnnihilation, end, endTime, photonDir, kElectronMass);
         Daughter(slot, 22, kAnnihilation, end, endTime, photonDir * -1.0, kElectronMass);
      }
   }

   Random& fRandom;
   std::vector<McTrack> fTracks;
   std::vector<TrackPath> fPaths;
};

// --- The interaction and the cosmic muons ----------------------------------

const Vec3 kNeutrinoVertex{130.24, -14.71, 412.63};
// In ns, whereas the cosmic times are in us.
const double kBeamTime = 4050.0; // ns after the trigger, inside the beam gate

struct Cosmic {
   Vec3 start; // on the top face of the world
   Vec3 dir;
   double ke;      // MeV
   double time;    // us after the trigger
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

void SimulateEvent(Simulator& simulator, Random& random)
{
   struct Primary {
      int pdg;
      double ke;
      Vec3 dir;
   };
   // nu_mu + Ar-40 -> mu- p p pi+ pi0 n n d + S-34.
   const Primary primaries[] = {
      {13, 782.0, {0.21, 0.08, 0.97}},  {2212, 193.0, {-0.55, 0.31, 0.77}}, {2212, 46.0, {0.62, -0.70, 0.35}},
      {211, 141.0, {-0.15, -0.62, 0.77}}, {111, 212.0, {0.48, 0.44, 0.76}}, {2112, 61.0, {-0.80, 0.10, 0.59}},
      {2112, 8.3, {0.10, 0.95, -0.30}},   {1000010020, 24.0, {-0.35, 0.52, 0.78}},
      {1000160340, 3.1, {0.30, -0.20, 0.93}},
   };
   for (const Primary& primary : primaries) {
      // The energies are fixed; the seed changes the directions by about 0.02 rad and everything
      // that follows.
      Vec3 dir = random.Around(Unit(primary.dir), 0.02);
      simulator.Shoot(primary.pdg, kPrimary, 0, kNeutrinoVertex, kBeamTime, dir, primary.ke, 0);
   }
   // Cosmic number i in the table becomes bundle i + 1. Its time is counted from the beam
   // interaction: -812.4 us gives 4050 - 812400 = -808350 ns.
   int bundle = 1;
   for (const Cosmic& cosmic : kCosmics)
      simulator.Shoot(cosmic.pdg, kPrimary, 0, cosmic.start, kBeamTime + cosmic.time * 1000.0, Unit(cosmic.dir),
                      cosmic.ke, bundle++);
}

// Accepts 0 and the numbers of the cosmics; -1, used for outside light in MakeFlashesAndMatches,
// must not come here.
double BundleTime(int bundle) // us after the beam flash
{
   return bundle == 0 ? 0.0 : kCosmics[bundle - 1].time;
}

// --- Ionisation seen by the TPC --------------------------------------------

struct Deposit {
   Vec3 at;    // true position
   double q;   // electrons after recombination
   int track;  // slot
};

// Fraction of the ionisation that escapes recombination (Birks, 500 V/cm).
double Recombination(double dEdx) { return 0.8 / (1.0 + 0.0486 * dEdx / (1.396 * 0.5)); }

// Cuts the part of each charged path inside the active volume into short steps and gives each step
// a charge. The deposits come out in slot order and, within a track, from its start to its end.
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
      // Electrons have a constant loss and no range table; the others look up their energy along
      // the way.
      bool electron = std::abs(pdg) == 11;
      const RangeTable* table = electron ? nullptr : &RangeTableOf(pdg);
      double fullRange = electron ? 0.0 : table->Range(path.ke);
      Vec3 dir = Unit(path.end - path.start);
      double first = t0 * length;
      double last = t1 * length;
      // At least one step, so even a track of no length leaves a deposit, though with zero charge.
      // The truncation stretches the steps: 1.0 cm gives 3 steps of 0.333 cm.
      int count = std::max(1, static_cast<int>((last - first) / kPointSpacing));
      double spacing = (last - first) / count;
      for (int i = 0; i < count; ++i) {
         // The middle of the step, measured from the start of the track and not from where it
         // enters the volume, because the range table needs that distance.
         double s = first + (i + 0.5) * spacing;
         double dEdx = 2.1;
         if (!electron) {
            // The residual range gives the energy at this point, so the loss rises towards the
            // stopping point.
            double ke = table->EnergyLeft(std::max(fullRange - s, 0.0));
            dEdx = std::min(table->StoppingPowerAt(ke), 400.0);
         }
         // The fluctuation has a mean of 0.85 + 0.15 = 1 and a tail upwards, so the average energy
         // is kept.
         double energy = dEdx * spacing * (0.85 + random.Exponential(0.15));
         // At 2.1 MeV/cm, 1 MeV frees 1e6 / 23.6 = 42373 electrons, of which a fraction of 0.698
         // escapes, about 29570.
         double q = energy * 1e6 / 23.6 * Recombination(dEdx);
         deposits.push_back(Deposit{path.start + dir * s, q, static_cast<int>(slot)});
      }
   }
   return deposits;
}

// Clusters as the imaging finds them: a charged track joins its charged
// mother, so each piece of connected ionisation is one cluster; the e+ e- of
// one conversion start together and share theirs. A photon or neutron in
// between separates them. Each interaction's largest cluster is its main one.
struct Clustering {
   std::vector<int> clusterOfTrack;     // by slot, 0 for tracks that left nothing
   std::map<int, int> mainOfCluster;    // cluster id -> main cluster id
   std::map<int, int> bundleOfCluster;  // cluster id -> interaction
   std::map<int, int> mainOfBundle;
};

Clustering FindClusters(const std::vector<McTrack>& tracks, const std::vector<TrackPath>& paths,
                        const std::vector<Deposit>& deposits)
{
   Clustering clustering;
   clustering.clusterOfTrack.assign(tracks.size(), 0);
   // Climbs to the outermost charged ancestor reachable through charged mothers and uses its slot
   // as the key. A knock-on electron thus gets its muon's slot. For a conversion the key is the
   // photon's slot, which both electrons reach; any other track with a neutral mother is its own
   // start.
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
      // A new key gets the next number, from 1 on, in order of first deposit; 0 stays free for
      // tracks without charge. The size must be read before the key is inserted.
      int id = found != clusterOfKey.end() ? found->second : static_cast<int>(clusterOfKey.size()) + 1;
      clusterOfKey[key] = id;
      clustering.clusterOfTrack[static_cast<size_t>(deposit.track)] = id;
      clustering.bundleOfCluster[id] = paths[static_cast<size_t>(deposit.track)].bundle;
      ++pointsOfCluster[id];
   }
   std::map<int, int> largest; // bundle -> points of its main cluster
   for (const auto& [id, points] : pointsOfCluster) {
      int bundle = clustering.bundleOfCluster[id];
      // A tie keeps the cluster with the lower id, since the map is walked in rising order.
      if (points > largest[bundle]) {
         largest[bundle] = points;
         clustering.mainOfBundle[bundle] = id;
      }
   }
   for (const auto& [id, bundle] : clustering.bundleOfCluster)
      clustering.mainOfCluster[id] = clustering.mainOfBundle[bundle];
   return clustering;
}

// The nearest multiple of step: Round(1.0, 0.3) is 0.9.
double Round(double value, double step) { return std::round(value / step) * step; }

// The flag lets MakeSpacePoints tell ghosts from real points; SpacePoint itself does not carry it.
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
      // Charge from 812.4 us before the beam moves by -89.2 cm, so imaged points may lie outside
      // the active volume in x.
      double shift = kDriftSpeed * BundleTime(paths[static_cast<size_t>(deposit.track)].bundle);
      SpacePoint point{Round(deposit.at.x + shift + random.Gauss(0.0, 0.15), 0.01),
                       Round(deposit.at.y + random.Gauss(0.0, 0.1), kPointSpacing),
                       Round(deposit.at.z + random.Gauss(0.0, 0.1), kPointSpacing),
                       0.0,
                       1.0,
                       cluster,
                       main};
      imaged.push_back(Imaged{point, false});
      // A ghost follows its real point directly, keeps its x and cluster, and is displaced by some
      // 8 cm in y and z. MakeSpacePoints relies on one real point per deposit, in the same order.
      if (random.Uniform() < 0.12) {
         SpacePoint ghost = point;
         ghost.y = Round(point.y + random.Gauss(0.0, 8.0), kPointSpacing);
         ghost.z = Round(point.z + random.Gauss(0.0, 8.0), kPointSpacing);
         imaged.push_back(Imaged{ghost, true});
      }
   }
   return imaged;
}

void MakeSpacePoints(Event& event, const std::vector<Deposit>& deposits, const std::vector<TrackPath>& paths,
                     const Clustering& clustering, Random& random)
{
   // The true points get the drift shift too, but no smearing or grid.
   for (const Deposit& deposit : deposits) {
      int cluster = clustering.clusterOfTrack[static_cast<size_t>(deposit.track)];
      double shift = kDriftSpeed * BundleTime(paths[static_cast<size_t>(deposit.track)].bundle);
      event.truePoints.push_back(SpacePoint{deposit.at.x + shift, deposit.at.y, deposit.at.z, std::round(deposit.q), 1.0,
                                            cluster, clustering.mainOfCluster.at(cluster)});
   }

   std::vector<Imaged> imaged = Image(deposits, paths, clustering, random);
   for (const Imaged& entry : imaged) event.simplePoints.push_back(entry.point);

   // Charge solving gives each cell its charge and drops most ghosts.
   std::vector<size_t> sourceOf; // deposit index of each charge point
   size_t depositIndex = 0;
   for (const Imaged& entry : imaged) {
      // Counts the real points, so depositIndex - 1 is the deposit of the current one. It must
      // also advance for points ahead of skipped ghosts.
      if (!entry.ghost) ++depositIndex;
      // About one ghost in five survives; the draw is made for ghosts only.
      if (entry.ghost && random.Uniform() > 0.2) continue;
      SpacePoint point = entry.point;
      // Real points keep their deposit's charge within 12 %, ghosts get a small charge of their
      // own.
      double q = entry.ghost ? random.Exponential(2000.0) : deposits[depositIndex - 1].q * random.Gauss(1.0, 0.12);
      point.q = std::round(std::max(q, 0.0));
      point.nq = random.Integer(1, 3);
      event.chargePoints.push_back(point);
   }

   // Blobs: neighbouring cells of one cluster merged in pairs.
   const std::vector<SpacePoint>& cells = event.chargePoints;
   for (size_t i = 0; i < cells.size(); ++i) {
      SpacePoint blob = cells[i];
      // Neighbours are neighbours in the list; their distance is not tested. The last cell, or one
      // before a change of cluster, passes on alone.
      if (i + 1 < cells.size() && cells[i + 1].clusterId == blob.clusterId) {
         const SpacePoint& next = cells[i + 1];
         double q = blob.q + next.q;
         // The position is weighted by charge: 3000 and 1000 electrons give 0.75 and 0.25. Two
         // cells without charge count equally, which avoids 0 / 0.
         double wa = q > 0 ? blob.q / q : 0.5;
         blob.x = Round(wa * blob.x + (1 - wa) * next.x, 0.01);
         blob.y = Round(wa * blob.y + (1 - wa) * next.y, 0.01);
         blob.z = Round(wa * blob.z + (1 - wa) * next.z, 0.01);
         blob.q = q;
         blob.nq = blob.nq + next.nq;
         // Skips the partner, so no cell goes into two blobs.
         ++i;
      }
      event.chargeBlobPoints.push_back(blob);
   }

   // Clustering keeps the blobs of clusters with some substance.
   std::map<int, int> blobsOfCluster;
   // The counts must be complete before the next loop compares them; clusters with fewer than 3
   // blobs drop out.
   for (const SpacePoint& blob : event.chargeBlobPoints) ++blobsOfCluster[blob.clusterId];
   for (const SpacePoint& blob : event.chargeBlobPoints)
      if (blobsOfCluster[blob.clusterId] >= 3) event.clusterPoints.push_back(blob);
}

// --- Vertices ---------------------------------------------------------------

bool Inside(const Box& box, Vec3 p)
{
   for (int i = 0; i < 3; ++i)
      if (p[i] < box.min[i] || p[i] > box.max[i]) return false;
   return true;
}

void MakeVertices(Event& event, const std::vector<McTrack>& tracks, const std::vector<TrackPath>& paths,
                  const Clustering& clustering, Random& random)
{
   // Takes a track id, not a slot, and gives 0 when the track left no charge.
   auto clusterOf = [&](int id) { return id > 0 ? clustering.clusterOfTrack[static_cast<size_t>(id - 1)] : 0; };
   auto add = [&](Vec3 at, int bundle, int type, int flagMain, std::vector<int> subClusters) {
      // Sorting comes first because unique removes only adjacent duplicates. Zeros go last: {3, 0,
      // 3} becomes {3}.
      std::sort(subClusters.begin(), subClusters.end());
      subClusters.erase(std::unique(subClusters.begin(), subClusters.end()), subClusters.end());
      subClusters.erase(std::remove(subClusters.begin(), subClusters.end(), 0), subClusters.end());
      // The test uses the true position, before the drift shift. A list that is not empty also
      // means that the bundle left charge, so the lookup of its main cluster below succeeds.
      if (subClusters.empty() || !Inside(kActive, at)) return;
      double shift = kDriftSpeed * BundleTime(bundle);
      event.vertices.push_back(Vertex{Round(at.x + shift + random.Gauss(0.0, 0.3), 0.01),
                                      Round(at.y + random.Gauss(0.0, 0.3), 0.01),
                                      Round(at.z + random.Gauss(0.0, 0.3), 0.01), type, flagMain,
                                      clustering.mainOfBundle.at(bundle), subClusters});
   };

   // The neutrino vertex joins the clusters of the charged primaries.
   std::vector<int> atVertex;
   for (const McTrack& track : tracks)
      if (track.mother == 0 && paths[static_cast<size_t>(track.id - 1)].bundle == 0) atVertex.push_back(clusterOf(track.id));
   add(kNeutrinoVertex, 0, 1, 1, atVertex);

   // A cosmic muon's main vertex is where it leaves the TPC.
   for (const McTrack& track : tracks) {
      const TrackPath& path = paths[static_cast<size_t>(track.id - 1)];
      double t0, t1;
      // For a muon that stops inside, t1 is 1 and the vertex lies at its end.
      if (track.mother == 0 && path.bundle > 0 && ClipSegment(kActive, path.start, path.end, t0, t1))
         add(path.start + (path.end - path.start) * t1, path.bundle, 2, 1, {clusterOf(track.id)});
   }

   for (const McTrack& track : tracks) {
      int bundle = paths[static_cast<size_t>(track.id - 1)].bundle;
      Vec3 end = paths[static_cast<size_t>(track.id - 1)].end;
      int kind = std::abs(track.pdg);
      // Tracks of 1 cm or less make no end vertex of their own.
      bool longEnough = Norm(end - paths[static_cast<size_t>(track.id - 1)].start) > 1.0;
      if ((kind == 13 || kind == 211 || kind == 2212) && longEnough && !track.daughters.empty()) {
         // Where a muon decays, a pion stops or a hadron breaks up a nucleus.
         std::vector<int> joined{clusterOf(track.id)};
         bool atEnd = false;
         for (int daughter : track.daughters) {
            const TrackPath& path = paths[static_cast<size_t>(daughter - 1)];
            // Needs a charged daughter starting within 0.5 cm of the end; a knock-on electron
            // further back does not make a vertex.
            if (Norm(path.start - end) < 0.5 && ChargeOf(tracks[static_cast<size_t>(daughter - 1)].pdg) != 0) {
               joined.push_back(clusterOf(daughter));
               atEnd = true;
            }
         }
         // These end points are main vertices for cosmic muons but not for the neutrino
         // interaction.
         if (atEnd) add(end, bundle, 2, bundle == 0 ? 0 : 1, joined);
      }
      // One vertex per converted photon of a neutral pion: the electron stands for the pair, and
      // the positron is left out so the vertex is not doubled. The mother ids are tested above 0
      // before they are used as indices.
      if (track.process == kConversion && track.pdg == 11 && track.mother > 0 &&
          tracks[static_cast<size_t>(track.mother - 1)].mother > 0 &&
          tracks[static_cast<size_t>(tracks[static_cast<size_t>(track.mother - 1)].mother - 1)].pdg == 111)
         add(paths[static_cast<size_t>(track.id - 1)].start, bundle, 3, 0, {clusterOf(track.id)});
   }
}

// --- Light ------------------------------------------------------------------

struct Pmt {
   double y, z;
};

// Four staggered columns along the beam. Tube 0 is at y = -1.5 * 50 - 6 = -81 and z = 35, tube 1
// at y = -0.5 * 50 + 6 = -19, and the last tube at z = 35 + 967 = 1002.
std::vector<Pmt> PmtPositions()
{
   std::vector<Pmt> pmts;
   for (int i = 0; i < kOpticalChannels; ++i)
      pmts.push_back(Pmt{((i % 4) - 1.5) * 50.0 + (i % 2 ? 6.0 : -6.0), 35.0 + i * (967.0 / (kOpticalChannels - 1))});
   return pmts;
}

// Photo-electrons each tube sees from charge deposited at true positions;
// 24000 photons per MeV, a 20 cm tube behind the wires, 1% efficiency.
void PredictLight(const std::vector<Deposit>& deposits, const std::vector<TrackPath>& paths, int bundle,
                  double scale, double* pe)
{
   // Built once and shared by later calls.
   static const std::vector<Pmt> pmts = PmtPositions();
   std::fill(pe, pe + kOpticalChannels, 0.0);
   for (const Deposit& deposit : deposits) {
      if (paths[static_cast<size_t>(deposit.track)].bundle != bundle) continue;
      // Undoes the conversion in LayDeposits with a fixed escape fraction of 0.7: 29661 electrons
      // count as 1 MeV.
      double energy = deposit.q / (1e6 / 23.6 * 0.7);
      for (int i = 0; i < kOpticalChannels; ++i) {
         // The tubes are 11 cm behind x = 0, outside the active volume, so the distance cannot be
         // 0. True positions are used, since light does not wait for the drift.
         Vec3 toPmt{-11.0 - deposit.at.x, pmts[static_cast<size_t>(i)].y - deposit.at.y,
                    pmts[static_cast<size_t>(i)].z - deposit.at.z};
         double d2 = Dot(toPmt, toPmt);
         double cosTheta = std::fabs(toPmt.x) / std::sqrt(d2);
         // Photons times efficiency times the share of the sphere the tube covers. At 100 cm
         // head-on that share is 0.0025, which gives 24000 * 0.01 * 0.0025 = 0.6 photo-electrons
         // per MeV.
         pe[i] += scale * 24000.0 * 0.01 * (kPi * 100.0) / (4.0 * kPi) * energy * cosTheta / d2;
      }
   }
}

void MakeFlashesAndMatches(Event& event, const std::vector<Deposit>& deposits, const std::vector<TrackPath>& paths,
                           const Clustering& clustering, Random& random)
{
   struct Source {
      double time; // us
      int bundle;  // -1 for light from outside the TPC
      double outsidePe;
   };
   // Cosmic 3 clips the TPC outside the beam window without a flash that the
   // finder keeps; cosmic 4 misses the TPC but lights it. One more flash
   // comes from a muon that the simulation did not follow.
   std::vector<Source> sources{{0.0, 0, 0.0},
                               {kCosmics[0].time, 1, 0.0},
                               {kCosmics[1].time, 2, 0.0},
                               {kCosmics[3].time, -1, 180.0},
                               {-233.6, -1, 65.0},
                               {1997.2, -1, 14.0}};
   // The flashes are stored in time order, and the matches refer to them by position, so the sort
   // must precede the loop.
   std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.time < b.time; });
   std::map<int, int> flashOfBundle;
   for (const Source& source : sources) {
      Flash flash{};
      if (source.bundle >= 0) {
         PredictLight(deposits, paths, source.bundle, 1.0, flash.pe);
      } else {
         double peak = random.Uniform(0.0, 1037.0);
         for (int i = 0; i < kOpticalChannels; ++i) {
            double dz = PmtPositions()[static_cast<size_t>(i)].z - peak;
            // Light from outside is a bell curve along z, 200 cm wide, around a random centre; 180
            // gives at most 22.5 per tube.
            flash.pe[i] = source.outsidePe / 8.0 * std::exp(-dz * dz / (2.0 * 200.0 * 200.0));
         }
      }
      flash.totalPe = 0.0;
      for (double& pe : flash.pe) {
         // The spread grows with the root of the expected light, and 0.3 keeps some noise in dark
         // tubes; negative results become 0.
         pe = Round(std::max(0.0, random.Gauss(pe, std::sqrt(pe) + 0.3)), 0.01);
         flash.totalPe += pe;
      }
      flash.totalPe = Round(flash.totalPe, 0.01);
      // Beam time plus the source's offset, in us, smeared and snapped to steps of 1/64 us.
      flash.time = Round((source.bundle == 0 ? kBeamTime / 1000.0 : source.time + kBeamTime / 1000.0) +
                            random.Gauss(0.0, 0.01),
                         0.015625);
      // The trigger logic fires on the early light of bright flashes only.
      if (flash.totalPe > 50.0) {
         int firings = random.Integer(1, 4);
         double seen = 0.0;
         for (int k = 0; k < firings; ++k) {
            // The first firing, k = 0, is at the flash time itself, though its draw is still made.
            flash.l1FiredTime.push_back(flash.time + 0.015625 * k * random.Integer(1, 3));
            // Each firing adds part of what is still missing, so the sum grows but stays below the
            // total: of 100, two draws of 0.5 give 50 and then 75.
            seen += (flash.totalPe - seen) * random.Uniform(0.3, 0.8);
            flash.l1FiredPe.push_back(Round(seen, 0.01));
         }
      }
      // Must be read before push_back, when the size is still the index of the new flash.
      if (source.bundle >= 0) flashOfBundle[source.bundle] = static_cast<int>(event.flashes.size());
      event.flashes.push_back(flash);
   }

   // One match record per main cluster, with the light its charge predicts.
   for (const auto& [bundle, main] : clustering.mainOfBundle) {
      Match match{};
      match.tpcClusterId = main;
      auto flash = flashOfBundle.find(bundle);
      // A bundle without a flash, such as the third cosmic if it left charge, is recorded with -1.
      match.flashId = flash == flashOfBundle.end() ? -1 : flash->second;
      // The scale of 0.93, against 1.0 for the flash, keeps prediction and measurement slightly
      // apart.
      PredictLight(deposits, paths, bundle, 0.93, match.pePred);
      for (double& pe : match.pePred) pe = Round(pe, 0.001);
      event.matches.push_back(match);
   }
}

// --- Dead wires -------------------------------------------------------------

// Keeps the part of a polygon with z inside [0, zmax].
DeadArea ClipToWirePlanes(const DeadArea& polygon)
{
   DeadArea current = polygon;
   // Clips against one z edge at a time and feeds the result to the second pass.
   for (int side = 0; side < 2; ++side) {
      auto inside = [&](double z) { return side == 0 ? z >= kActive.min[2] : z <= kActive.max[2]; };
      double edge = side == 0 ? kActive.min[2] : kActive.max[2];
      DeadArea clipped;
      size_t n = current.z.size();
      for (size_t i = 0; i < n; ++i) {
         size_t j = (i + 1) % n;
         bool inI = inside(current.z[i]);
         bool inJ = inside(current.z[j]);
         if (inI) {
            clipped.y.push_back(current.y[i]);
            clipped.z.push_back(current.z[i]);
         }
         // An edge that crosses the border adds the crossing point. One end is inside and the
         // other not, so their z values differ and the division holds.
         if (inI != inJ) {
            double f = (edge - current.z[i]) / (current.z[j] - current.z[i]);
            clipped.y.push_back(current.y[i] + f * (current.y[j] - current.y[i]));
            clipped.z.push_back(edge);
         }
      }
      current = clipped;
   }
   return current;
}

void MakeDeadAreas(Event& event)
{
   const double bottom = kActive.min[1];
   const double top = kActive.max[1];
   // Collection wires are vertical; the two induction planes run at +-60
   // degrees from vertical, so a dead group of them is a slanted band.
   const double slope = std::tan(60.0 * kPi / 180.0);
   // The 233 cm height times tan 60 gives a slant of 403.6 cm along z. The band at 950 would reach
   // 1353.6 at the top and is cut at 1036.8; the one at 8 leans the other way and is cut at 0.
   const double rise = (top - bottom) * slope;
   struct Band {
      double z;     // where the band starts at the bottom of the planes
      double width; // along z
      int plane;    // 0 collection, 1 and 2 the induction planes
   };
   const Band bands[] = {{124.8, 4.2, 0}, {592.5, 11.7, 0}, {870.0, 1.8, 0}, {300.0, 6.0, 1},
                         {705.3, 15.0, 1}, {950.0, 10.0, 1}, {520.0, 3.0, 2}, {8.0, 9.0, 2}};
   for (const Band& band : bands) {
      DeadArea area;
      double shiftAtTop = band.plane == 0 ? 0.0 : band.plane == 1 ? rise : -rise;
      area.y = {bottom, bottom, top, top};
      // The corners run around the outline, as ClipToWirePlanes joins each one to the next.
      area.z = {band.z, band.z + band.width, band.z + band.width + shiftAtTop, band.z + shiftAtTop};
      DeadArea clipped = ClipToWirePlanes(area);
      // Fewer than three corners enclose no area.
      if (clipped.z.size() >= 3) event.deadAreas.push_back(clipped);
   }
}

} // namespace

// The run, event and detector numbers are constants, so two seeds differ in the simulated content
// alone.
Event MakeEvent(std::uint64_t seed)
{
   Random random(seed);
   Event event;
   event.runNo = 5320;
   event.subRunNo = 118;
   event.eventNo = 5906;
   event.detector = 0;

   Simulator simulator(random);
   SimulateEvent(simulator, random);
   // The paths are copied and the tracks moved out; later stages need both lists with the same
   // slots.
   std::vector<TrackPath> paths = simulator.Paths();
   std::vector<McTrack> tracks = simulator.TakeTracks();

   std::vector<Deposit> deposits = LayDeposits(tracks, paths, random);
   Clustering clustering = FindClusters(tracks, paths, deposits);
   MakeSpacePoints(event, deposits, paths, clustering, random);
   MakeVertices(event, tracks, paths, clustering, random);
   MakeFlashesAndMatches(event, deposits, paths, clustering, random);
   MakeDeadAreas(event);
   // Moved last, because the stages above still look tracks up by slot.
   event.tracks = std::move(tracks);
   return event;
}

} // namespace example
