#include "VexilReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "JsonWriter.h"
#include "TBranch.h"
#include "TDatabasePDG.h"
#include "TError.h"
#include "TFile.h"
#include "TLeaf.h"
#include "TLorentzVector.h"
#include "TParticlePDG.h"
#include "TTree.h"

namespace {

constexpr int kNumOpChannels = 32;
constexpr int kMaxBadPoints = 10;

// Fixed notation with the given digits after the point; it stays on the stream.
void SetFixed(std::ostream& out, int digits)
{
   out.setf(std::ios::fixed, std::ios::floatfield);
   out.precision(digits);
}

// The head of an array field: "name":[
void WriteFieldName(vexil::JsonWriter& out, const TString& name)
{
   out.Char('"');
   out.Text(std::string_view(name.Data(), static_cast<std::size_t>(name.Length())));
   out.Text("\":[");
}

// Length of the well-formed UTF-8 sequence starting at s (at most `left`
// bytes long), or 0 when none starts there.
std::size_t Utf8SequenceLength(const unsigned char* s, std::size_t left)
{
   const unsigned char lead = s[0];
   if (lead < 0x80) return 1;
   std::size_t length = 0;
   unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
   if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
   } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;  // no overlong forms
      if (lead == 0xED) high = 0x9F; // no surrogates
   } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
   } else {
      return 0;
   }
   if (left < length || s[1] < low || s[1] > high) return 0;
   for (std::size_t k = 2; k < length; ++k)
      if (s[k] < 0x80 || s[k] > 0xBF) return 0;
   return length;
}

// Writes text as the inside of a JSON string: quote, backslash and control
// characters escaped, well-formed UTF-8 kept as it is. A byte that starts no
// UTF-8 character (Latin-1 typed at the prompt) is written as \u00XX, read as
// Latin-1, so the document stays valid.
template <class Sink>
void WriteJsonStringContent(Sink& out, const char* text, std::size_t length)
{
   const auto* bytes = reinterpret_cast<const unsigned char*>(text);
   char escape[8];
   std::size_t i = 0;
   while (i < length) {
      // Plain printable ASCII, all of most names, goes out in one piece.
      std::size_t plain = i;
      while (plain < length && bytes[plain] >= 0x20 && bytes[plain] < 0x80 && bytes[plain] != '"' && bytes[plain] != '\\')
         ++plain;
      if (plain > i) {
         out.Text(std::string_view(text + i, plain - i));
         i = plain;
         continue;
      }
      const unsigned char c = bytes[i];
      switch (c) {
      case '"': out.Text("\\\""); ++i; continue;
      case '\\': out.Text("\\\\"); ++i; continue;
      case '\b': out.Text("\\b"); ++i; continue;
      case '\f': out.Text("\\f"); ++i; continue;
      case '\n': out.Text("\\n"); ++i; continue;
      case '\r': out.Text("\\r"); ++i; continue;
      case '\t': out.Text("\\t"); ++i; continue;
      default: break;
      }
      const std::size_t sequence = c < 0x20 ? 0 : Utf8SequenceLength(bytes + i, length - i);
      if (sequence == 0) {
         std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
         out.Text(escape);
         ++i;
      } else {
         out.Text(std::string_view(text + i, sequence));
         i += sequence;
      }
   }
}

void WriteJsonStringContent(vexil::JsonWriter& out, const TString& text)
{
   WriteJsonStringContent(out, text.Data(), static_cast<std::size_t>(text.Length()));
}

// A text sink for WriteJsonStringContent that keeps the bytes.
struct StringSink {
   std::string& text;
   void Text(std::string_view piece) { text.append(piece.data(), piece.size()); }
};

// Writes into chunk memory claimed from a JsonWriter (JsonWriter::Claim),
// with no room checks: numbers in fixed notation with `digits` digits.
struct ClaimedText {
   char* at;
   int digits;
   void Text(std::string_view piece)
   {
      std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
   }
   void Char(char c) { *at++ = c; }
   void Number(double value)
   {
      if (std::isfinite(value))
         at = vexil::FormatFixed(at, value, digits);
      else
         Text("null");
   }
   void Integer(int value) { at = std::to_chars(at, at + kMaxIntLength, value).ptr; }
   static constexpr std::size_t kMaxIntLength = 11; // -2147483648
};

// The head of a node of the MC tree, up to its children's '['.
struct NodeHead {
   int id;
   std::string_view escapedName;
   int energy;
   const float* start;
   const float* end;

   std::size_t MaxLength() const
   {
      return 96 + escapedName.size() + 2 * ClaimedText::kMaxIntLength + 6 * vexil::kMaxFixedLength;
   }

