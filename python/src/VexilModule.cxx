// vexil._vexil: the library's reader for Python. An Event is one open input
// and its one VexilReader; documents come from the reader's own dumps, and
// arrays from the same columns the dumps bind (the MC tracks from the
// reader's own buffers, as the mc dump loads them), read into buffers that
// numpy then owns; the chain's trees are read branch by branch the same
// way. The summary and the thumbnail come from one pass over the documents
// of --all through a DumpObserver, with vexil-dump's own digests and
// drawing. Reading and drawing run without the GIL.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ChainSchema.h"
#include "ColumnReader.h"
#include "Digests.h"
#include "DocumentColumns.h"
#include "Documents.h"
#include "DumpObserver.h"
#include "Event.h"
#include "EventRecord.h"
#include "FileContents.h"
#include "MCHierarchy.h"
#include "MessageCollector.h"
#include "RootioUrls.h"
#include "TFile.h"
#include "TROOT.h"
#include "Thumbnail.h"
#include "VexilReader.h"

namespace py = pybind11;

namespace {

using vexil::Column;
using vexil::ColumnReader;
using vexil::Document;

// The Python class of vexil._errors to raise, with the input and the cause.
struct Failure {
   const char* kind; // "OpenError", "ReadError", "MissingDocumentError"
   std::string file;
   std::string cause;
};

// A write of the event that lost data: what lost it.
struct LostData {
   std::string cause;
};

std::string Joined(const std::vector<std::string>& names)
{
   std::string joined;
   for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
   return joined;
}

// The catalogue's document names, aliases included, in its order.
std::vector<std::string> DocumentNames()
{
   std::vector<std::string> names;
   for (const Document& document : vexil::kDocuments) names.emplace_back(document.name);
   return names;
}

// One array of Event.arrays: its values, and its shape when it is not one
// row of values per entry.
struct Array {
   std::string name;
   std::variant<std::vector<double>, std::vector<float>, std::vector<std::int32_t>, std::vector<std::int64_t> > values;
   std::vector<py::ssize_t> shape;
};

template <class T>
py::array ToNumpy(std::vector<T>&& values, std::vector<py::ssize_t> shape)
{
   if (shape.empty()) shape.push_back(static_cast<py::ssize_t>(values.size()));
   // numpy takes the buffer itself: no copy.
   auto* owned = new std::vector<T>(std::move(values));
   py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
   return py::array_t<T>(shape, owned->data(), owner);
}

// What a call of arrays or tree asks for: the arrays by name (every one
// when no names are given) and the entries [entry_start, entry_stop), each
// counted from the end when negative, as Python's slices are.
struct Selection {
   std::optional<std::vector<std::string> > columns;
   std::optional<long long> start, stop;

   bool Wants(const std::string& name) const
   {
      return !columns || std::find(columns->begin(), columns->end(), name) != columns->end();
   }
   // [first, stop) of entries, within them.
   std::pair<int, int> Range(int entries) const
   {
      const auto bound = [entries](std::optional<long long> value, long long otherwise) {
         long long at = value.value_or(otherwise);
         if (at < 0) at += entries;
         return static_cast<int>(std::clamp<long long>(at, 0, entries));
      };
      const int first = bound(start, 0);
      return {first, std::max(first, bound(stop, entries))};
   }
};

// The arrays of one call, those the selection wants, and the names of all
// that it could have asked for.
class ArrayList {
public:
   explicit ArrayList(const Selection& selection) : fSelection(selection) {}

   // Whether the array is wanted; its name is offered either way.
   bool Offer(const std::string& name)
   {
      fOffered.push_back(name);
      return fSelection.Wants(name);
   }
   template <class T>
   void Add(std::string name, std::vector<T>&& values, std::vector<py::ssize_t> shape = {})
   {
      fArrays.push_back({std::move(name), std::move(values), std::move(shape)});
   }
   // Lists of values end to end and NAME_offsets, where list i starts.
   template <class T>
   void AddLists(const std::string& name, const std::vector<std::vector<T> >& lists, std::size_t first,
                 std::size_t stop)
   {
      std::vector<std::int32_t> values;
      std::vector<std::int64_t> offsets{0};
      for (std::size_t i = first; i < stop; ++i) {
         for (const T value : lists[i]) values.push_back(static_cast<std::int32_t>(value));
         offsets.push_back(static_cast<std::int64_t>(values.size()));
      }
      Add(name, std::move(values));
      Add(name + "_offsets", std::move(offsets));
   }
   const Selection& Selected() const { return fSelection; }
   const std::vector<std::string>& Offered() const { return fOffered; }
   // The names asked for that no array bears; empty when all are known.
   std::string Unknown(const std::string& of) const
   {
      if (!fSelection.columns) return {};
      for (const std::string& name : *fSelection.columns)
         if (std::find(fOffered.begin(), fOffered.end(), name) == fOffered.end())
            return "unknown column '" + name + "' of " + of + "; known: " + Joined(fOffered);
      return {};
   }
   // The arrays, in the order the names were asked for, each list's offsets after its values.
   py::dict ToDict()
   {
      if (fSelection.columns) {
         const auto rank = [&](const Array& array) {
            const std::string& name = array.name;
            const auto asked = std::find(fSelection.columns->begin(), fSelection.columns->end(), name);
            if (asked != fSelection.columns->end()) return asked - fSelection.columns->begin();
            // NAME_offsets, right after NAME
            const std::string values = name.substr(0, name.size() - std::string("_offsets").size());
            return std::find(fSelection.columns->begin(), fSelection.columns->end(), values) -
                   fSelection.columns->begin();
         };
         std::stable_sort(fArrays.begin(), fArrays.end(),
                          [&](const Array& a, const Array& b) { return rank(a) < rank(b); });
      }
      py::dict result;
      for (Array& array : fArrays)
         result[py::str(array.name)] =
            std::visit([&](auto& values) { return ToNumpy(std::move(values), array.shape); }, array.values);
      return result;
   }

private:
   const Selection& fSelection;
   std::vector<std::string> fOffered;
   std::vector<Array> fArrays;
};

// Reads columns of one tree into arrays, each column on its own, the
// selection's entries only.
class ArrayReader {
public:
   ArrayReader(ColumnReader& tree, ArrayList& arrays)
      : fTree(tree), fArrays(arrays), fRange(arrays.Selected().Range(tree.Entries()))
   {
   }

