#include "VexilReader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <locale>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ChainSchema.h"
#include "ColumnReader.h"
#include "DocumentColumns.h"
#include "Documents.h"
#include "DumpObserver.h"
#include "Geometry.h"
#include "JsonWriter.h"
#include "MCHierarchy.h"
#include "TBranch.h"
#include "TDatabasePDG.h"
#include "TError.h"
#include "TFile.h"
#include "TLeaf.h"
#include "TLorentzVector.h"
#include "TParticlePDG.h"
#include "TTree.h"

namespace {

namespace chain = vexil::chain;
using vexil::Column;
using vexil::ColumnReader;
using vexil::DocumentCounts;
using vexil::DumpObserver;
using vexil::GeometryName;
using vexil::JsonWriter;
using vexil::View;
namespace hierarchy = vexil::hierarchy;

// Hands the values of a column, as they are written, to take(values, count), a chunk at a time.
template <class TakeChunk>
class EachChunk : public vexil::ValueTap {
public:
   explicit EachChunk(TakeChunk take) : fTake(take) {}
   void Take(const double* values, int count) override { fTake(values, count); }
   void Take(const int* values, int count) override { fTake(values, count); }

private:
   TakeChunk fTake;
};

// A double as fixed notation without decimals writes it: rounded to the
// nearest whole number, ties to even (as nearbyint, without a call). From
// 2^51 on every double is whole already.
double AsWhole(double value) { return std::fabs(value) < 0x1p51 ? (value + 0x1.8p52) - 0x1.8p52 : value; }

// Appends a column's values to a kept one, as floats.
auto KeepInto(std::vector<float>& column)
{
   return [&column](const auto* values, int count) { column.insert(column.end(), values, values + count); };
}

// The observer of this dump, told that a document of kind begins; nullptr when none listens.
DumpObserver* BeginObserved(DocumentCounts::Kind kind)
{
   DumpObserver* observer = DumpObserver::Active();
   if (observer) observer->BeginDocument(kind);
   return observer;
}

// The run-info block, from entry 0 of Trun.
void WriteRunInfo(JsonWriter& out, TFile* file)
{
   int runNo = 0, subRunNo = 0, eventNo = 0, detector = 0;
   {
      namespace run = chain::run;
      ColumnReader tree(file, run::kTree);
      const Column& run_ = tree.Add(Column::Int(run::runNo));
      const Column& subRun = tree.Add(Column::Int(run::subRunNo));
      const Column& event = tree.Add(Column::Int(run::eventNo));
      const Column& detectorCode = tree.Add(Column::Int(run::detector));
      tree.ReadFirstEntry();
      runNo = run_.Integer();
      subRunNo = subRun.Integer();
      eventNo = event.Integer();
      detector = detectorCode.Integer();
   }
   if (DumpObserver* observer = DumpObserver::Active())
      observer->RunInfo(runNo, subRunNo, eventNo, GeometryName(detector));
   out.SetFixed(0);
   const auto line = [&out](const char* head, int value) {
      out.Text(head);
      out.Integer(value);
      out.Text("\",");
      out.LineEnd();
   };
   line("\"runNo\":\"", runNo);
   line("\"subRunNo\":\"", subRunNo);
   line("\"eventNo\":\"", eventNo);
   out.Text("\"geom\":\"");
   out.Text(GeometryName(detector));
   out.Char('"');
   out.LineEnd();
}

// The start of a space-point or vertex document: its positions, at one decimal.
void OpenWithPositions(JsonWriter& out, ColumnReader& tree, Column& x, Column& y, Column& z)
{
   out.Char('{');
   out.LineEnd();
   out.SetFixed(1);
   tree.WriteField(out, "x", x);
   tree.WriteField(out, "y", y);
   tree.WriteField(out, "z", z);
   out.SetFixed(0);
}

// The end of a space-point, vertex or flash document.
void CloseWithRunInfo(JsonWriter& out, TFile* file)
{
   WriteRunInfo(out, file);
   out.Char('}');
   out.LineEnd();
}

const char* NucleusSymbol(int z)
{
   switch (z) {
   case 1: return "H";
   case 2: return "He";
   case 14: return "Si";
   case 15: return "P";
   case 16: return "S";
   case 17: return "Cl";
   case 18: return "Ar";
   case 20: return "Ca";
   default: return nullptr;
   }
}

} // namespace

vexil::DumpObserver*& vexil::DumpObserver::Active()
{
   static thread_local DumpObserver* active = nullptr;
   return active;
}

vexil::MessageCollector*& vexil::MessageCollector::Active()
{
   static thread_local MessageCollector* active = nullptr;
   return active;
}