   template <class Out>
   void WriteTo(Out& out) const
   {
      out.Text("{\"id\":");
      out.Integer(id);
      out.Text(",\"text\":\"");
      out.Text(escapedName);
      out.Text("  ");
      out.Integer(energy);
      out.Text(" MeV\",\"data\":{\"start\":[");
      out.Number(start[0]);
      out.Text(", ");
      out.Number(start[1]);
      out.Text(", ");
      out.Number(start[2]);
      out.Text("],\"end\":[");
      out.Number(end[0]);
      out.Text(", ");
      out.Number(end[1]);
      out.Text(", ");
      out.Number(end[2]);
      out.Text("]},\"children\":[");
   }
};

// The display's geometry names, by the detector code of Trun.
const char* GeometryName(int detector)
{
   switch (detector) {
   case 0: return "uboone";
   case 1: return "dune35t";
   case 2: return "protodune";
   case 3: return "dune10kt_workspace";
   default: return "unknown"; // the display knows no such geometry; the document stays valid
   }
}

// The space-point tree of an option, or nullptr for an option it does not know.
// "rec_charge_blob" reads T_rec_charge and "rec_charge_cell" T_rec_charge_blob:
// the display's names and the chain's trees cross over.
const char* SpacePointTreeName(const TString& option)
{
   static const struct {
      const char* option;
      const char* tree;
   } kOptions[] = {
      {"truth", "T_true"},
      {"true", "T_true"},
      {"rec_simple", "T_rec"},
      {"simple", "T_rec"},
      {"rec_charge_blob", "T_rec_charge"},
      {"charge", "T_rec_charge"},
      {"rec_charge_cell", "T_rec_charge_blob"},
      {"deblob", "T_rec_charge_blob"},
      {"cluster", "T_cluster"},
   };
   for (const auto& row : kOptions)
      if (option == row.option) return row.tree;
   return nullptr;
}

// Values that one entry of a dead-area coordinate branch can put into its
// buffer, as the file declares it: a counted array as many as its counter's
// largest value, a fixed array its length.
std::size_t DeclaredLength(TTree* tree, const char* branchName)
{
   TLeaf* leaf = tree->GetLeaf(branchName);
   if (!leaf) return 0;
   const std::size_t perCount = static_cast<std::size_t>(std::max(leaf->GetLenStatic(), 1));
   TLeaf* counter = leaf->GetLeafCount();
   const std::size_t count = counter ? static_cast<std::size_t>(std::max(counter->GetMaximum(), 0)) : 1;
   return perCount * count;
}

// The leaf that a leaf branch reads into its buffer, or nullptr.
TLeaf* LeafOf(TTree* tree, const char* branchName)
{
   TBranch* branch = tree->GetBranch(branchName);
   return branch ? dynamic_cast<TLeaf*>(branch->GetListOfLeaves()->At(0)) : nullptr;
}

// Binds a leaf branch to a buffer of `slots` elements of `width` values each,
// unless the file lets one entry put more values there than it holds: a
// fixed array longer than the buffer, wider elements, or a counter whose
// maximum passes `slots` (except `checkedCount`, whose value the caller
// checks before reading). Such a branch is outside the format: it is not
// read. True when the branch is bound.
template <class T>
bool BindValues(TTree* tree, const char* name, T* buffer, std::size_t slots, std::size_t width = 1,
                const TLeaf* checkedCount = nullptr)
{
   if (const TLeaf* leaf = LeafOf(tree, name)) {
      const std::size_t length = static_cast<std::size_t>(std::max(leaf->GetLenStatic(), 1));
      const TLeaf* counter = leaf->GetLeafCount();
      const bool fits = counter ? length <= width && (counter == checkedCount ||
                                                      static_cast<std::size_t>(std::max(counter->GetMaximum(), 0)) <= slots)
                                : length <= slots * width;
      if (!fits) {
         Error("VexilReader", "branch %s of %s can put more values into one entry than the reader's buffer holds; it is not read",
               name, tree->GetName());
         return false;
      }
   }
   return tree->SetBranchAddress(name, buffer) >= 0;
}

