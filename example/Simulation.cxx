// The event's particles: the neutrino interaction and the cosmic muons, tracked through the world.
#include "Stages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace example::stages {

namespace {

// Follows particles depth first. Shoot stores a track, Follow picks the method for its kind, and
// that method makes secondaries through Daughter, which calls Shoot again; a whole cascade is
// therefore finished before its mother's end point is written.
class Simulator {
public:
   explicit Simulator(Random& random) : fRandom(random) {}

   // Creates the track and follows it and everything it makes; returns its id.
   int Shoot(int pdg, int process, int motherId, Vec3 position, double time, Vec3 dir, double ke, int bundle)
   {
      // At the limit the particle is dropped along with everything it would have made. The 0
      // returned can't be mistaken for a track, as ids start at 1.
      if (static_cast<int>(fTracks.size()) >= kMaxTracks) return 0;
      int slot = static_cast<int>(fTracks.size());
      McTrack track{};
      track.id = slot + 1;
      track.pdg = pdg;
      track.process = process;
      track.mother = motherId;
      SetPoint(track.start, position, time);
      SetMomentum(track.startMomentum, pdg, dir, ke);
      // The track and its path are stored before Follow runs: daughters look up their mother at
      // motherId - 1 and take their bundle from her path. A mother therefore has a lower id than
      // her daughters. The end in the path is provisional until Follow returns.
      fTracks.push_back(track);
      fPaths.push_back(TrackPath{position, position, ke, bundle});
      if (motherId > 0) fTracks[static_cast<size_t>(motherId - 1)].daughters.push_back(track.id);

      // Defaults for what a Follow method leaves untouched: FollowCharged and FollowElectron have
      // no endDir to set, and a neutral pion leaves endKe at 0.
      Vec3 end = position;
      double endTime = time;
      double endKe = 0.0;
      Vec3 endDir = dir;
      Follow(slot, pdg, position, time, dir, ke, end, endTime, endDir, endKe);
      // Looked up by slot again, since the daughters may have made the vectors reallocate; a
      // reference taken before Follow could dangle.
      SetPoint(fTracks[static_cast<size_t>(slot)].end, end, endTime);
      SetMomentum(fTracks[static_cast<size_t>(slot)].endMomentum, pdg, endDir, endKe);
      fPaths[static_cast<size_t>(slot)].end = end;
      return track.id;
   }

   // Moves the list out, so it belongs after the last Shoot: Tracks() is empty from then on, and
   // new ids would start at 1 again while the paths kept their old entries.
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
   // Takes MeV and writes GeV, the total energy last. dir must have unit length, or the momentum
   // no longer fits the energy. A muon of 782 MeV has E = 887.66 and p = 881.35 MeV, stored as
   // 0.881 and 0.888. The max keeps a rounding error at rest from reaching the root as a negative
   // number.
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
   // A kinetic energy equal to the mass gives gamma 2 and beta 0.866. At zero energy beta is 0,
   // and the floor of 0.01 keeps the time finite.
   static double FlightTime(double distance, int pdg, double ke)
   {
      double mass = MassMeV(pdg);
      if (mass == 0.0) return distance / kLightSpeed;
      double gamma = 1.0 + ke / mass;
      double beta = std::sqrt(1.0 - 1.0 / (gamma * gamma));
      return distance / (std::max(beta, 0.01) * kLightSpeed);
   }

   // Turns the mother's slot into her id and hands on her bundle, which is how a whole cascade
   // stays tied to its primary.
   int Daughter(int slot, int pdg, int process, Vec3 p, double t, Vec3 dir, double ke)
   {
      return Shoot(pdg, process, slot + 1, p, t, dir, ke, fPaths[static_cast<size_t>(slot)].bundle);
   }

