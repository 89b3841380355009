// make-example: writes the example event into a ROOT file through the ROOT
// API, with the trees, branches and leaf lists that the reconstruction chain
// writes, so the file reads like one of the chain's own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ExampleEvent.h"
#include "TFile.h"
#include "TTree.h"

namespace {

// Fixed at compile time and handed to MakeEvent on each run; no command-line argument can vary it.
constexpr std::uint64_t kSeed = 20240611;

// A tree owned by the file it is created in.
TTree* NewTree(const char* name) { return new TTree(name, name); }

// Writes a tree with exactly one entry. The fields are copied to locals first because Branch needs
// a writable address, and the event is const here; int locals also match the /I leaf type.
void WriteRunInfo(const example::Event& event)
{
   TTree* tree = NewTree("Trun");
   int runNo = event.runNo;
   int subRunNo = event.subRunNo;
   int eventNo = event.eventNo;
   int detector = event.detector;
   tree->Branch("runNo", &runNo, "runNo/I");
   tree->Branch("subRunNo", &subRunNo, "subRunNo/I");
   tree->Branch("eventNo", &eventNo, "eventNo/I");
   tree->Branch("detector", &detector, "detector/I");
   tree->Fill();
}

// Shared by the five point trees, which differ only in name and input. Each branch is bound once
// to a local, and each loop pass overwrites those locals before Fill reads them, giving one entry
// per point in input order. An empty vector still leaves a tree with its branches and zero
// entries.
void WriteSpacePoints(const char* name, const std::vector<example::SpacePoint>& points)
{
   TTree* tree = NewTree(name);
   double x, y, z, q, nq;
   int clusterId, realClusterId;
   tree->Branch("x", &x, "x/D");
   tree->Branch("y", &y, "y/D");
   tree->Branch("z", &z, "z/D");
   tree->Branch("q", &q, "q/D");
   tree->Branch("nq", &nq, "nq/D");
   tree->Branch("cluster_id", &clusterId, "cluster_id/I");
   tree->Branch("real_cluster_id", &realClusterId, "real_cluster_id/I");
   for (const example::SpacePoint& point : points) {
      x = point.x;
      y = point.y;
      z = point.z;
      q = point.q;
      nq = point.nq;
      clusterId = point.clusterId;
      realClusterId = point.realClusterId;
      tree->Fill();
   }
}

void WriteVertices(const std::vector<example::Vertex>& vertices)
{
   TTree* tree = NewTree("T_vtx");
   double x, y, z;
   int type, flagMain, clusterId;
   std::vector<int> subClusterIds;
   // A vector branch takes the address of a pointer to the vector, so this pointer must outlive
   // the last Fill and keep pointing at the same object.
   std::vector<int>* subClusterIdsAddress = &subClusterIds;
   tree->Branch("x", &x, "x/D");
   tree->Branch("y", &y, "y/D");
   tree->Branch("z", &z, "z/D");
   tree->Branch("type", &type, "type/I");
   tree->Branch("flag_main", &flagMain, "flag_main/I");
   tree->Branch("cluster_id", &clusterId, "cluster_id/I");
   tree->Branch("sub_cluster_ids", &subClusterIdsAddress);
   for (const example::Vertex& vertex : vertices) {
      x = vertex.x;
      y = vertex.y;
      z = vertex.z;
      type = vertex.type;
      flagMain = vertex.flagMain;
      clusterId = vertex.clusterId;
      // Assigns into the existing vector object, so the pointer bound to the branch stays valid
      // even if the vector's storage moves.
      subClusterIds = vertex.subClusterIds;
      tree->Fill();
   }
}

void WriteFlashes(const std::vector<example::Flash>& flashes)
{
   TTree* tree = NewTree("T_flash");
   double pe[example::kOpticalChannels];
   double time, totalPe;
   std::vector<double> l1FiredTime, l1FiredPe;
   std::vector<double>* l1FiredTimeAddress = &l1FiredTime;
   std::vector<double>* l1FiredPeAddress = &l1FiredPe;
   // The 32 in the leaf list is literal text, so it has to agree with kOpticalChannels, which
   // sizes the buffer that Fill reads. The same holds for pe_pred in WriteMatches.
   tree->Branch("PE", pe, "PE[32]/D");
   tree->Branch("time", &time, "time/D");
   tree->Branch("total_PE", &totalPe, "total_PE/D");
   tree->Branch("l1_fired_time", &l1FiredTimeAddress);
   tree->Branch("l1_fired_pe", &l1FiredPeAddress);
   for (const example::Flash& flash : flashes) {
      // The byte count comes from the local array, so the source must hold at least
      // kOpticalChannels doubles.
      std::memcpy(pe, flash.pe, sizeof pe);
      time = flash.time;
      totalPe = flash.totalPe;
      l1FiredTime = flash.l1FiredTime;
      l1FiredPe = flash.l1FiredPe;
      tree->Fill();
   }
}

void WriteMatches(const std::vector<example::Match>& matches)
{
   TTree* tree = NewTree("T_match");
   int tpcClusterId, flashId;
   double pePred[example::kOpticalChannels];
   tree->Branch("tpc_cluster_id", &tpcClusterId, "tpc_cluster_id/I");
   tree->Branch("flash_id", &flashId, "flash_id/I");
   tree->Branch("pe_pred", pePred, "pe_pred[32]/D");
   for (const example::Match& match : matches) {
      tpcClusterId = match.tpcClusterId;
      flashId = match.flashId;
      std::memcpy(pePred, match.pePred, sizeof pePred);
      tree->Fill();
   }
}

void WriteDeadAreas(const std::vector<example::DeadArea>& areas)
{
   // Finds the longest outline first, since the buffers cannot grow once their addresses are
   // bound. Starting at 1 keeps them non-empty even with no areas. Outlines of 4 and 7 points give
   // buffers of 7.
   size_t most = 1;
   for (const example::DeadArea& area : areas) most = std::max(most, area.y.size());
   TTree* tree = NewTree("T_bad");
   int npoints = 0;
   std::vector<double> y(most), z(most);
   // The count branch comes before the arrays because their leaf lists refer to it by name. Fill
   // then stores only the first npoints values, so leftovers from a longer earlier area are not
   // written.
   tree->Branch("bad_npoints", &npoints, "bad_npoints/I");
   tree->Branch("bad_y", y.data(), "bad_y[bad_npoints]/D");
   tree->Branch("bad_z", z.data(), "bad_z[bad_npoints]/D");
   for (const example::DeadArea& area : areas) {
      npoints = static_cast<int>(area.y.size());
      std::copy(area.y.begin(), area.y.end(), y.begin());
      // The buffer was sized from y alone, so z must have no more values than y, and as many for
      // the pairs to be complete.
      std::copy(area.z.begin(), area.z.end(), z.begin());
      tree->Fill();
   }
}

// Unlike the other list writers, stores all tracks in a single entry, as parallel arrays whose
// length is mc_Ntrack. Index i refers to the same track in each of them.
void WriteTruth(const std::vector<example::McTrack>& tracks)
{
   TTree* tree = NewTree("TMC");
   int ntrack = static_cast<int>(tracks.size());
   size_t n = tracks.size();
   std::vector<int> id(n), pdg(n), process(n), mother(n);
   // Flat storage for the [mc_Ntrack][4] leaves: track i occupies elements 4*i to 4*i+3, so track
   // 2 fills 8 to 11. The vectors get their full size here and are never resized, which keeps the
   // data() addresses bound below valid.
   std::vector<float> startXYZT(4 * n), endXYZT(4 * n), startMomentum(4 * n), endMomentum(4 * n);
   std::vector<std::vector<int> > daughters(n);
   std::vector<std::vector<int> >* daughtersAddress = &daughters;
   for (size_t i = 0; i < n; ++i) {
      const example::McTrack& track = tracks[i];
      id[i] = track.id;
      pdg[i] = track.pdg;
      process[i] = track.process;
      mother[i] = track.mother;
      std::copy(track.start, track.start + 4, startXYZT.begin() + 4 * i);
      std::copy(track.end, track.end + 4, endXYZT.begin() + 4 * i);
      std::copy(track.startMomentum, track.startMomentum + 4, startMomentum.begin() + 4 * i);
      std::copy(track.endMomentum, track.endMomentum + 4, endMomentum.begin() + 4 * i);
      daughters[i] = track.daughters;
   }
   tree->Branch("mc_Ntrack", &ntrack, "mc_Ntrack/I");
   tree->Branch("mc_id", id.data(), "mc_id[mc_Ntrack]/I");
   tree->Branch("mc_pdg", pdg.data(), "mc_pdg[mc_Ntrack]/I");
   tree->Branch("mc_process", process.data(), "mc_process[mc_Ntrack]/I");
   tree->Branch("mc_mother", mother.data(), "mc_mother[mc_Ntrack]/I");
   tree->Branch("mc_daughters", &daughtersAddress);
   tree->Branch("mc_startXYZT", startXYZT.data(), "mc_startXYZT[mc_Ntrack][4]/F");
   tree->Branch("mc_endXYZT", endXYZT.data(), "mc_endXYZT[mc_Ntrack][4]/F");
   tree->Branch("mc_startMomentum", startMomentum.data(), "mc_startMomentum[mc_Ntrack][4]/F");
   tree->Branch("mc_endMomentum", endMomentum.data(), "mc_endMomentum[mc_Ntrack][4]/F");
   tree->Fill();
}

// Fill copies every value into the tree's baskets, so the buffers above may
// go before the file is written.
bool WriteExample(const char* path)
{
   example::Event event = example::MakeEvent(kSeed);
   // Opening the file makes it ROOT's current directory, which is how the trees created below
   // attach to it. It must therefore come before the first Write call. RECREATE replaces an
   // existing file at this path.
   TFile file(path, "RECREATE");
   if (file.IsZombie()) return false;
   WriteRunInfo(event);
   WriteSpacePoints("T_true", event.truePoints);
   WriteSpacePoints("T_rec", event.simplePoints);
   WriteSpacePoints("T_rec_charge", event.chargePoints);
   WriteSpacePoints("T_rec_charge_blob", event.chargeBlobPoints);
   WriteSpacePoints("T_cluster", event.clusterPoints);
   WriteVertices(event.vertices);
   WriteFlashes(event.flashes);
   WriteMatches(event.matches);
   WriteDeadAreas(event.deadAreas);
   WriteTruth(event.tracks);
   // Write returns the number of bytes written, so zero or less counts as failure. It has to run
   // before Close, which deletes the trees the file owns.
   bool written = file.Write() > 0;
   file.Close();
   return written;
}

} // namespace

int main(int argc, char** argv)
{
   // A leading dash is taken as an option, so -h or --help prints the usage text. An output name
   // that really starts with a dash needs a prefix such as ./ to get through.
   if (argc != 2 || argv[1][0] == '-') {
      std::cerr << "usage: make-example OUTPUT.root\n"
                   "Writes the bundled example event (a neutrino interaction with cosmic muons).\n";
      return 2;
   }
   if (!WriteExample(argv[1])) {
      std::cerr << "make-example: cannot write " << argv[1] << "\n";
      // Reached both when the file could not be opened and when writing failed, so a partial file
      // is not left to be mistaken for a good one. The result of the removal is ignored; the exit
      // code is 1 either way, distinct from 2 for bad usage.
      std::remove(argv[1]);
      return 1;
   }
   return 0;
}