VexilReader::VexilReader()
   : rootFile(nullptr), mc_Ntrack(0), mc_id(), mc_pdg(), mc_process(), mc_mother(), mc_startXYZT(), mc_endXYZT(),
     mc_startMomentum(), mc_endMomentum(), mc_daughters(nullptr), pdgDatabase(nullptr)
{
   jsonFile.imbue(std::locale::classic()); // as in the other constructor, for a stream opened later
}

VexilReader::VexilReader(const char* inputRootFile, const char* outputJsonFile)
   : rootFile(nullptr), mc_Ntrack(0), mc_id(), mc_pdg(), mc_process(), mc_mother(), mc_startXYZT(), mc_endXYZT(),
     mc_startMomentum(), mc_endMomentum(), mc_daughters(nullptr), pdgDatabase(nullptr)
{
   pdgDatabase = new TDatabasePDG();
   mc_daughters = new std::vector<std::vector<int> >();
   rootFile = TFile::Open(inputRootFile ? inputRootFile : "");
   // A document is JSON whatever locale the host program set: no decimal comma, no digit grouping.
   jsonFile.imbue(std::locale::classic());
   if (outputJsonFile)
      jsonFile.open(outputJsonFile, std::ios::out | std::ios::trunc);
   else
      jsonFile.setstate(std::ios::failbit);
}

VexilReader::~VexilReader()
{
   jsonFile.close();
   delete mc_daughters;
   if (rootFile) {
      rootFile->Close();
      delete rootFile;
   }
   // ROOT makes the first particle table its global one, which the session
   // may still use; only a table nobody else can reach goes with the reader.
   if (pdgDatabase && pdgDatabase != TDatabasePDG::Instance()) delete pdgDatabase;
}

void VexilReader::print_vector(std::ostream& stream, std::vector<double>& values, TString name, bool last)
{
   JsonWriter(stream).ArrayField(View(name), values, last);
}

void VexilReader::print_vector_vector(std::ostream& stream, std::vector<std::vector<double> >& values, TString name,
                                      bool last)
{
   JsonWriter(stream).NestedArrayField(View(name), values, last);
}

void VexilReader::DumpRunInfo()
{
   JsonWriter out(jsonFile);
   WriteRunInfo(out, rootFile);
}

void VexilReader::DumpSpacePoints(TString option)
{
   const vexil::Document* document = vexil::FindSpacePointOption(View(option));
   if (!document) std::cout << "WARNING: Wrong option: " << option << std::endl;
   ColumnReader tree(rootFile, document ? document->trees[0] : nullptr);
   const vexil::SpacePointColumns columns(tree, document);

   // The counts, and the columns for the picture, taken as they are written.
   DumpObserver* observer = BeginObserved(DocumentCounts::Kind::kSpacePoints);
   vexil::EventPoints* kept =
      observer && observer->KeepsPoints(document ? document->name : "", static_cast<std::size_t>(tree.Entries()),
                                        vexil::HasBranch(tree, chain::points::q))
         ? &observer->PendingPoints()
         : nullptr;
   vexil::EventPoints unkept; // the columns' target when none is kept
   EachChunk keepX(KeepInto(kept ? kept->x : unkept.x));
   EachChunk keepY(KeepInto(kept ? kept->y : unkept.y));
   EachChunk keepZ(KeepInto(kept ? kept->z : unkept.z));
   // q is written without decimals: the sum is of the whole numbers the document shows.
   EachChunk charge([observer, kept](const auto* values, int count) {
      double sum = 0;
      for (int i = 0; i < count; ++i)
         if (std::isfinite(values[i])) sum += AsWhole(values[i]);
      observer->MutableCounts().charge += sum;
      if (kept) kept->q.insert(kept->q.end(), values, values + count);
   });
   EachChunk clusters([observer, kept](const auto* ids, int count) {
      for (int i = 0; i < count; ++i) observer->ClusterId(static_cast<int>(ids[i]));
      if (kept) kept->cluster.insert(kept->cluster.end(), ids, ids + count);
   });
   if (kept) {
      columns.x.Tap(&keepX);
      columns.y.Tap(&keepY);
      columns.z.Tap(&keepZ);
   }
   if (observer) {
      columns.q.Tap(&charge);
      columns.clusterId.Tap(&clusters);
   }

   JsonWriter out(jsonFile);
   OpenWithPositions(out, tree, columns.x, columns.y, columns.z);
   tree.WriteField(out, "q", columns.q, [](double charge) { return vexil::DisplayCharge(charge); });
   tree.WriteField(out, "nq", columns.nq);
   tree.WriteField(out, "cluster_id", columns.clusterId);
   tree.WriteField(out, "real_cluster_id", columns.realClusterId);
   out.Text("\"type\":\"");
   out.StringContent(View(option));
   out.Text("\",");
   out.LineEnd();
   CloseWithRunInfo(out, rootFile);
   if (observer) observer->MutableCounts().points = tree.Entries();
}