   // Sends positrons with electrons through the absolute value; whatever is not named here, nuclei
   // included, goes to FollowCharged.
   void Follow(int slot, int pdg, Vec3 p, double t, Vec3 dir, double ke, Vec3& end, double& endTime, Vec3& endDir,
               double& endKe)
   {
      int kind = std::abs(pdg);
      if (IsNeutrino(pdg)) {
         // Neutrinos cross the world without interacting and leave with their full energy.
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
      // The shorter of stopping and leaving; an interaction can only shorten it further, so length
      // never exceeds range.
      double length = std::min(range, toExit);

      // Hadrons may interact on the way; the track ends there.
      double interactionLength = pdg == 211 ? 55.0 : pdg == 2212 ? 85.0 : 0.0;
      bool interacts = false;
      // Muons and nuclei have interaction length 0 and skip this, as do pions and protons of 30
      // MeV or less.
      if (interactionLength > 0.0 && ke > 30.0) {
         double distance = fRandom.Exponential(interactionLength);
         if (distance < length) {
            length = distance;
            interacts = true;
         }
      }
      // Comes after the interaction point is settled, so that no electron starts beyond the
      // track's end.
      if (pdg == 13 || pdg == -13 || pdg == 211) EmitDeltaRays(slot, pdg, p, t, dir, ke, length);

      end = p + dir * length;
      // The energy left is the one whose range is the untravelled part: with a range of 100 cm and
      // 60 cm travelled, the energy that still carries 40 cm.
      endKe = length < range ? table.EnergyLeft(range - length) : 0.0;
      // The time uses the mean of the first and last energies as one speed for the whole path.
      endTime = t + FlightTime(length, pdg, 0.5 * (ke + endKe));
      if (interacts) {
         HadronInelastic(slot, end, endTime, dir, endKe, pdg == 211);
         // HadronInelastic has shared out the remaining energy, so the track itself ends with
         // none; clearing it before that call would leave the products nothing.
         endKe = 0.0;
         return;
      }
      // The comparison is exact on purpose: for a particle that stops, length is a copy of range,
      // not a recomputed value.
      if (length < range) return; // left the world
      if (pdg == 13) {
         // A stopped mu- is captured in 30% of cases and decays otherwise; a mu+ always decays.
         if (fRandom.Uniform() < 0.3)
            MuonCapture(slot, end, endTime);
         else
            MuonDecay(slot, true, end, endTime);
      } else if (pdg == -13) {
         MuonDecay(slot, false, end, endTime);
      } else if (pdg == 211) {
         // Decay at rest into two bodies, so the energies are fixed and the directions opposite:
         // 4.12 + 29.79 = 33.91 MeV, the pion mass less the muon mass.
         double decayTime = endTime + fRandom.Exponential(26.0);
         Vec3 muonDir = fRandom.Direction();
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
      // For a fast particle, with beta2 near 1, this comes to about 0.093 per cm, or some nine
      // electrons per metre.
      double perCm = 0.1535 * 18.0 / 39.948 * 1.396 / beta2 * (1.0 / low - 1.0 / high);
      int count = fRandom.Poisson(perCm * length);
      std::vector<double> where;
      for (int i = 0; i < count; ++i) where.push_back(fRandom.Uniform(0.0, length));
      // Sorted so that the electrons get their ids in order along the track.
      std::sort(where.begin(), where.end());
      for (double s : where) {
         // Inverts the cumulative 1/T^2 spectrum: a draw of 0 gives 1 MeV, 0.5 gives 1.94 MeV, and
         // 1 would give 30 MeV.
         double energy = 1.0 / (1.0 / low - fRandom.Uniform() * (1.0 / low - 1.0 / high));
         double maxTransfer = 2.0 * kElectronMass * (gamma * gamma - 1.0);
         // Energies the particle can't transfer are dropped, not drawn again, so slow particles
         // leave fewer electrons. At gamma 1.5 the limit is about 1.28 MeV. Gamma is the one at
         // the start of the track throughout.
         if (energy > maxTransfer) continue;
         double cosTheta = std::min(1.0, std::sqrt(energy / (energy + 2.0 * kElectronMass)));
         Vec3 at = p + dir * s;
         Daughter(slot, 11, kIonisation, at, t + FlightTime(s, pdg, ke), fRandom.AtAngle(dir, std::acos(cosTheta)),
                  energy);
      }
   }

   void MuonDecay(int slot, bool negative, Vec3 at, double t)
   {
      // The shorter time for mu- reflects capture competing with decay in argon; MuonCapture uses
      // the same 600 ns.
      double decayTime = t + fRandom.Exponential(negative ? 600.0 : 2197.0);
      // Michel spectrum x^2 (3 - 2x), x the fraction of the end point.
      double x = 0.0;
      // Rejection sampling: the spectrum rises to exactly 1 at x = 1, so it serves as the
      // acceptance probability without scaling. x = 0.5 is kept half the time.
      do {
         x = fRandom.Uniform();
      } while (fRandom.Uniform() > x * x * (3.0 - 2.0 * x));
      // The end point is half the muon mass. This is a total energy, so the electron's mass comes
      // off below, with a floor of 0.1 MeV for draws near zero.
      double electronEnergy = x * 52.83;
      Vec3 electronDir = fRandom.Direction();
      Daughter(slot, negative ? 11 : -11, kDecay, at, decayTime, electronDir,
               std::max(electronEnergy - kElectronMass, 0.1));
      // The two neutrinos share what the electron leaves: 40 MeV for the electron leaves them
      // 65.66. Their directions are drawn freely, so momentum is not balanced.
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
      // Each share is a fraction of what the earlier ones left. With 100 MeV and two protons at
      // 0.25 each, they get 25 and 18.75, and the neutron draws from the remaining 56.25. The
      // light nucleus, the photons and the residual nucleus get energies of their own, not taken
      // from here.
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
      // p, t, dir and ke are copies that carry the running state; the end values are written only
      // on the way out. Falling below 0.5 MeV or using up the twelve scatters both lead to the
      // capture below.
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
         t += FlightTime(step, 2112, ke);
         p = p + dir * step;
         // Tested at each scatter while the neutron has more than 50 MeV. A breakup ends this
         // track, and the outgoing neutron is a new one with its own twelve scatters.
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
         // 0.095 is about 4A / (A + 1)^2 for A = 40, the largest fraction an elastic collision can
         // pass on: 10 MeV loses at most 0.95. Recoils up to 0.1 MeV get no track but still cost
         // the neutron their energy.
         double recoil = ke * 0.095 * fRandom.Uniform();
         if (recoil > 0.1) Daughter(slot, 1000180400, kHadronElastic, p, t, fRandom.Direction(), recoil);
         ke -= recoil;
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
      // Splits the capture energy until little is left. Draws of 4.0 and 1.5 leave 2.099 and then
      // 0.599, which is under 1.2 and goes out whole as the last gamma. A remainder of 0.3 or less
      // is dropped.
      while (cascade > 0.3) {
         double energy = cascade > 1.2 ? fRandom.Uniform(0.5, cascade) : cascade;
         Daughter(slot, 22, kNeutronCapture, p, t, fRandom.Direction(), energy);
         cascade -= energy;
      }
      Daughter(slot, 1000180410, kNeutronCapture, p, t, fRandom.Direction(), 0.0004);
   }

   // Makes two photons of half the pion mass, back to back in its rest frame, and boosts them
   // along its flight. ke must be above 0, since the boost divides by beta squared; the one
   // neutral pion shot here has about 212 MeV.
   void DecayNeutralPion(int slot, Vec3 at, double t, Vec3 dir, double ke)
   {
      double mass = MassMeV(111);
      double energy = ke + mass;
      double momentum = std::sqrt(energy * energy - mass * mass);
      Vec3 beta = dir * (momentum / energy);
      double gamma = energy / mass;
      Vec3 restDir = fRandom.Direction();
      for (double sign : {1.0, -1.0}) {
         Vec3 pRest = restDir * (sign * mass / 2.0);
         double eRest = mass / 2.0;
         double bp = Dot(beta, pRest);
         double b2 = Dot(beta, beta);
         // bp changes sign between the two photons, so their energies add up to gamma * mass, the
         // pion's total energy.
         double eLab = gamma * (eRest + bp);
         Vec3 pLab = pRest + beta * ((gamma - 1.0) * bp / b2 + gamma * eRest);
         Daughter(slot, 22, kDecay, at, t, Unit(pLab), eLab);
      }
   }

   // Pair production above 10 MeV, Compton scatters below, and the
   // photoelectric effect at the end; the photon track ends where it dies.
   void FollowPhoton(int slot, Vec3 p, double t, Vec3 dir, double energy, Vec3& end, double& endTime, Vec3& endDir,
                     double& endKe)
   {
      // A photon that survives thirty interactions is ended where it is, with energy 0, like an
      // absorbed one.
      for (int interaction = 0; interaction < 30; ++interaction) {
         // At 4 MeV this is 22 cm; the floor of 0.05 MeV keeps the mean at about 2.5 cm or more.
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
            // The pair's two masses come out of the photon's energy first: 100 MeV leaves about
            // 98.98 to share.
            double kinetic = energy - 2.0 * kElectronMass;
            double share = fRandom.Uniform(0.1, 0.9);
            double opening = kElectronMass / energy;
            Daughter(slot, 11, kConversion, p, t, fRandom.Around(dir, opening), kinetic * share);
            Daughter(slot, -11, kConversion, p, t, fRandom.Around(dir, opening), kinetic * (1.0 - share));
            break;
         }
         // Absorption: the electron takes the whole energy. At or below the production cut no
         // electron is made, but the photon ends all the same.
         if (energy < 0.15) {
            if (energy > kProductionCut) Daughter(slot, 11, kPhotoElectric, p, t, fRandom.Direction(), energy);
            break;
         }
         // The Compton edge, the largest fraction an electron can take: 2/3 for a photon of 0.511
         // MeV, where k = 1. It stays below 1, so the scattered photon keeps some energy and the
         // divisions below hold.
         double k = energy / kElectronMass;
         double maxShare = 2.0 * k / (1.0 + 2.0 * k);
         double electronEnergy = std::pow(fRandom.Uniform(), 0.7) * maxShare * energy;
         double scattered = energy - electronEnergy;
         // The energy split fixes the angle. At the edge the cosine is exactly -1, and the max
         // keeps rounding from pushing it outside what acos accepts.
         double cosTheta = std::max(-1.0, 1.0 - kElectronMass * (1.0 / scattered - 1.0 / energy));
         Vec3 newDir = fRandom.AtAngle(dir, std::acos(cosTheta));
         if (electronEnergy > kProductionCut) {
            // The electron's direction follows from momentum conservation, the photon before less
            // the photon after.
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
      // Each round is one flight and one photon; it ends at 10 MeV, after eight photons, or when
      // the next flight would stop or leave first.
      for (int emission = 0; emission < 8 && ke > 10.0; ++emission) {
         double step = fRandom.Exponential(14.0);
         // The step is not applied here: the code after the loop carries the electron on from
         // travelled.
         if (loss * step >= ke || travelled + step >= toExit) break;
         travelled += step;
         ke -= loss * step;
         // Equals ke * 0.02^(1 - u), spread evenly in the logarithm between 2% and all of ke; u =
         // 0.5 gives about 14%. Photons of 0.5 MeV or less get no track, though their energy is
         // still lost.
         double photon = ke * std::exp(std::log(0.02) * (1.0 - fRandom.Uniform()));
         ke -= photon;
         if (photon > 0.5)
            Daughter(slot, 22, kBremsstrahlung, p + dir * travelled, t + travelled / kLightSpeed,
                     fRandom.Around(dir, kElectronMass / (ke + photon)), photon);
      }
      // What is left sets the final stretch: 21 MeV goes 10 cm. If the wall is 4 cm away, the
      // electron leaves with 21 - 2.1 * 4 = 12.6 MeV.
      double rest = std::max(ke, 0.0) / loss;
      if (travelled + rest >= toExit) {
         end = p + dir * toExit;
         endTime = t + toExit / kLightSpeed;
         endKe = ke - loss * (toExit - travelled);
         return;
      }
      travelled += rest;
      end = p + dir * travelled;
      endTime = t + travelled / kLightSpeed;
      endKe = 0.0;
      // Two photons of one electron mass each, back to back, conserve the momentum of a pair at
      // rest.
      if (pdg == -11) {
         Vec3 photonDir = fRandom.Direction();
         Daughter(slot, 22, kAnnihilation, end, endTime, photonDir, kElectronMass);
         Daughter(slot, 22, kAnnihilation, end, endTime, photonDir * -1.0, kElectronMass);
      }
   }

   // The caller's generator, which SimulateEvent also draws from between shots; it must outlive
   // the simulator.
   Random& fRandom;
   // fTracks and fPaths grow together in Shoot: index i in either belongs to track id i + 1.
   std::vector<McTrack> fTracks;
   std::vector<TrackPath> fPaths;
};

// --- The interaction and the cosmic muons ----------------------------------

void SimulateEvent(Simulator& simulator, Random& random)
{
   struct Primary {
      int pdg;
      double ke;
      Vec3 dir;
   };
   // nu_mu + Ar-40 -> mu- p p pi+ pi0 n n d + S-34.
   const Primary primaries[] = {
      {13, 782.0, {0.21, 0.08, 0.97}},        {2212, 193.0, {-0.55, 0.31, 0.77}},
      {2212, 46.0, {0.62, -0.70, 0.35}},      {211, 141.0, {-0.15, -0.62, 0.77}},
      {111, 212.0, {0.48, 0.44, 0.76}},       {2112, 61.0, {-0.80, 0.10, 0.59}},
      {2112, 8.3, {0.10, 0.95, -0.30}},       {1000010020, 24.0, {-0.35, 0.52, 0.78}},
      {1000160340, 3.1, {0.30, -0.20, 0.93}},
   };
   for (const Primary& primary : primaries) {
      // The listed directions are not exactly of unit length, so they are normalised before the
      // small random tilt.
      Vec3 dir = random.Around(Unit(primary.dir), 0.02);
      simulator.Shoot(primary.pdg, kPrimary, 0, kNeutrinoVertex, kBeamTime, dir, primary.ke, 0);
   }
   // Bundle 0 is the neutrino interaction; the cosmic muons take 1 upwards in the order of
   // kCosmics, which BundleTime relies on. Their times are in us and become ns here.
   int bundle = 1;
   for (const Cosmic& cosmic : kCosmics)
      simulator.Shoot(cosmic.pdg, kPrimary, 0, cosmic.start, kBeamTime + cosmic.time * 1000.0, Unit(cosmic.dir),
                      cosmic.ke, bundle++);
}

} // namespace

// Replaces the contents of both vectors, leaving paths[i] to describe tracks[i]. The paths are
// copied and the tracks moved out, since the simulator ends here.
void Simulate(Random& random, std::vector<McTrack>& tracks, std::vector<TrackPath>& paths)
{
   Simulator simulator(random);
   SimulateEvent(simulator, random);
   paths = simulator.Paths();
   tracks = simulator.TakeTracks();
}

// The bundle is not checked: it must be 0 or the number of a cosmic muon, counted from 1, so
// bundle 2 reads kCosmics[1].
double BundleTime(int bundle) // us after the beam flash
{
   return bundle == 0 ? 0.0 : kCosmics[bundle - 1].time;
}

} // namespace example::stages
