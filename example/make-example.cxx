// make-example: writes the example event into a ROOT file through the ROOT
// API, with the trees, branches and leaf lists that the reconstruction chain
// writes, so the file reads like one of the chain's own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ChainSchema.h"
#include "ChainWriter.h"
#include "ExampleEvent.h"
#include "TFile.h"
#include "TTree.h"

namespace {

namespace chain = vexil::chain;

// Builds one event in memory and copies it, tree by tree, into a new ROOT file. Each Write
// function makes a tree, binds the branches to one row or buffer object, and calls Fill once per
// record, except the truth, which puts all tracks into a single entry. WriteExample opens the file
// before any tree is made and writes it after the last one; main turns its result into the exit
// status. The fixed seed gives every run the same random sequence.
constexpr std::uint64_t kSeed = 20240611;

// The branches stay bound to the one row, so every field must be set before each Fill; a field
// left out would repeat the previous point's value.
void WriteSpacePoints(const char* name, const std::vector<example::SpacePoint>& points)
{
   TTree* tree = chainwriter::NewTree(name);
   chainwriter::PointRow row;
   row.AddBranches(tree);
   for (const example::SpacePoint& point : points) {
      row.x = point.x;
      row.y = point.y;
      row.z = point.z;
      row.q = point.q;
      row.nq = point.nq;
      row.cluster_id = point.clusterId;
      row.real_cluster_id = point.realClusterId;
      tree->Fill();
   }
}

void WriteVertices(const std::vector<example::Vertex>& vertices)
{
   TTree* tree = chainwriter::NewTree(chain::vertex::kTree);
   chainwriter::VertexRow row;
   row.AddBranches(tree);
   for (const example::Vertex& vertex : vertices) {
      row.x = vertex.x;
      row.y = vertex.y;
      row.z = vertex.z;
      row.type = vertex.type;
      row.flag_main = vertex.flagMain;
      row.cluster_id = vertex.clusterId;
      row.sub_cluster_ids = vertex.subClusterIds;
      tree->Fill();
   }
}

void WriteFlashes(const std::vector<example::Flash>& flashes)
{
   TTree* tree = chainwriter::NewTree(chain::flash::kTree);
   chainwriter::FlashRow row;
   row.AddBranches(tree);
   for (const example::Flash& flash : flashes) {
      // The byte count comes from the row's array, so flash.pe needs the same element type and at
      // least as many elements. The same holds for pePred in WriteMatches.
      std::memcpy(row.PE, flash.pe, sizeof row.PE);
      row.time = flash.time;
      row.total_PE = flash.totalPe;
      row.l1_fired_time = flash.l1FiredTime;
      row.l1_fired_pe = flash.l1FiredPe;
      tree->Fill();
   }
}

void WriteMatches(const std::vector<example::Match>& matches)
{
   TTree* tree = chainwriter::NewTree(chain::match::kTree);
   chainwriter::MatchRow row;
   row.AddBranches(tree);
   for (const example::Match& match : matches) {
      row.tpc_cluster_id = match.tpcClusterId;
      row.flash_id = match.flashId;
      std::memcpy(row.pe_pred, match.pePred, sizeof row.pe_pred);
      tree->Fill();
   }
}

void WriteDeadAreas(const std::vector<example::DeadArea>& areas)
{
   // The row's buffers are sized once for the largest outline: areas of 4, 3 and 6 points give 6.
   // Starting at 1 keeps the size above zero when there are no areas or only empty ones.
   size_t most = 1;
   for (const example::DeadArea& area : areas) most = std::max(most, area.y.size());
   TTree* tree = chainwriter::NewTree(chain::dead::kTree);
   chainwriter::DeadAreaRow row(most);
   row.AddBranches(tree);
   for (const example::DeadArea& area : areas) {
      // Only the first bad_npoints values belong to this area; those after them may be left from a
      // longer one. The size is taken from y alone, so z must not be longer than y.
      row.bad_npoints = static_cast<int>(area.y.size());
      std::copy(area.y.begin(), area.y.end(), row.bad_y.begin());
      std::copy(area.z.begin(), area.z.end(), row.bad_z.begin());
      tree->Fill();
   }
}

void WriteTruth(const std::vector<example::McTrack>& tracks)
{
   TTree* tree = chainwriter::NewTree(chain::mc::kTree);
   const size_t n = tracks.size();
   chainwriter::TrackBuffers b(n);
   b.count = static_cast<int>(n);
   b.daughters.resize(n);
   for (size_t i = 0; i < n; ++i) {
      const example::McTrack& track = tracks[i];
      b.id[i] = track.id;
      b.pdg[i] = track.pdg;
      b.process[i] = track.process;
      b.mother[i] = track.mother;
      // Four values per track lie flat in one array, so track i takes 4 * i to 4 * i + 3: track 2
      // fills 8 to 11.
      std::copy(track.start, track.start + 4, b.startXYZT.begin() + 4 * i);
      std::copy(track.end, track.end + 4, b.endXYZT.begin() + 4 * i);
      std::copy(track.startMomentum, track.startMomentum + 4, b.startMomentum.begin() + 4 * i);
      std::copy(track.endMomentum, track.endMomentum + 4, b.endMomentum.begin() + 4 * i);
      b.daughters[i] = track.daughters;
   }
   b.AddBranches(tree);
   tree->Fill();
}

// Fill copies every value into the tree's baskets, so the buffers above may
// go before the file is written.
bool WriteExample(const char* path)
{
   example::Event event = example::MakeEvent(kSeed);
   // RECREATE replaces an existing file at this path. Opening also makes the file ROOT's current
   // directory, to which new trees attach by default, so it has to come before the Write
   // functions.
   TFile file(path, "RECREATE");
   if (file.IsZombie()) return false;
   chainwriter::WriteRunTree({event.runNo, event.subRunNo, event.eventNo, event.detector});
   WriteSpacePoints(chain::points::kTrueTree, event.truePoints);
   WriteSpacePoints(chain::points::kSimpleTree, event.simplePoints);
   WriteSpacePoints(chain::points::kChargeTree, event.chargePoints);
   WriteSpacePoints(chain::points::kChargeBlobTree, event.chargeBlobPoints);
   WriteSpacePoints(chain::points::kClusterTree, event.clusterPoints);
   WriteVertices(event.vertices);
   WriteFlashes(event.flashes);
   WriteMatches(event.matches);
   WriteDeadAreas(event.deadAreas);
   WriteTruth(event.tracks);
   // Write returns the number of bytes written, so zero counts as failure. It must run before
   // Close, which ends access to the trees attached to the file.
   bool written = file.Write() > 0;
   file.Close();
   return written;
}

} // namespace

int main(int argc, char** argv)
{
   // A leading dash is taken for an option, so --help prints the usage; a file of such a name can
   // be given as ./-name.root.
   if (argc != 2 || argv[1][0] == '-') {
      std::cerr << "usage: make-example OUTPUT.root\n"
                   "Writes the bundled example event (a neutrino interaction with cosmic muons).\n";
      return 2;
   }
   if (!WriteExample(argv[1])) {
      std::cerr << "make-example: cannot write " << argv[1] << "\n";
      // Keeps a partly written file from being taken for a finished example.
      std::remove(argv[1]);
      return 1;
   }
   return 0;
}