void VexilReader::DumpVtx()
{
   ColumnReader tree(rootFile, chain::vertex::kTree);
   const vexil::VertexColumns columns(tree);

   DumpObserver* observer = BeginObserved(DocumentCounts::Kind::kVertices);
   std::vector<float> keptX, keptY, keptZ;
   EachChunk keepX(KeepInto(keptX));
   EachChunk keepY(KeepInto(keptY));
   EachChunk keepZ(KeepInto(keptZ));
   if (observer && observer->KeepsVertices()) {
      columns.x.Tap(&keepX);
      columns.y.Tap(&keepY);
      columns.z.Tap(&keepZ);
   }

   JsonWriter out(jsonFile);
   OpenWithPositions(out, tree, columns.x, columns.y, columns.z);
   tree.WriteField(out, "type", columns.type);
   tree.WriteField(out, "flag_main", columns.flagMain);
   tree.WriteField(out, "cluster_id", columns.clusterId);
   tree.WriteField(out, "sub_cluster_ids", columns.subClusterIds);
   CloseWithRunInfo(out, rootFile);
   if (observer) {
      observer->MutableCounts().vertices = tree.Entries();
      const std::size_t kept = std::min({keptX.size(), keptY.size(), keptZ.size()});
      for (std::size_t i = 0; i < kept; ++i) observer->PendingVertices().push_back({keptX[i], keptY[i], keptZ[i]});
   }
}

void VexilReader::DumpOp()
{
   namespace flash = chain::flash;
   namespace match = chain::match;
   ColumnReader flashTree(rootFile, flash::kTree);
   const vexil::FlashColumns columns(flashTree);

   DumpObserver* observer = BeginObserved(DocumentCounts::Kind::kFlashes);
   EachChunk sumPe([observer](const auto* values, int count) {
      for (int i = 0; i < count; ++i)
         if (std::isfinite(values[i])) observer->MutableCounts().pe += values[i];
   });
   if (observer) columns.totalPe.Tap(&sumPe);

   JsonWriter out(jsonFile);
   out.Char('{');
   out.LineEnd();
   out.SetFixed(2);
   flashTree.WriteField(out, "op_t", columns.time);
   flashTree.WriteField(out, "op_peTotal", columns.totalPe);
   flashTree.WriteField(out, "op_pes", columns.pe);
   flashTree.WriteField(out, "op_l1_t", columns.l1FiredTime);
   flashTree.WriteField(out, "op_l1_pe", columns.l1FiredPe);

   ColumnReader matchTree(rootFile, match::kTree);
   if (matchTree.Tree()) {
      const vexil::FlashMatching matching = vexil::MatchFlashes(matchTree, flashTree.Entries());
      out.NestedArrayField("op_pes_pred", matching.pesPred, false);
      out.SetFixed(0);
      out.NestedArrayField("op_cluster_ids", matching.clusterIds, false);
      out.ArrayField("op_nomatching_cluster_ids", matching.unmatchedClusterIds, false);
      if (observer) {
         std::set<double> matched;
         for (const std::vector<double>& ids : matching.clusterIds) matched.insert(ids.begin(), ids.end());
         observer->MutableCounts().matchedClusters = static_cast<long long>(matched.size());
      }
   }
   CloseWithRunInfo(out, rootFile);
   if (observer) observer->MutableCounts().flashes = flashTree.Entries();
}

void VexilReader::DumpDeadArea()
{
   namespace dead = chain::dead;
   ColumnReader tree(rootFile, dead::kTree);
   const vexil::DeadAreaColumns columns(tree, rootFile);
   DumpObserver* observer = BeginObserved(DocumentCounts::Kind::kDeadAreas);

   // A polygon's line takes its points from both arrays: the tree is read
   // entry by entry, each polygon written as soon as it is read.
   JsonWriter out(jsonFile);
   out.Char('[');
   out.SetFixed(1);
   int polygon = 0;
   tree.ReadEntries([&] {
      const std::size_t points = columns.Points();
      if (polygon++ > 0) {
         out.Char(',');
         out.LineEnd();
      }
      out.Char('[');
      for (std::size_t j = 0; j < points; ++j) {
         if (j > 0) out.Char(',');
         out.Char('[');
         out.Number(columns.y.Values()[j]);
         out.Text(", ");
         out.Number(columns.z.Values()[j]);
         out.Char(']');
      }
      out.Char(']');
   });
   out.Char(']');
   out.LineEnd();
   if (observer) observer->MutableCounts().deadAreas = polygon;
}