   template <class Adjust = ColumnReader::AsRead>
   void Numbers(const char* name, Column& column, Adjust adjust = {})
   {
      if (!fArrays.Offer(name)) return;
      std::vector<double> values(Entries());
      Read(column, [&](int i) { values[i] = adjust(column.Number()); });
      fArrays.Add(name, std::move(values));
   }
   void Integers(const char* name, Column& column)
   {
      if (!fArrays.Offer(name)) return;
      std::vector<std::int32_t> values(Entries());
      Read(column, [&](int i) { values[i] = column.Integer(); });
      fArrays.Add(name, std::move(values));
   }
   // A fixed array per entry: rows of `width` values.
   void Rows(const char* name, Column& column, std::size_t width)
   {
      if (!fArrays.Offer(name)) return;
      std::vector<double> values(Entries() * width);
      Read(column, [&](int i) {
         std::copy_n(column.Values().begin(), width, values.begin() + static_cast<std::ptrdiff_t>(i * width));
      });
      fArrays.Add(name, std::move(values), {static_cast<py::ssize_t>(Entries()), static_cast<py::ssize_t>(width)});
   }
   // A vector per entry: its values end to end, and NAME_offsets, where
   // entry i's values start (entries + 1 of them).
   template <class Element, class Get>
   void Ragged(const char* name, Column& column, Get get)
   {
      if (!fArrays.Offer(name)) return;
      std::vector<Element> values;
      std::vector<std::int64_t> offsets(Entries() + 1, 0);
      Read(column, [&](int i) {
         const auto& entry = get(column);
         values.insert(values.end(), entry.begin(), entry.end());
         offsets[i + 1] = static_cast<std::int64_t>(values.size());
      });
      fArrays.Add(name, std::move(values));
      fArrays.Add(std::string(name) + "_offsets", std::move(offsets));
   }
   void Doubles(const char* name, Column& column)
   {
      Ragged<double>(
         name, column, [](const Column& c) -> const auto& { return c.Values(); });
   }
   void Ints(const char* name, Column& column)
   {
      Ragged<std::int32_t>(
         name, column, [](const Column& c) -> const auto& { return c.Integers(); });
   }
   std::pair<int, int> Range() const { return fRange; }

private:
   std::size_t Entries() const { return static_cast<std::size_t>(fRange.second - fRange.first); }
   // take(i) with i counted from the selection's first entry.
   template <class Take>
   void Read(Column& column, Take take)
   {
      const int first = fRange.first;
      fTree.ReadColumn(
         column, [&](int entry) { take(entry - first); }, first, fRange.second);
   }

