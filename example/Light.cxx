// The optical flashes, and the matching of the TPC clusters to them.
#include "Stages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace example::stages {

// --- Light ------------------------------------------------------------------

namespace {

struct Pmt {
   double y, z;
};

std::vector<Pmt> PmtPositions()
{
   std::vector<Pmt> pmts;
   for (int i = 0; i < kOpticalChannels; ++i)
      pmts.push_back(Pmt{((i % 4) - 1.5) * 50.0 + (i % 2 ? 6.0 : -6.0), 35.0 + i * (967.0 / (kOpticalChannels - 1))});
   return pmts;
}

// Photo-electrons each tube sees from charge deposited at true positions;
// 24000 photons per MeV, a 20 cm tube behind the wires, 1% efficiency.
void PredictLight(const std::vector<Deposit>& deposits, const std::vector<TrackPath>& paths, int bundle, double scale,
                  double* pe)
{
   static const std::vector<Pmt> pmts = PmtPositions();
   std::fill(pe, pe + kOpticalChannels, 0.0);
   for (const Deposit& deposit : deposits) {
      if (paths[static_cast<size_t>(deposit.track)].bundle != bundle) continue;
      double energy = deposit.q / (1e6 / 23.6 * 0.7);
      for (int i = 0; i < kOpticalChannels; ++i) {
         Vec3 toPmt{-11.0 - deposit.at.x, pmts[static_cast<size_t>(i)].y - deposit.at.y,
                    pmts[static_cast<size_t>(i)].z - deposit.at.z};
         double d2 = Dot(toPmt, toPmt);
         double cosTheta = std::fabs(toPmt.x) / std::sqrt(d2);
         pe[i] += scale * 24000.0 * 0.01 * (kPi * 100.0) / (4.0 * kPi) * energy * cosTheta / d2;
      }
   }
}

} // namespace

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
            flash.pe[i] = source.outsidePe / 8.0 * std::exp(-dz * dz / (2.0 * 200.0 * 200.0));
         }
      }
      flash.totalPe = 0.0;
      for (double& pe : flash.pe) {
         pe = Round(std::max(0.0, random.Gauss(pe, std::sqrt(pe) + 0.3)), 0.01);
         flash.totalPe += pe;
      }
      flash.totalPe = Round(flash.totalPe, 0.01);
      flash.time =
         Round((source.bundle == 0 ? kBeamTime / 1000.0 : source.time + kBeamTime / 1000.0) + random.Gauss(0.0, 0.01),
               0.015625);
      // The trigger logic fires on the early light of bright flashes only.
      if (flash.totalPe > 50.0) {
         int firings = random.Integer(1, 4);
         double seen = 0.0;
         for (int k = 0; k < firings; ++k) {
            flash.l1FiredTime.push_back(flash.time + 0.015625 * k * random.Integer(1, 3));
            seen += (flash.totalPe - seen) * random.Uniform(0.3, 0.8);
            flash.l1FiredPe.push_back(Round(seen, 0.01));
         }
      }
      if (source.bundle >= 0) flashOfBundle[source.bundle] = static_cast<int>(event.flashes.size());
      event.flashes.push_back(flash);
   }

   // One match record per main cluster, with the light its charge predicts.
   for (const auto& [bundle, main] : clustering.mainOfBundle) {
      Match match{};
      match.tpcClusterId = main;
      auto flash = flashOfBundle.find(bundle);
      match.flashId = flash == flashOfBundle.end() ? -1 : flash->second;
      PredictLight(deposits, paths, bundle, 0.93, match.pePred);
      for (double& pe : match.pePred) pe = Round(pe, 0.001);
      event.matches.push_back(match);
   }
}

} // namespace example::stages