// Room to reserve for the values of a tree's entries: never more than the
// file has bytes, so that an entry count the file cannot back costs nothing.
std::size_t ReserveFor(TFile* file, int entries)
{
   const Long64_t bytes = file ? file->GetSize() : 0;
   return static_cast<std::size_t>(std::max<Long64_t>(std::min<Long64_t>(entries, bytes), 0));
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

// Whole MeV for a node's label, cut toward zero. A value no int holds is
// pinned to the int range and NaN gives 0, instead of an undefined conversion.
int LabelEnergy(double mev)
{
   if (std::isnan(mev)) return 0;
   if (mev >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
   if (mev <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
   return static_cast<int>(mev);
}

} // namespace

VexilReader::VexilReader()
   : rootFile(nullptr), mc_Ntrack(0), mc_id(), mc_pdg(), mc_process(), mc_mother(), mc_startXYZT(), mc_endXYZT(),
     mc_startMomentum(), mc_endMomentum(), mc_daughters(nullptr), pdgDatabase(nullptr)
{
}

VexilReader::VexilReader(const char* inputRootFile, const char* outputJsonFile)
   : rootFile(nullptr), mc_Ntrack(0), mc_id(), mc_pdg(), mc_process(), mc_mother(), mc_startXYZT(), mc_endXYZT(),
     mc_startMomentum(), mc_endMomentum(), mc_daughters(nullptr), pdgDatabase(nullptr)
{
   pdgDatabase = new TDatabasePDG();
   mc_daughters = new std::vector<std::vector<int> >();
   rootFile = new TFile(inputRootFile ? inputRootFile : "", "", "", 101);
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

TTree* VexilReader::FindTree(const char* name)
{
   return rootFile ? dynamic_cast<TTree*>(rootFile->Get(name)) : nullptr;
}

void VexilReader::print_vector(std::ostream& stream, std::vector<double>& values, TString name, bool last)
{
   vexil::JsonWriter out(stream);
   WriteFieldName(out, name);
   for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.Char(',');
      out.Number(values[i]);
   }
   out.Char(']');
   if (!last) out.Char(',');
   out.LineEnd();
}

void VexilReader::print_vector_vector(std::ostream& stream, std::vector<std::vector<double> >& values, TString name,
                                      bool last)
{
   vexil::JsonWriter out(stream);
   WriteFieldName(out, name);
   for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.Char(',');
      out.Char('[');
      for (std::size_t j = 0; j < values[i].size(); ++j) {
         if (j > 0) out.Char(',');
         out.Number(values[i][j]);
      }
      out.Char(']');
   }
   out.Char(']');
   if (!last) out.Char(',');
   out.LineEnd();
}

void VexilReader::DumpRunInfo()
{
   int runNo = 0, subRunNo = 0, eventNo = 0, detector = 0;
   if (TTree* tree = FindTree("Trun")) {
      BindValues(tree, "runNo", &runNo, 1);
      BindValues(tree, "subRunNo", &subRunNo, 1);
      BindValues(tree, "eventNo", &eventNo, 1);
      BindValues(tree, "detector", &detector, 1);
      tree->GetEntry(0);
      tree->ResetBranchAddresses(); // the four values die with this call
   }
   SetFixed(jsonFile, 0);
   jsonFile << "\"runNo\":\"" << runNo << "\"," << std::endl;
   jsonFile << "\"subRunNo\":\"" << subRunNo << "\"," << std::endl;
   jsonFile << "\"eventNo\":\"" << eventNo << "\"," << std::endl;
   jsonFile << "\"geom\":\"" << GeometryName(detector) << '"' << std::endl;
}

void VexilReader::DumpSpacePoints(TString option)
{
   double x = 0, y = 0, z = 0, q = 0, nq = 1;
   int cluster_id = 0, real_cluster_id = 0;
   std::vector<double> xs, ys, zs, qs, nqs, clusterIds, realClusterIds;

   const char* treeName = SpacePointTreeName(option);
   if (!treeName) {
      std::cout << "WARNING: Wrong option: " << option << std::endl;
   } else if (TTree* tree = FindTree(treeName)) {
      BindValues(tree, "x", &x, 1);
      BindValues(tree, "y", &y, 1);
      BindValues(tree, "z", &z, 1);
      if (tree->GetBranch("q")) BindValues(tree, "q", &q, 1);
      if (option.Contains("charge")) BindValues(tree, "nq", &nq, 1);
      if (tree->GetBranch("cluster_id")) {
         BindValues(tree, "cluster_id", &cluster_id, 1);
         if (tree->GetBranch("real_cluster_id")) BindValues(tree, "real_cluster_id", &real_cluster_id, 1);
      }
      const int entries = static_cast<int>(tree->GetEntries());
      for (std::vector<double>* list : {&xs, &ys, &zs, &qs, &nqs, &clusterIds, &realClusterIds})
         list->reserve(ReserveFor(rootFile, entries));
      for (int i = 0; i < entries; ++i) {
         // An entry the file cannot give ends the reading: the ones after it,
         // often only claimed, are not read.
         if (tree->GetEntry(i) < 0) break;
         if (q < 0) q = 1;
         xs.push_back(x);
         ys.push_back(y);
         zs.push_back(z);
         qs.push_back(q);
         nqs.push_back(nq);
         clusterIds.push_back(cluster_id);
         realClusterIds.push_back(real_cluster_id);
      }
      // A later option on this tree may bind fewer branches ("deblob" after
      // "rec_charge_cell" binds no nq): none may still point at these locals.
      tree->ResetBranchAddresses();
   }

   jsonFile << '{' << std::endl;
   SetFixed(jsonFile, 1);
   print_vector(jsonFile, xs, "x", false);
   print_vector(jsonFile, ys, "y", false);
   print_vector(jsonFile, zs, "z", false);
   SetFixed(jsonFile, 0);
   print_vector(jsonFile, qs, "q", false);
   print_vector(jsonFile, nqs, "nq", false);
   print_vector(jsonFile, clusterIds, "cluster_id", false);
   print_vector(jsonFile, realClusterIds, "real_cluster_id", false);
   {
      vexil::JsonWriter out(jsonFile);
      out.Text("\"type\":\"");
      WriteJsonStringContent(out, option);
      out.Text("\",");
      out.LineEnd();
   }
   DumpRunInfo();
   jsonFile << '}' << std::endl;
}

void VexilReader::DumpVtx()
{
   double x = 0, y = 0, z = 0;
   int type = -1, flag_main = -1, cluster_id = 0;
   std::vector<int> subClusterIds;
   std::vector<int>* subClusterIdsAddress = &subClusterIds;
   std::vector<double> xs, ys, zs, types, flags, clusterIds;
   std::vector<std::vector<double> > subClusterLists;

   if (TTree* tree = FindTree("T_vtx")) {
      BindValues(tree, "x", &x, 1);
      BindValues(tree, "y", &y, 1);
      BindValues(tree, "z", &z, 1);
      BindValues(tree, "type", &type, 1);
      BindValues(tree, "flag_main", &flag_main, 1);
      BindValues(tree, "cluster_id", &cluster_id, 1);
      tree->SetBranchAddress("sub_cluster_ids", &subClusterIdsAddress);
      const int entries = static_cast<int>(tree->GetEntries());
      const std::size_t expected = ReserveFor(rootFile, entries);
      for (std::vector<double>* list : {&xs, &ys, &zs, &types, &flags, &clusterIds}) list->reserve(expected);
      subClusterLists.reserve(expected);
      for (int i = 0; i < entries; ++i) {
         if (tree->GetEntry(i) < 0) break; // as for the space points
         xs.push_back(x);
         ys.push_back(y);
         zs.push_back(z);
         types.push_back(type);
         flags.push_back(flag_main);
         clusterIds.push_back(cluster_id);
         subClusterLists.emplace_back(subClusterIds.begin(), subClusterIds.end());
      }
      tree->ResetBranchAddresses(); // the buffers die with this call
   }

   jsonFile << '{' << std::endl;
   SetFixed(jsonFile, 1);
   print_vector(jsonFile, xs, "x", false);
   print_vector(jsonFile, ys, "y", false);
   print_vector(jsonFile, zs, "z", false);
   SetFixed(jsonFile, 0);
   print_vector(jsonFile, types, "type", false);
   print_vector(jsonFile, flags, "flag_main", false);
   print_vector(jsonFile, clusterIds, "cluster_id", false);
   print_vector_vector(jsonFile, subClusterLists, "sub_cluster_ids", false);
   DumpRunInfo();
   jsonFile << '}' << std::endl;
}

void VexilReader::DumpOp()
{
   double PE[kNumOpChannels] = {};
   double time = 0, total_PE = 0;
   std::vector<double> l1FiredTime, l1FiredPe;
   std::vector<double>* l1FiredTimeAddress = &l1FiredTime;
   std::vector<double>* l1FiredPeAddress = &l1FiredPe;
   std::vector<double> op_t, op_peTotal;
   std::vector<std::vector<double> > op_pes, op_l1_t, op_l1_pe;

   int flashes = 0;
   if (TTree* flashTree = FindTree("T_flash")) {
      BindValues(flashTree, "PE", PE, kNumOpChannels);
      BindValues(flashTree, "time", &time, 1);
      BindValues(flashTree, "total_PE", &total_PE, 1);
      flashTree->SetBranchAddress("l1_fired_time", &l1FiredTimeAddress);
      flashTree->SetBranchAddress("l1_fired_pe", &l1FiredPeAddress);
      // Entry counts are ints; one past their range must not turn negative.
      flashes = static_cast<int>(std::min<Long64_t>(flashTree->GetEntries(), std::numeric_limits<int>::max()));
      const std::size_t expected = ReserveFor(rootFile, flashes);
      op_t.reserve(expected);
      op_peTotal.reserve(expected);
      for (std::vector<std::vector<double> >* lists : {&op_pes, &op_l1_t, &op_l1_pe}) lists->reserve(expected);
      for (int i = 0; i < flashes; ++i) {
         if (flashTree->GetEntry(i, 0) < 0) {
            flashes = i; // as for the space points; the matching sees the flashes read
            break;
         }
         op_t.push_back(time);
         op_peTotal.push_back(total_PE);
         op_pes.emplace_back(PE, PE + kNumOpChannels);
         op_l1_t.push_back(l1FiredTime);
         op_l1_pe.push_back(l1FiredPe);
      }
      flashTree->ResetBranchAddresses(); // the buffers die with this call
   }

   TTree* matchTree = FindTree("T_match");
   std::vector<std::vector<double> > op_pes_pred, op_cluster_ids;
   std::vector<double> op_nomatching_cluster_ids;
   if (matchTree) {
      int tpc_cluster_id = 0, flash_id = 0;
      double pe_pred[kNumOpChannels] = {};
      BindValues(matchTree, "tpc_cluster_id", &tpc_cluster_id, 1);
      BindValues(matchTree, "flash_id", &flash_id, 1);
      BindValues(matchTree, "pe_pred", pe_pred, kNumOpChannels);
      op_cluster_ids.assign(static_cast<std::size_t>(flashes), std::vector<double>());
      op_pes_pred.assign(static_cast<std::size_t>(flashes), std::vector<double>(kNumOpChannels, 0.0));
      const int records = static_cast<int>(matchTree->GetEntries());
      for (int k = 0; k < records; ++k) {
         if (matchTree->GetEntry(k, 0) < 0) break; // as for the space points
         const int flash = flash_id;
         if (flash >= 0) {
            if (flash < flashes) {
               op_cluster_ids[flash].push_back(tpc_cluster_id);
               for (int c = 0; c < kNumOpChannels; ++c) op_pes_pred[flash][c] += pe_pred[c];
            }
         } else if (flash == -1) {
            op_nomatching_cluster_ids.push_back(tpc_cluster_id);
         }
      }
      matchTree->ResetBranchAddresses(); // the buffers die with this call
   }

   jsonFile << '{' << std::endl;
   SetFixed(jsonFile, 2);
   print_vector(jsonFile, op_t, "op_t", false);
   print_vector(jsonFile, op_peTotal, "op_peTotal", false);
   print_vector_vector(jsonFile, op_pes, "op_pes", false);
   print_vector_vector(jsonFile, op_l1_t, "op_l1_t", false);
   print_vector_vector(jsonFile, op_l1_pe, "op_l1_pe", false);
   if (matchTree) {
      print_vector_vector(jsonFile, op_pes_pred, "op_pes_pred", false);
      SetFixed(jsonFile, 0);
      print_vector_vector(jsonFile, op_cluster_ids, "op_cluster_ids", false);
      print_vector(jsonFile, op_nomatching_cluster_ids, "op_nomatching_cluster_ids", false);
   }
   DumpRunInfo();
   jsonFile << '}' << std::endl;
}

void VexilReader::DumpDeadArea()
{
   int bad_npoints = 0;
   std::vector<double> badY, badZ;
   TTree* tree = FindTree("T_bad");
   int polygons = 0;
   if (tree) {
      // The buffers hold the longest array the file declares, not only the
      // MAX_BAD_POINTS that the format allows, but never more points than the
      // file has bytes: a declared length beyond that is not believed.
      const std::size_t fileBytes = static_cast<std::size_t>(std::max<Long64_t>(rootFile->GetSize(), 0));
      const std::size_t declared = std::max(DeclaredLength(tree, "bad_y"), DeclaredLength(tree, "bad_z"));
      const std::size_t capacity = declared <= fileBytes ? std::max(static_cast<std::size_t>(kMaxBadPoints), declared)
                                                         : static_cast<std::size_t>(kMaxBadPoints);
      badY.assign(capacity, 0.0);
      badZ.assign(capacity, 0.0);
      BindValues(tree, "bad_npoints", &bad_npoints, 1);
      BindValues(tree, "bad_y", badY.data(), capacity);
      BindValues(tree, "bad_z", badZ.data(), capacity);
      polygons = static_cast<int>(tree->GetEntries());
   }

   vexil::JsonWriter out(jsonFile);
   out.Char('[');
   out.SetFixed(1);
   for (int k = 0; k < polygons; ++k) {
      if (tree->GetEntry(k, 0) < 0) break; // as for the space points: the array closes here
      // A count beyond what the arrays hold is cut to them.
      const int points = static_cast<int>(std::min(static_cast<std::size_t>(std::max(bad_npoints, 0)), badY.size()));
      if (k > 0) {
         out.Char(',');
         out.LineEnd();
      }
      out.Char('[');
      for (int j = 0; j < points; ++j) {
         if (j > 0) out.Char(',');
         out.Char('[');
         out.Number(badY[j]);
         out.Text(", ");
         out.Number(badZ[j]);
         out.Char(']');
      }
      out.Char(']');
   }
   out.Char(']');
   out.LineEnd();
   if (tree) tree->ResetBranchAddresses(); // the buffers die with this call
}

void VexilReader::DumpMC()
{
   TTree* tree = FindTree("TMC");
   if (!tree) return;
   // mc_Ntrack is checked against MAX_TRACKS before each load, so arrays it
   // counts may declare more tracks than the slots (a later entry may hold
   // them). Only a count read into mc_Ntrack can be checked so.
   const TLeaf* count = BindValues(tree, "mc_Ntrack", &mc_Ntrack, 1) ? LeafOf(tree, "mc_Ntrack") : nullptr;
   BindValues(tree, "mc_id", mc_id, MAX_TRACKS, 1, count);
   BindValues(tree, "mc_pdg", mc_pdg, MAX_TRACKS, 1, count);
   BindValues(tree, "mc_process", mc_process, MAX_TRACKS, 1, count);
   BindValues(tree, "mc_mother", mc_mother, MAX_TRACKS, 1, count);
   tree->SetBranchAddress("mc_daughters", &mc_daughters);
   BindValues(tree, "mc_startXYZT", mc_startXYZT, MAX_TRACKS, 4, count);
   BindValues(tree, "mc_endXYZT", mc_endXYZT, MAX_TRACKS, 4, count);
   BindValues(tree, "mc_startMomentum", mc_startMomentum, MAX_TRACKS, 4, count);
   BindValues(tree, "mc_endMomentum", mc_endMomentum, MAX_TRACKS, 4, count);
   // The counted arrays are read whole, as many tracks as the entry holds:
   // read the count alone first and refuse an entry the slots cannot hold.
   if (TBranch* countBranch = tree->GetBranch("mc_Ntrack")) countBranch->GetEntry(0);
   if (mc_Ntrack < 0 || mc_Ntrack > MAX_TRACKS) {
      Error("VexilReader::DumpMC", "entry 0 of TMC holds %d tracks, outside 0 to %d; the entry is not loaded",
            mc_Ntrack, static_cast<int>(MAX_TRACKS));
      mc_Ntrack = 0;
   } else if (tree->GetEntry(0) < 0) {
      mc_Ntrack = 0; // an entry the file cannot give shows no tracks, not half-read ones
   }
   // ProcessTracks, with the slot table kept for the writer.
   IndexTracks();
   const SlotTableScope table(*this);
   RelateTracks();
   DumpMCJSON(jsonFile);
}

int VexilReader::LoadedTracks() const
{
   return std::min(std::max(mc_Ntrack, 0), static_cast<int>(MAX_TRACKS));
}

VexilReader::SlotTableScope::SlotTableScope(VexilReader& r) : reader(r.fSlotScopeOpen ? nullptr : &r)
{
   if (!reader) return;
   r.fSlotScopeOpen = true;
   r.fKeepBySlot.assign(MAX_TRACKS, 0);
   if (r.trackIndex.empty()) return;
   const long long first = r.trackIndex.begin()->first;
   const long long span = static_cast<long long>(r.trackIndex.rbegin()->first) - first + 1;
   if (span > 4 * static_cast<long long>(r.trackIndex.size()) + 1024) return; // scattered ids: the map serves
   r.fSlotById.assign(static_cast<std::size_t>(span), -1);
   r.fFirstTabulatedId = static_cast<int>(first);
   for (const auto& entry : r.trackIndex) r.fSlotById[static_cast<std::size_t>(entry.first - first)] = entry.second;
}

VexilReader::SlotTableScope::~SlotTableScope()
{
   if (!reader) return;
   reader->fSlotScopeOpen = false;
   reader->fSlotById.clear();
   reader->fKeepBySlot.clear();
   reader->fNameByCode.clear();
}

int VexilReader::SlotOf(int id) const
{
   if (!fSlotById.empty()) {
      const long long k = static_cast<long long>(id) - fFirstTabulatedId;
      return k >= 0 && k < static_cast<long long>(fSlotById.size()) ? fSlotById[static_cast<std::size_t>(k)] : -1;
   }
   const auto found = trackIndex.find(id);
   return found == trackIndex.end() ? -1 : found->second;
}

const std::vector<int>& VexilReader::DaughterIdsOf(int slot) const
{
   if (!mc_daughters) throw std::out_of_range("VexilReader: no daughter lists (default-constructed reader)");
   return mc_daughters->at(static_cast<std::size_t>(slot));
}

void VexilReader::ProcessTracks()
{
   IndexTracks();
   const SlotTableScope table(*this);
   RelateTracks();
}

// The index pass: trackIndex.
void VexilReader::IndexTracks()
{
   const int tracks = LoadedTracks();
   // Ids mostly come in increasing order: the end is then the right place.
   for (int s = 0; s < tracks; ++s) trackIndex.insert_or_assign(trackIndex.end(), mc_id[s], s);
}

// The mother, daughter and sibling passes, after the index pass.
void VexilReader::RelateTracks()
{
   const int tracks = LoadedTracks();
   const std::size_t firstMother = motherSlots.size(); // where this run's elements start
   motherSlots.reserve(firstMother + static_cast<std::size_t>(tracks));
   daughterSlots.reserve(daughterSlots.size() + static_cast<std::size_t>(tracks));
   siblingSlots.reserve(siblingSlots.size() + static_cast<std::size_t>(tracks));

   // An id that no slot bears is left out: it must not stand for any track.
   for (int s = 0; s < tracks; ++s) {
      const int mother = mc_mother[s] != 0 ? SlotOf(mc_mother[s]) : -1;
      if (mother >= 0)
         motherSlots.push_back(std::vector<int>{mother});
      else
         motherSlots.emplace_back();
      const std::vector<int>& ids = DaughterIdsOf(s);
      std::vector<int>& slots = daughterSlots.emplace_back();
      slots.reserve(ids.size());
      for (std::size_t j = 0; j < ids.size(); ++j) {
         const int d = SlotOf(ids.at(j));
         if (d >= 0) slots.push_back(d);
      }
   }

   std::vector<int> primaries;
   for (int s = 0; s < tracks; ++s)
      if (mc_mother[s] == 0) primaries.push_back(s);
   for (int s = 0; s < tracks; ++s) {
      const std::vector<int>& mother = motherSlots[firstMother + static_cast<std::size_t>(s)];
      if (mc_mother[s] == 0)
         siblingSlots.push_back(primaries);
      else if (mother.empty())
         siblingSlots.emplace_back();
      else
         siblingSlots.push_back(daughterSlots.at(static_cast<std::size_t>(mother[0])));
   }
}

double VexilReader::KE(float* momentum)
{
   const TLorentzVector p(momentum[0], momentum[1], momentum[2], momentum[3]);
   return p.E() - p.M();
}

bool VexilReader::KeepMC(int slot)
{
   if (slot < 0 || slot >= MAX_TRACKS) return false;
   const double ke = KE(mc_startMomentum[slot]) * 1000; // MeV
   const int pdg = mc_pdg[slot];
   if (pdg == 11 || pdg == -11 || pdg == 22) return ke >= 5;
   if (pdg == 2112 || pdg == 2212) return ke >= 10;
   if (static_cast<double>(pdg) > 1e9) return ke >= 10; // nuclei
   return true;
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

// KeepMC, asked once a slot while a SlotTableScope lives: the writer asks
// for most slots several times.
bool VexilReader::KeptSlot(int slot)
{
   if (slot < 0 || static_cast<std::size_t>(slot) >= fKeepBySlot.size()) return KeepMC(slot);
   char& known = fKeepBySlot[static_cast<std::size_t>(slot)];
   if (known == 0) known = static_cast<char>(1 + KeepMC(slot));
   return known == 2;
}

int VexilReader::ShownSlot(int id)
{
   const int slot = SlotOf(id);
   return slot >= 0 && KeptSlot(slot) ? slot : -1;
}

void VexilReader::ShownChildren(int slot, const std::vector<char>& onPath, std::vector<std::pair<int, int> >& children)
{
   for (const int id : DaughterIdsOf(slot)) {
      const int child = ShownSlot(id);
      // A track already on the path from the root would close a cycle.
      if (child >= 0 && !onPath[static_cast<std::size_t>(child)]) {
         children.emplace_back(id, child);
         // Slots are visited depth first, far apart in memory: ask early for
         // what the child's node reads, its daughter ids among them.
         __builtin_prefetch(mc_startXYZT[child]);
         __builtin_prefetch(mc_endXYZT[child]);
         if (static_cast<std::size_t>(child) < mc_daughters->size())
            __builtin_prefetch((*mc_daughters)[static_cast<std::size_t>(child)].data());
      }
   }
}

void VexilReader::WriteNodeHead(vexil::JsonWriter& out, int id, int slot)
{
   const int energy = LabelEnergy(KE(mc_startMomentum[slot]) * 1000);
   out.SetFixed(1);
   const NodeHead head{id, EscapedName(mc_pdg[slot]), energy, mc_startXYZT[slot], mc_endXYZT[slot]};
   // Most nodes are written straight into the writer's chunk, checked for room once.
   if (char* room = out.FormatsNumbers() ? out.Claim(head.MaxLength()) : nullptr) {
      ClaimedText direct{room, out.Digits()};
      head.WriteTo(direct);
      out.Commit(direct.at);
   } else {
      head.WriteTo(out);
   }
}

// PDGName of a code as the inside of a JSON string.
const std::string& VexilReader::EscapedName(int pdg)
{
   for (const auto& known : fNameByCode)
      if (known.first == pdg) return known.second;
   const TString name = PDGName(pdg);
   // An event holds few kinds of particle. The names are kept while a
   // SlotTableScope lives, so a particle table changed between calls is seen.
   constexpr std::size_t kNamesKept = 64;
   const bool keep = fSlotScopeOpen && fNameByCode.size() < kNamesKept;
   std::string& escaped = keep ? fNameByCode.emplace_back(pdg, std::string()).second : fEscapedName;
   escaped.clear();
   StringSink sink{escaped};
   WriteJsonStringContent(sink, name.Data(), static_cast<std::size_t>(name.Length()));
   return escaped;
}

bool VexilReader::WriteSubtree(int id, vexil::JsonWriter& out, std::vector<char>& onPath)
{
   const int slot = ShownSlot(id);
   if (slot < 0) return false;

   // Depth-first with an explicit stack: a chain of daughters may be as deep
   // as MAX_TRACKS, far beyond what the call stack of a prompt can take.
   // The shown children (id, slot) of every open node sit in one list, the
   // deepest node's last: [begin, end) of an open node, next the one to write.
   struct OpenNode {
      int slot;
      std::size_t begin, next, end;
   };
   std::vector<OpenNode> path;
   std::vector<std::pair<int, int> > children;
   const auto open = [&](int nodeId, int nodeSlot) {
      onPath[static_cast<std::size_t>(nodeSlot)] = 1;
      const std::size_t begin = children.size();
      ShownChildren(nodeSlot, onPath, children);
      WriteNodeHead(out, nodeId, nodeSlot);
      if (children.size() == begin) {
         out.Text("],\"icon\":\"jstree-file\"}");
         onPath[static_cast<std::size_t>(nodeSlot)] = 0;
      } else {
         path.push_back(OpenNode{nodeSlot, begin, begin, children.size()});
      }
   };

   open(id, slot);
   while (!path.empty()) {
      OpenNode& top = path.back();
      if (top.next == top.end) {
         out.Text("]}");
         onPath[static_cast<std::size_t>(top.slot)] = 0;
         children.resize(top.begin);
         path.pop_back();
         continue;
      }
      if (top.next > top.begin) out.Char(',');
      const std::pair<int, int> child = children[top.next++];
      open(child.first, child.second);
   }
   return true;
}

bool VexilReader::DumpMCJSON(int id, std::ostream& stream)
{
   vexil::JsonWriter out(stream);
   std::vector<char> onPath(MAX_TRACKS, 0);
   return WriteSubtree(id, out, onPath);
}

void VexilReader::DumpMCJSON(std::ostream& stream)
{
   vexil::JsonWriter out(stream);
   const SlotTableScope table(*this);
   out.Char('[');
   std::vector<char> onPath(MAX_TRACKS, 0); // every subtree leaves it all clear again
   const int tracks = LoadedTracks();
   bool first = true;
   for (int s = 0; s < tracks; ++s) {
      if (mc_mother[s] != 0 || !KeptSlot(s) || ShownSlot(mc_id[s]) < 0) continue;
      if (!first) out.Text(", ");
      WriteSubtree(mc_id[s], out, onPath);
      first = false;
   }
   out.Char(']');
}