   ColumnReader& fTree;
   ArrayList& fArrays;
   const std::pair<int, int> fRange;
};

void ReadSpacePoints(TFile* file, const Document& document, ArrayList& arrays)
{
   ColumnReader tree(file, document.trees[0]);
   const vexil::SpacePointColumns columns(tree, &document);
   ArrayReader read(tree, arrays);
   read.Numbers("x", columns.x);
   read.Numbers("y", columns.y);
   read.Numbers("z", columns.z);
   read.Numbers("q", columns.q, vexil::DisplayCharge);
   read.Numbers("nq", columns.nq);
   read.Integers("cluster_id", columns.clusterId);
   read.Integers("real_cluster_id", columns.realClusterId);
}

void ReadVertices(TFile* file, ArrayList& arrays)
{
   ColumnReader tree(file, vexil::chain::vertex::kTree);
   const vexil::VertexColumns columns(tree);
   ArrayReader read(tree, arrays);
   read.Numbers("x", columns.x);
   read.Numbers("y", columns.y);
   read.Numbers("z", columns.z);
   read.Integers("type", columns.type);
   read.Integers("flag_main", columns.flagMain);
   read.Integers("cluster_id", columns.clusterId);
   read.Ints("sub_cluster_ids", columns.subClusterIds);
}

// The flashes' columns and, when the file has T_match, their matching as
// op.json sums it: per flash of the range op_pes_pred and op_cluster_ids,
// and every unmatched cluster's id.
void ReadFlashes(TFile* file, ArrayList& arrays)
{
   ColumnReader tree(file, vexil::chain::flash::kTree);
   const vexil::FlashColumns columns(tree);
   ArrayReader read(tree, arrays);
   read.Numbers("op_t", columns.time);
   read.Numbers("op_peTotal", columns.totalPe);
   read.Rows("op_pes", columns.pe, vexil::chain::flash::kChannels);
   read.Doubles("op_l1_t", columns.l1FiredTime);
   read.Doubles("op_l1_pe", columns.l1FiredPe);

   ColumnReader matchTree(file, vexil::chain::match::kTree);
   if (!matchTree.Tree()) return;
   const bool pesPred = arrays.Offer("op_pes_pred"), clusterIds = arrays.Offer("op_cluster_ids"),
              unmatched = arrays.Offer("op_nomatching_cluster_ids");
   if (!pesPred && !clusterIds && !unmatched) return;
   // The flashes up to the range's end: a flash past it is left out as one past the tree's end is.
   const auto [first, stop] = read.Range();
   vexil::FlashMatching matching = vexil::MatchFlashes(matchTree, stop);
   if (pesPred) {
      std::vector<double> rows;
      for (int f = first; f < stop; ++f)
         rows.insert(rows.end(), matching.pesPred[f].begin(), matching.pesPred[f].end());
      arrays.Add("op_pes_pred", std::move(rows), {stop - first, vexil::chain::flash::kChannels});
   }
   if (clusterIds) arrays.AddLists("op_cluster_ids", matching.clusterIds, first, stop);
   if (unmatched) {
      std::vector<std::int32_t> ids(matching.unmatchedClusterIds.begin(), matching.unmatchedClusterIds.end());
      arrays.Add("op_nomatching_cluster_ids", std::move(ids));
   }
}

// The dead areas' polygons of the range: their (y, z) points end to end,
// rows of two, and points_offsets, where polygon i's points start.
void ReadDeadAreas(TFile* file, ArrayList& arrays)
{
   ColumnReader tree(file, vexil::chain::dead::kTree);
   const vexil::DeadAreaColumns columns(tree, file);
   if (!arrays.Offer("points")) return;
   const auto [first, stop] = arrays.Selected().Range(tree.Entries());
   std::vector<double> points;
   std::vector<std::int64_t> offsets{0};
   int entry = 0;
   tree.ReadEntries([&] {
      if (entry >= first && entry < stop) {
         for (std::size_t j = 0; j < columns.Points(); ++j) {
            points.push_back(columns.y.Values()[j]);
            points.push_back(columns.z.Values()[j]);
         }
         offsets.push_back(static_cast<std::int64_t>(points.size() / 2));
      }
      ++entry;
   });
   const auto rows = static_cast<py::ssize_t>(points.size() / 2);
   arrays.Add("points", std::move(points), {rows, 2});
   arrays.Add("points_offsets", std::move(offsets));
}

// The names ReadTracks gives its arrays: the mc document's, or TMC's own
// branches' (then with mc_Ntrack and without the derived energy).
struct TrackNames {
   const char *count, *id, *pdg, *process, *mother, *daughters, *start, *end, *startMomentum, *endMomentum, *energy;
};
constexpr TrackNames kDocumentTracks{nullptr,          "id",           "pdg",   "process",
                                     "mother",         "daughters",    "start", "end",
                                     "start_momentum", "end_momentum", "energy"};
constexpr TrackNames kTreeTracks{"mc_Ntrack",        "mc_id",          "mc_pdg",       "mc_process",
                                 "mc_mother",        "mc_daughters",   "mc_startXYZT", "mc_endXYZT",
                                 "mc_startMomentum", "mc_endMomentum", nullptr};

// The MC tracks of TMC's entry as the mc document is made from them, one
// row per track of slots [first, stop): id, pdg, process, mother, the
// daughters' ids (with their offsets), start and end (x, y, z, t),
// start_momentum and end_momentum (px, py, pz, E, in GeV), and energy, the
// start's kinetic energy in MeV that the display's label and selection use.
void ReadTracks(VexilReader& reader, ArrayList& arrays, const TrackNames& names, int first, int stop)
{
   const auto rows = static_cast<py::ssize_t>(stop - first);
   const auto ints = [&](const char* name, const int* slots) {
      if (arrays.Offer(name)) arrays.Add(name, std::vector<std::int32_t>(slots + first, slots + stop));
   };
   const auto fours = [&](const char* name, const float(*slots)[4]) {
      const float* begin = &slots[0][0] + 4 * first;
      if (arrays.Offer(name)) arrays.Add(name, std::vector<float>(begin, begin + 4 * rows), {rows, 4});
   };
   if (names.count && arrays.Offer(names.count)) arrays.Add(names.count, std::vector<std::int32_t>{stop - first});
   ints(names.id, reader.mc_id);
   ints(names.pdg, reader.mc_pdg);
   ints(names.process, reader.mc_process);
   ints(names.mother, reader.mc_mother);
   if (arrays.Offer(names.daughters)) {
      std::vector<std::vector<int> > lists;
      for (int s = first; s < stop; ++s) lists.push_back(vexil::hierarchy::DaughterIdsOf(reader, s));
      arrays.AddLists(names.daughters, lists, 0, lists.size());
   }
   fours(names.start, reader.mc_startXYZT);
   fours(names.end, reader.mc_endXYZT);
   fours(names.startMomentum, reader.mc_startMomentum);
   fours(names.endMomentum, reader.mc_endMomentum);
   if (names.energy && arrays.Offer(names.energy)) {
      std::vector<double> energy;
      for (int s = first; s < stop; ++s) energy.push_back(reader.KE(reader.mc_startMomentum[s]) * 1000);
      arrays.Add(names.energy, std::move(energy));
   }
}

// The mc document's tracks: the range is of tracks.
void ReadDocumentTracks(VexilReader& reader, ArrayList& arrays)
{
   reader.LoadMC();
   const auto [first, stop] = arrays.Selected().Range(vexil::hierarchy::LoadedTracks(reader));
   ReadTracks(reader, arrays, kDocumentTracks, first, stop);
}

// The documents whose arrays this module reads.
void ReadDocumentArrays(VexilReader& reader, const Document& document, ArrayList& arrays)
{
   TFile* file = reader.rootFile;
   if (vexil::IsSpacePoints(document))
      ReadSpacePoints(file, document, arrays);
   else if (document.write == vexil::detail::WriteVertices)
      ReadVertices(file, arrays);
   else if (document.write == vexil::detail::WriteFlashes)
      ReadFlashes(file, arrays);
   else if (document.write == vexil::detail::WriteDeadAreas)
      ReadDeadAreas(file, arrays);
   else
      ReadDocumentTracks(reader, arrays);
}

// How a branch of the chain is read as a column: scalars, fixed arrays, vectors.
enum class BranchShape { kDouble, kInt, kRows, kDoubles, kInts };

BranchShape ShapeOf(const vexil::chain::Branch& branch)
{
   const std::string kind = branch.className ? branch.className : "";
   if (kind == "vector<double>") return BranchShape::kDoubles;
   if (kind == "vector<int>") return BranchShape::kInts;
   if (branch.type == 'I') return BranchShape::kInt;
   return branch.length > 1 ? BranchShape::kRows : BranchShape::kDouble;
}

// A tree of the chain with each of its branches by the branch's name, each
// column read on its own.
void ReadColumnTree(TFile* file, const char* name, const std::vector<const vexil::chain::Branch*>& branches,
                    ArrayList& arrays)
{
   ColumnReader tree(file, name);
   std::vector<std::pair<const vexil::chain::Branch*, Column*> > present;
   for (const vexil::chain::Branch* branch : branches) {
      if (!vexil::HasBranch(tree, *branch)) continue;
      const auto width = static_cast<std::size_t>(branch->length);
      switch (ShapeOf(*branch)) {
      case BranchShape::kDouble: present.emplace_back(branch, &tree.Add(Column::Double(*branch))); break;
      case BranchShape::kInt: present.emplace_back(branch, &tree.Add(Column::Int(*branch))); break;
      case BranchShape::kRows: present.emplace_back(branch, &tree.Add(Column::DoubleArray(*branch, width))); break;
      case BranchShape::kDoubles: present.emplace_back(branch, &tree.Add(Column::DoubleVector(*branch))); break;
      case BranchShape::kInts: present.emplace_back(branch, &tree.Add(Column::IntVector(*branch))); break;
      }
   }
   ArrayReader read(tree, arrays);
   for (const auto& [branch, column] : present) {
      switch (ShapeOf(*branch)) {
      case BranchShape::kDouble: read.Numbers(branch->name, *column); break;
      case BranchShape::kInt: read.Integers(branch->name, *column); break;
      case BranchShape::kRows: read.Rows(branch->name, *column, static_cast<std::size_t>(branch->length)); break;
      case BranchShape::kDoubles: read.Doubles(branch->name, *column); break;
      case BranchShape::kInts: read.Ints(branch->name, *column); break;
      }
   }
}

// T_bad as it is: bad_npoints per entry, and bad_y and bad_z, each entry's
// points end to end with their offsets.
void ReadDeadAreaTree(TFile* file, ArrayList& arrays)
{
   namespace dead = vexil::chain::dead;
   ColumnReader tree(file, dead::kTree);
   const vexil::DeadAreaColumns columns(tree, file);
   const auto [first, stop] = arrays.Selected().Range(tree.Entries());
   std::vector<std::int32_t> counts;
   std::vector<double> y, z;
   std::vector<std::int64_t> offsets{0};
   int entry = 0;
   tree.ReadEntries([&] {
      if (entry >= first && entry < stop) {
         counts.push_back(columns.count.Integer());
         y.insert(y.end(), columns.y.Values().begin(), columns.y.Values().begin() + columns.Points());
         z.insert(z.end(), columns.z.Values().begin(), columns.z.Values().begin() + columns.Points());
         offsets.push_back(static_cast<std::int64_t>(y.size()));
      }
      ++entry;
   });
   if (arrays.Offer(dead::bad_npoints.name)) arrays.Add(dead::bad_npoints.name, std::move(counts));
   for (auto* values : {&y, &z}) {
      const std::string name = values == &y ? dead::bad_y.name : dead::bad_z.name;
      if (!arrays.Offer(name)) continue;
      arrays.Add(name, std::move(*values));
      arrays.Add(name + "_offsets", std::vector<std::int64_t>(offsets));
   }
}

// The chain's trees that tree() reads, each by its own reader; false for
// a name that is none of them.
bool ReadChainTree(VexilReader& reader, const std::string& name, ArrayList& arrays)
{
   namespace chain = vexil::chain;
   using Branches = std::vector<const chain::Branch*>;
   const auto listed = [](const auto& branches) { return Branches(std::begin(branches), std::end(branches)); };
   std::vector<std::pair<const char*, Branches> > columnTrees = {{chain::run::kTree, listed(chain::run::kBranches)},
                                                                 {chain::vertex::kTree,
                                                                  listed(chain::vertex::kBranches)},
                                                                 {chain::flash::kTree, listed(chain::flash::kBranches)},
                                                                 {chain::match::kTree,
                                                                  listed(chain::match::kBranches)}};
   for (const char* points : chain::points::kTrees) columnTrees.emplace_back(points, listed(chain::points::kBranches));
   for (const auto& [tree, branches] : columnTrees)
      if (name == tree) {
         ReadColumnTree(reader.rootFile, tree, branches, arrays);
         return true;
      }
   if (name == chain::dead::kTree) {
      ReadDeadAreaTree(reader.rootFile, arrays);
      return true;
   }
   if (name != chain::mc::kTree) return false;
   // One entry, its arrays a value per track.
   reader.LoadMC();
   const auto [first, stop] = arrays.Selected().Range(1);
   ReadTracks(reader, arrays, kTreeTracks, 0, first < stop ? vexil::hierarchy::LoadedTracks(reader) : 0);
   return true;
}

// Takes every byte and keeps none: the summary wants only the digests.
class DiscardingBuffer : public std::streambuf {
protected:
   int_type overflow(int_type c) override { return traits_type::not_eof(c); }
   std::streamsize xsputn(const char*, std::streamsize size) override { return size; }
};

// Steady-clock nanoseconds of the last read's start and end, taken with the GIL released.
struct ReadSpan {
   std::int64_t start = 0, end = 0;
};

std::int64_t Now()
{
   return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Event {
public:
   explicit Event(std::string input) : fInput(std::move(input))
   {
      Failure failure{};
      {
         py::gil_scoped_release released;
         failure = Open();
      }
      if (failure.kind) Raise(failure);
   }

   // The input as the command shows it: a URL without its user, password and query.
   std::string Input() const { return rootio::withoutCredentials(fInput); }
   bool Closed() const { return !fContents; }

   // The present trees and their entries, in the catalogue's order.
   py::dict Trees() const
   {
      RequireOpen();
      py::dict trees;
      for (const vexil::TreeState& tree : fContents->Trees())
         if (tree.kind == vexil::TreeState::Kind::kPresent) trees[py::str(tree.name)] = tree.entries;
      return trees;
   }

   std::vector<std::string> Documents() const
   {
      RequireOpen();
      std::vector<std::string> names;
      for (const Document* document : fEvent->Documents()) names.emplace_back(document->name);
      return names;
   }

   py::dict RunInfo() const
   {
      RequireOpen();
      py::dict info;
      for (const auto& [branch, value] : fContents->RunInfo()) info[py::str(branch)] = value;
      return info;
   }

   // The document's bytes, as vexil-dump -d writes them.
   py::bytes DocumentBytes(const std::string& name)
   {
      const Document& document = Available(name);
      std::string text;
      Failure failure = Reading([&] {
         std::stringbuf buffer;
         WriteInto(document, buffer);
         text = std::move(buffer).str();
      });
      if (failure.kind) Raise(failure);
      return py::bytes(text);
   }

   // The summary of the documents --all writes, made once and kept.
   py::object Summary()
   {
      RequireOpen();
      Observe();
      return py::module_::import("json").attr("loads")(fSummary);
   }

   // The PNG vexil-dump --thumbnails draws, as a vexil.Thumbnail; None for
   // an event without space points, which has no picture.
   py::object Thumbnail()
   {
      RequireOpen();
      Observe();
      if (fPicture.points.Size() == 0) return py::none();
      std::string png;
      std::string error;
      bool drawn = false;
      {
         // The picture no longer changes: draws of one Event may run at once.
         py::gil_scoped_release released;
         const std::int64_t start = Now();
         std::stringbuf buffer;
         drawn = vexil::DrawThumbnail(fPicture, buffer, error);
         png = std::move(buffer).str();
         fLastDraw = {start, Now()};
      }
      if (!drawn) Raise({"Error", fInput, "the thumbnail cannot be drawn: " + error});
      return py::module_::import("vexil._thumbnail").attr("Thumbnail")(py::bytes(png));
   }

   py::dict Arrays(const std::string& name, const Selection& selection)
   {
      const Document& document = Available(name);
      ArrayList arrays(selection);
      Failure failure = Reading([&] { ReadDocumentArrays(fEvent->Reader(), document, arrays); });
      if (failure.kind) Raise(failure);
      return Checked(arrays, name).ToDict();
   }

   // The tree's arrays that the selection asks for.
   py::dict Tree(const std::string& name, const Selection& selection)
   {
      ArrayList arrays(selection);
      ReadTree(name, arrays);
      return Checked(arrays, name).ToDict();
   }

   // The names of the tree's branches, read without their values.
   std::vector<std::string> Branches(const std::string& name)
   {
      const Selection none{std::vector<std::string>{}, std::nullopt, std::nullopt};
      ArrayList arrays(none);
      ReadTree(name, arrays);
      return arrays.Offered();
   }

   // Lets the input go; every later call but repr raises ValueError. The
   // GIL is kept, so that no call of this Event holding it sees the event
   // go; a read in progress, which holds the lock and never takes the GIL,
   // ends first.
   void Close()
   {
      std::lock_guard<std::mutex> one(fReading);
      fContents = nullptr;
      fEvent.reset();
   }

   std::pair<std::int64_t, std::int64_t> LastReadSpan() const { return {fLastRead.start, fLastRead.end}; }
   std::pair<std::int64_t, std::int64_t> LastDrawSpan() const { return {fLastDraw.start, fLastDraw.end}; }

private:
   // Writes the document into buffer through the event, under observer
   // when given, and gives its counts; a write that stopped or lost data throws.
   vexil::DocumentCounts WriteInto(const Document& document, std::streambuf& buffer,
                                   vexil::DumpObserver* observer = nullptr)
   {
      const vexil::WriteOutcome outcome = fEvent->Write(document, buffer, observer);
      if (!outcome.stopped.empty()) throw std::runtime_error(outcome.stopped);
      if (outcome.lostData) throw LostData{vexil::LostDataCause(outcome.messages)};
      return outcome.counts;
   }

   // Makes each document of --all the input has, as vexil-dump --all
   // --thumbnails does, and keeps what the observer saw: per document its
   // file name, size, digests and counts (the record's form, uncompressed),
   // and the picture. A document that cannot be made fails the whole pass,
   // which a later call tries again.
   void Observe()
   {
      if (fObserved.load(std::memory_order_acquire)) return;
      std::string summary;
      vexil::EventPicture picture;
      Failure failure = Reading([&] {
         if (fObserved.load(std::memory_order_relaxed)) return; // another thread's call made it meanwhile
         vexil::DumpObserver observer(true);
         std::vector<vexil::ReportedDocument> documents;
         for (const Document& document : vexil::kDocuments) {
            std::string why;
            if (!document.inAll) continue;
            const vexil::Availability availability = fContents->Of(document, why);
            if (availability == vexil::Availability::kMissing) continue;
            if (availability == vexil::Availability::kUnreadable)
               throw std::runtime_error(std::string(document.name) + ": " + why);
            DiscardingBuffer discarded;
            vexil::Sha256Buffer hashed(discarded);
            vexil::PlainDigestBuffer plain(hashed);
            const vexil::DocumentCounts counts = WriteInto(document, plain, &observer);
            observer.Accept();
            const vexil::PlainDigest digest = plain.Digest();
            documents.push_back({std::string(document.name) + ".json", digest.bytes, "identity", digest.bytes,
                                 digest.Hex(), hashed.Hex(), vexil::CountsJson(counts)});
         }
         // The command's record of the event, less what only a written folder has: its name and status.
         nlohmann::ordered_json record = vexil::RecordJson(
            vexil::ConvertedRecordOf(fInput, vexil::RunInfoJson(fContents->RunInfo()), documents, std::nullopt));
         record.erase("name");
         record.erase("status");
         summary = record.dump();
         picture = observer.Picture();
      });
      if (failure.kind) Raise(failure);
      // Kept only from a pass that lost nothing.
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> one(fReading);
      if (fObserved.load(std::memory_order_relaxed)) return;
      fSummary = std::move(summary);
      fPicture = std::move(picture);
      fObserved.store(true, std::memory_order_release);
   }

   Failure Open()
   {
      vexil::OpenError error;
      fEvent = vexil::Event::Open(fInput, error);
      if (!fEvent) return {"OpenError", fInput, error.cause};
      fContents = &fEvent->Contents();
      return {};
   }

   void RequireOpen() const
   {
      if (!fContents) throw py::value_error("the Event of " + Input() + " is closed");
   }

   // Reads the arrays of the tree name the list wants, without the GIL,
   // once the tree is known to be there and readable.
   void ReadTree(const std::string& name, ArrayList& arrays)
   {
      RequireOpen();
      std::vector<std::string> present, known;
      for (const vexil::TreeState& tree : fContents->Trees()) {
         if (tree.name == name && tree.kind == vexil::TreeState::Kind::kPresent) {
            Failure failure = Reading([&] { ReadChainTree(fEvent->Reader(), name, arrays); });
            if (failure.kind) Raise(failure);
            return;
         }
         if (tree.name == name && tree.kind == vexil::TreeState::Kind::kUnreadable)
            Raise({"ReadError", fInput, tree.problem});
         if (tree.kind == vexil::TreeState::Kind::kPresent) present.push_back(tree.name);
         known.push_back(tree.name);
      }
      const bool chain = std::find(known.begin(), known.end(), name) != known.end();
      throw py::key_error(chain ? "'" + name + "': the input has no such tree; it has " + Joined(present)
                                : "'" + name + "' is no tree of the chain; they are " + Joined(known));
   }

   // arrays, when it bears every name its selection asks for; else a ValueError.
   static ArrayList& Checked(ArrayList& arrays, const std::string& of)
   {
      const std::string unknown = arrays.Unknown(of);
      if (!unknown.empty()) throw py::value_error(unknown);
      return arrays;
   }

   // The catalogue's row of name, when the file has what it is made from.
   const Document& Available(const std::string& name) const
   {
      RequireOpen();
      const Document* document = vexil::FindDocument(name);
      if (!document) throw py::value_error("unknown document '" + name + "'; known: " + Joined(DocumentNames()));
      std::string why;
      switch (fContents->Of(*document, why)) {
      case vexil::Availability::kMissing: {
         std::string trees = document->trees[0];
         if (document->trees[1]) trees += std::string(" or ") + document->trees[1];
         Raise({"MissingDocumentError", fInput, "has no " + trees + ", so there is no " + name + " document"});
      }
      case vexil::Availability::kUnreadable: Raise({"ReadError", fInput, why});
      case vexil::Availability::kPresent: break;
      }
      return *document;
   }

   // Runs read on the reader without the GIL, one call of this Event at a
   // time; a read that lost data fails, and so does one after close.
   template <class Read>
   Failure Reading(Read read)
   {
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> one(fReading);
      if (!fEvent) return {"ValueError", fInput, "the Event is closed"};
      fLastRead.start = Now();
      vexil::MessageCollector reading;
      std::string stopped;
      std::string lost;
      try {
         read();
      } catch (const LostData& written) {
         lost = written.cause;
      } catch (const std::exception& e) {
         stopped = e.what();
      }
      fLastRead.end = Now();
      if (!stopped.empty()) return {"ReadError", fInput, "the reading stopped: " + stopped};
      if (!lost.empty()) return {"ReadError", fInput, lost};
      if (reading.LostData()) return {"ReadError", fInput, vexil::LostDataCause(reading.Messages())};
      return {};
   }

   // Raises the failure, its input shown without secrets.
   [[noreturn]] static void Raise(const Failure& failure)
   {
      const std::string shown = rootio::withoutCredentials(failure.file);
      if (std::string(failure.kind) == "ValueError") throw py::value_error(shown + ": " + failure.cause);
      py::object type = py::module_::import("vexil._errors").attr(failure.kind);
      PyErr_SetObject(type.ptr(), type(shown, failure.cause).ptr());
      throw py::error_already_set();
   }

   std::string fInput;
   std::unique_ptr<vexil::Event> fEvent;
   const vexil::FileContents* fContents = nullptr; // the event's
   std::mutex fReading;
   ReadSpan fLastRead;
   // Made once by Observe, under fReading, and unchanged once fObserved is set.
   std::string fSummary; // JSON
   vexil::EventPicture fPicture;
   std::atomic<bool> fObserved{false};
   ReadSpan fLastDraw;
};

// The input of an Event: a str, or what os.fspath takes (bytes decoded as
// the file system's names are).
std::string InputOf(const py::object& path)
{
   return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

// An optional entry bound: None or an integer.
std::optional<long long> BoundOf(const py::object& bound, const char* what)
{
   if (bound.is_none()) return std::nullopt;
   if (!PyIndex_Check(bound.ptr()) || PyBool_Check(bound.ptr()))
      throw py::type_error(std::string(what) + " must be an integer or None");
   return py::int_(bound).cast<long long>();
}

Selection SelectionOf(const py::object& columns, const py::object& start, const py::object& stop)
{
   Selection selection{std::nullopt, BoundOf(start, "entry_start"), BoundOf(stop, "entry_stop")};
   if (py::isinstance<py::str>(columns))
      selection.columns = std::vector<std::string>{columns.cast<std::string>()};
   else if (!columns.is_none()) {
      selection.columns.emplace();
      for (const py::handle name : py::iter(columns)) {
         if (!py::isinstance<py::str>(name)) throw py::type_error("columns must be names (str)");
         selection.columns->push_back(name.cast<std::string>());
      }
   }
   return selection;
}

} // namespace

PYBIND11_MODULE(_vexil, module)
{
   module.doc() = "The reader of vexil: one input, its documents and its columns as numpy arrays.";
   // ROOT's messages go to the collector's handler for the module's life, so
   // that collecting scopes in several threads never restore one another's
   // handler; outside a scope it prints as ROOT does.
   static const vexil::MessageCollector* const keepsTheHandler = new vexil::MessageCollector();
   (void)keepsTheHandler;
   vexil::MessageCollector::Active() = nullptr;

   // ROOT's implicit multi-threading, as ROOT's Python names it.
   module.def("EnableImplicitMT", &ROOT::EnableImplicitMT, py::arg("numthreads") = 0,
              "Events read with their baskets decompressed ahead on this many threads (0: the cores).");
   module.def("DisableImplicitMT", &ROOT::DisableImplicitMT, "Stops the threads of EnableImplicitMT.");
   module.def("IsImplicitMTEnabled", [] { return static_cast<bool>(ROOT::IsImplicitMTEnabled()); });
   module.def("GetThreadPoolSize", [] { return ROOT::GetThreadPoolSize(); });

   module.def("_document_names", &DocumentNames, "The catalogue's document names, aliases included.");
   module.def("_tree_names", &vexil::KnownTrees, "The chain's trees, in the catalogue's order.");

   py::class_<Event>(module, "Event", R"(One input (a path as str or os.PathLike, or a root://, xroot://,
http:// or https:// URL), opened once, through one reader that makes all
its documents and arrays. A context manager: `with vexil.Event(path) as
event:` closes it at the end of the block.

Raises OpenError when it does not open as a ROOT file. Reading releases
the GIL: Events in several threads read at once; one Event's calls from
several threads take turns.)")
      .def(py::init([](const py::object& path) { return std::make_unique<Event>(InputOf(path)); }),
           py::arg("path_or_url"))
      .def_property_readonly("input", &Event::Input,
                             "The path or URL the Event was opened from, a URL without its user, password and query.")
      .def_property_readonly("closed", &Event::Closed, "Whether close() has let the input go.")
      .def("close", &Event::Close, "Lets the input go; later calls raise ValueError. Closing twice is fine.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Event& event, const py::args&) { event.Close(); })
      .def("trees", &Event::Trees, "The known trees the input holds, by name, with their entries.")
      .def("documents", &Event::Documents,
           "The names of the documents the input can give (aliases included), in the catalogue's order.")
      .def("document", &Event::DocumentBytes, py::arg("name"), R"(The document NAME as the library writes it,
as bytes, byte for byte what vexil-dump -d NAME writes; text(NAME) gives
it as str.

Raises ValueError for a name that is no document, MissingDocumentError when
the input lacks its trees, ReadError when reading lost data.)")
      .def(
         "text",
         [](Event& event, const std::string& name) {
            return py::reinterpret_steal<py::str>(
               PyUnicode_FromEncodedObject(event.DocumentBytes(name).ptr(), "utf-8", "strict"));
         },
         py::arg("name"), "The document NAME as str (its bytes are UTF-8 JSON). Raises as document does.")
      .def(
         "arrays",
         [](Event& event, const std::string& name, const py::object& columns, const py::object& start,
            const py::object& stop) { return event.Arrays(name, SelectionOf(columns, start, stop)); },
         py::arg("name"), py::arg("columns") = py::none(), py::arg("entry_start") = py::none(),
         py::arg("entry_stop") = py::none(), R"(The columns of a document as numpy arrays, by the
document's field names, read column by column from the file without JSON:
the values the document is written from, before they are rounded.

name: a space-point document (truth, rec_simple, rec_charge_blob,
rec_charge_cell, cluster, or an alias): x, y, z, q (a negative charge as 1),
nq, cluster_id, real_cluster_id; "vtx": x, y, z, type, flag_main,
cluster_id, sub_cluster_ids; "op": op_t, op_peTotal, op_pes (flashes x 32
channels), op_l1_t, op_l1_pe and, with T_match, op_pes_pred (flashes x 32),
op_cluster_ids and op_nomatching_cluster_ids (all of them, whatever the
range); "deadarea": points (y, z rows of every polygon end to end);
"mc": per track id, pdg, process, mother, daughters (ids), start and end
(x, y, z, t), start_momentum and end_momentum (px, py, pz, E in GeV) and
energy (the start's kinetic energy in MeV). A list per entry is given end
to end, with NAME_offsets: entry i's values are
NAME[NAME_offsets[i]:NAME_offsets[i + 1]].

columns: None for all, or the names wanted (a str for one); entry_start,
entry_stop: the entries (points, vertices, flashes, polygons, tracks) to
read, as a slice's bounds. Raises ValueError for an unknown column, else
as document does.)")
      .def(
         "tree",
         [](Event& event, const std::string& name, const py::object& columns, const py::object& start,
            const py::object& stop) { return event.Tree(name, SelectionOf(columns, start, stop)); },
         py::arg("name"), py::arg("columns") = py::none(), py::arg("entry_start") = py::none(),
         py::arg("entry_stop") = py::none(), R"(The branches of a tree of the chain as numpy arrays, by
branch name, as the file holds them (q as stored, no display rule). A
vector or counted array per entry comes end to end with NAME_offsets. TMC
holds one entry: its arrays are that entry's, a row per track
(mc_daughters with mc_daughters_offsets by track).

Raises KeyError for a tree the input lacks or the chain does not know, and
takes columns, entry_start and entry_stop as arrays does.)")
      .def(
         "__getitem__",
         [](py::object self, const std::string& name) {
            return py::module_::import("vexil._tree").attr("Tree")(self, name, self.cast<Event&>().Branches(name));
         },
         py::arg("name"), R"(The tree NAME as a vexil.Tree: a mapping of its branches to numpy arrays,
each read when asked for, with arrays() and num_entries. Raises as tree does.)")
      .def(
         "__contains__", [](const Event& event, const py::object& name) { return event.Trees().contains(name); },
         py::arg("name"), "Whether the input holds the tree NAME of the chain (\"T_rec\" in event).")
      .def_property_readonly("run_info", &Event::RunInfo,
                             "Entry 0 of Trun: runNo, subRunNo, eventNo, detector, those the file has.")
      .def_property_readonly("summary", &Event::Summary, R"(The event's summary, the form of its record in
vexil-dump's summary.json: input (a URL without its user, password and
query, as the command records it), the run numbers (runNo, subRunNo,
eventNo, detector; None for one the file lacks), and "documents": per document that --all
makes (uncompressed) its file, bytes, encoding, plain_bytes, plain_xxh3,
sha256 and counts (space points, clusters, charge; flashes, pe,
matched_clusters; vertices; dead_areas; particles).

Made on first use by one pass over those documents, which also keeps the
thumbnail's points; later uses and thumbnail() read nothing again. Raises
ReadError when a document cannot be made.)")
      .def("thumbnail", &Event::Thumbnail, R"(The event's thumbnail, as vexil.Thumbnail (a notebook shows it):
the PNG vexil-dump --all --thumbnails writes as thumbnail.png, byte for
byte, drawn from the points summary observed. None for an event without
space points. Raises as summary does.)")
      .def_property_readonly("_last_read_span", &Event::LastReadSpan,
                             "Steady-clock nanoseconds of the last read's start and end, taken without the GIL.")
      .def_property_readonly("_last_draw_span", &Event::LastDrawSpan,
                             "Steady-clock nanoseconds of the last thumbnail's drawing, taken without the GIL.")
      .def("__repr__", [](const Event& event) {
         const std::string input = py::repr(py::str(event.Input())).cast<std::string>();
         if (event.Closed()) return "<vexil.Event " + input + ": closed>";
         return "<vexil.Event " + input + ": " + std::to_string(py::len(event.Trees())) + " trees, " +
                std::to_string(event.Documents().size()) + " documents>";
      });
}