void VexilReader::DumpMC()
{
   namespace mc = chain::mc;
   DumpObserver* observer = BeginObserved(DocumentCounts::Kind::kParticles);
   if (!LoadMC()) return;
   // ProcessTracks, with the index kept for the writer.
   hierarchy::IndexTracks(*this);
   const hierarchy::ShownTracks tracks(*this);
   hierarchy::RelateTracks(*this, tracks.slotOf);
   JsonWriter out(jsonFile);
   const long long particles = hierarchy::WriteHierarchy(*this, tracks, out);
   if (observer) observer->MutableCounts().particles = particles;
}

bool VexilReader::LoadMC()
{
   namespace mc = chain::mc;
   TTree* tree = vexil::FindTree(rootFile, mc::kTree);
   if (!tree) return false;
   // mc_Ntrack is checked against MAX_TRACKS before each load, so arrays it
   // counts may declare more tracks than the slots (a later entry may hold
   // them). Only a count read into mc_Ntrack can be checked so.
   using vexil::BindValues;
   const TLeaf* count =
      BindValues(tree, mc::mc_Ntrack.name, &mc_Ntrack, 1) ? vexil::LeafOf(tree, mc::mc_Ntrack.name) : nullptr;
   BindValues(tree, mc::mc_id.name, mc_id, MAX_TRACKS, 1, count);
   BindValues(tree, mc::mc_pdg.name, mc_pdg, MAX_TRACKS, 1, count);
   BindValues(tree, mc::mc_process.name, mc_process, MAX_TRACKS, 1, count);
   BindValues(tree, mc::mc_mother.name, mc_mother, MAX_TRACKS, 1, count);
   vexil::BindBranch(tree, mc::mc_daughters.name, &mc_daughters);
   BindValues(tree, mc::mc_startXYZT.name, mc_startXYZT, MAX_TRACKS, 4, count);
   BindValues(tree, mc::mc_endXYZT.name, mc_endXYZT, MAX_TRACKS, 4, count);
   BindValues(tree, mc::mc_startMomentum.name, mc_startMomentum, MAX_TRACKS, 4, count);
   BindValues(tree, mc::mc_endMomentum.name, mc_endMomentum, MAX_TRACKS, 4, count);
   // The counted arrays are read whole, as many tracks as the entry holds:
   // read the count alone first and refuse an entry the slots cannot hold.
   if (TBranch* countBranch = tree->GetBranch(mc::mc_Ntrack.name)) countBranch->GetEntry(0);
   if (mc_Ntrack < 0 || mc_Ntrack > MAX_TRACKS) {
      Error("VexilReader::DumpMC", "entry 0 of TMC holds %d tracks, outside 0 to %d; the entry is not loaded",
            mc_Ntrack, static_cast<int>(MAX_TRACKS));
      mc_Ntrack = 0;
   } else if (tree->GetEntry(0) < 0) {
      mc_Ntrack = 0; // an entry the file cannot give shows no tracks, not half-read ones
   }
   return true;
}

void VexilReader::ProcessTracks()
{
   hierarchy::IndexTracks(*this);
   hierarchy::RelateTracks(*this, hierarchy::SlotsById(trackIndex));
}

double VexilReader::KE(float* momentum)
{
   const TLorentzVector p(momentum[0], momentum[1], momentum[2], momentum[3]);
   return p.E() - p.M();
}

bool VexilReader::KeepMC(int slot)
{
   if (slot < 0 || slot >= MAX_TRACKS) return false;
   return hierarchy::ShownParticle(mc_pdg[slot], KE(mc_startMomentum[slot]) * 1000);
}

TString VexilReader::PDGName(int pdg)
{
   if (pdgDatabase) {
      if (TParticlePDG* particle = pdgDatabase->GetParticle(pdg)) return TString(particle->GetName());
   }
   if (static_cast<double>(pdg) > 1e9) {
      // 10LZZZAAAI: the isomer digit is dropped; a strangeness digit makes Z unknown.
      const int x = pdg - 1000000000;
      const int z = x / 10000;
      const int a = (x - 10000 * z) / 10;
      if (const char* symbol = NucleusSymbol(z)) return TString(symbol + ("-" + std::to_string(a)));
   }
   return TString(std::to_string(pdg)); // no name known: the display shows the code
}

bool VexilReader::DumpMCJSON(int id, std::ostream& stream)
{
   const hierarchy::ShownTracks tracks(*this);
   JsonWriter out(stream);
   std::vector<char> onPath(MAX_TRACKS, 0);
   return hierarchy::WriteSubtree(*this, tracks, id, out, onPath);
}

void VexilReader::DumpMCJSON(std::ostream& stream)
{
   const hierarchy::ShownTracks tracks(*this);
   JsonWriter out(stream);
   hierarchy::WriteHierarchy(*this, tracks, out);
}
