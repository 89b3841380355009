// The MC hierarchy of a reader's loaded tracks: relating them by id (the
// index, mother, daughter and sibling passes of ProcessTracks) and writing
// the shown particles as the display's jsTree nodes. Internal to
// VexilReader.cxx, which keeps the reader's methods on top of it, and to the
// Python module, whose MC arrays read the loaded tracks through it.
#ifndef VEXILREADER_MCHIERARCHY_H
#define VEXILREADER_MCHIERARCHY_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "JsonWriter.h"
#include "TString.h"
#include "VexilReader.h"

namespace vexil {

inline std::string_view View(const TString& text)
{
   return std::string_view(text.Data(), static_cast<std::size_t>(text.Length()));
}

namespace hierarchy {

// Whole MeV for a node's label, cut toward zero. A value no int holds is
// pinned to the int range and NaN gives 0, instead of an undefined conversion.
inline int LabelEnergy(double mev)
{
   if (std::isnan(mev)) return 0;
   if (mev >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
   if (mev <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
   return static_cast<int>(mev);
}

// The display's selection: whether a particle of code pdg with a start
// kinetic energy of keMeV is shown.
inline bool ShownParticle(int pdg, double keMeV)
{
   if (pdg == 11 || pdg == -11 || pdg == 22) return keMeV >= 5;
   if (pdg == 2112 || pdg == 2212) return keMeV >= 10;
   if (static_cast<double>(pdg) > 1e9) return keMeV >= 10; // nuclei
   return true;
}

inline int LoadedTracks(const VexilReader& reader)
{
   return std::min(std::max(reader.mc_Ntrack, 0), static_cast<int>(VexilReader::MAX_TRACKS));
}

inline const std::vector<int>& DaughterIdsOf(const VexilReader& reader, int slot)
{
   if (!reader.mc_daughters) throw std::out_of_range("VexilReader: no daughter lists (default-constructed reader)");
   const std::vector<std::vector<int> >& lists = *reader.mc_daughters;
   if (slot < 0 || static_cast<std::size_t>(slot) >= lists.size())
      throw std::out_of_range("branch mc_daughters of TMC holds " + std::to_string(lists.size()) +
                              " daughter lists for " + std::to_string(LoadedTracks(reader)) + " tracks: track " +
                              std::to_string(slot >= 0 && slot < VexilReader::MAX_TRACKS ? reader.mc_id[slot] : slot) +
                              " (slot " + std::to_string(slot) + ") has none");
   return lists[static_cast<std::size_t>(slot)];
}

// Track ids to slots as trackIndex holds them: a table by id when the ids
// lie close together (they mostly run 1, 2, 3, ...), else trackIndex itself.
class SlotsById {
public:
   explicit SlotsById(const std::map<int, int>& index) : fIndex(index)
   {
      if (index.empty()) return;
      const long long first = index.begin()->first;
      const long long span = static_cast<long long>(index.rbegin()->first) - first + 1;
      if (span > 4 * static_cast<long long>(index.size()) + 1024) return; // scattered ids: the map serves
      fTable.assign(static_cast<std::size_t>(span), -1);
      fFirstId = first;
      for (const auto& entry : index) fTable[static_cast<std::size_t>(entry.first - first)] = entry.second;
   }

   // The slot of a track id, -1 when no slot bears it.
   int operator()(int id) const
   {
      if (!fTable.empty()) {
         const long long k = static_cast<long long>(id) - fFirstId;
         return k >= 0 && k < static_cast<long long>(fTable.size()) ? fTable[static_cast<std::size_t>(k)] : -1;
      }
      const auto found = fIndex.find(id);
      return found == fIndex.end() ? -1 : found->second;
   }

private:
   const std::map<int, int>& fIndex;
   std::vector<int> fTable; // slot of id fFirstId + i
   long long fFirstId = 0;
};

// The index pass: trackIndex.
inline void IndexTracks(VexilReader& reader)
{
   const int tracks = LoadedTracks(reader);
   // Ids mostly come in increasing order: the end is then the right place.
   for (int s = 0; s < tracks; ++s) reader.trackIndex.insert_or_assign(reader.trackIndex.end(), reader.mc_id[s], s);
}

// The mother, daughter and sibling passes, after the index pass. An id that
// no slot bears is left out: it must not stand for any track.
inline void RelateTracks(VexilReader& reader, const SlotsById& slotOf)
{
   const int tracks = LoadedTracks(reader);
   const std::size_t firstMother = reader.motherSlots.size(); // where this run's elements start
   reader.motherSlots.reserve(firstMother + static_cast<std::size_t>(tracks));
   reader.daughterSlots.reserve(reader.daughterSlots.size() + static_cast<std::size_t>(tracks));
   reader.siblingSlots.reserve(reader.siblingSlots.size() + static_cast<std::size_t>(tracks));

   for (int s = 0; s < tracks; ++s) {
      const int mother = reader.mc_mother[s] != 0 ? slotOf(reader.mc_mother[s]) : -1;
      if (mother >= 0)
         reader.motherSlots.push_back(std::vector<int>{mother});
      else
         reader.motherSlots.emplace_back();
      const std::vector<int>& ids = DaughterIdsOf(reader, s);
      std::vector<int>& slots = reader.daughterSlots.emplace_back();
      slots.reserve(ids.size());
      for (std::size_t j = 0; j < ids.size(); ++j) {
         const int d = slotOf(ids.at(j));
         if (d >= 0) slots.push_back(d);
      }
   }

   std::vector<int> primaries;
   for (int s = 0; s < tracks; ++s)
      if (reader.mc_mother[s] == 0) primaries.push_back(s);
   for (int s = 0; s < tracks; ++s) {
      const std::vector<int>& mother = reader.motherSlots[firstMother + static_cast<std::size_t>(s)];
      if (reader.mc_mother[s] == 0)
         reader.siblingSlots.push_back(primaries);
      else if (mother.empty())
         reader.siblingSlots.emplace_back();
      else
         reader.siblingSlots.push_back(reader.daughterSlots.at(static_cast<std::size_t>(mother[0])));
   }
}

// What the MC writer needs of the loaded tracks, learnt once per document
// from trackIndex and the MC buffers: the slot of an id, whether a slot is
// shown (KeepMC), the name of its particle, escaped for a JSON string, and
// the energy of its label, from the one kinetic energy that both need.
class ShownTracks {
public:
   explicit ShownTracks(VexilReader& reader) : slotOf(reader.trackIndex)
   {
      // The writer asks about the loaded slots and about slots that trackIndex gives.
      std::size_t slots = static_cast<std::size_t>(LoadedTracks(reader));
      for (const auto& entry : reader.trackIndex)
         if (entry.second >= 0 && entry.second < VexilReader::MAX_TRACKS)
            slots = std::max(slots, static_cast<std::size_t>(entry.second) + 1);
      fShown.assign(slots, 0);
      fName.assign(slots, nullptr);
      fEnergy.assign(slots, 0);
      for (std::size_t s = 0; s < slots; ++s) {
         const int pdg = reader.mc_pdg[s];
         const double ke = reader.KE(reader.mc_startMomentum[s]) * 1000; // MeV
         if (!ShownParticle(pdg, ke)) continue;
         fShown[s] = 1;
         fEnergy[s] = LabelEnergy(ke);
         auto known = fNames.find(pdg);
         if (known == fNames.end()) known = fNames.emplace(pdg, EscapedString(View(reader.PDGName(pdg)))).first;
         fName[s] = &known->second;
      }
   }
   ShownTracks(const ShownTracks&) = delete;
   ShownTracks& operator=(const ShownTracks&) = delete;

   bool Shown(int slot) const
   {
      return slot >= 0 && static_cast<std::size_t>(slot) < fShown.size() && fShown[static_cast<std::size_t>(slot)];
   }
   // The slot of a shown track, -1 when the id has no slot or its track is not shown.
   int ShownSlot(int id) const
   {
      const int slot = slotOf(id);
      return Shown(slot) ? slot : -1;
   }
   const std::string& Name(int shownSlot) const { return *fName[static_cast<std::size_t>(shownSlot)]; }
   int Energy(int shownSlot) const { return fEnergy[static_cast<std::size_t>(shownSlot)]; }

   const SlotsById slotOf;

private:
   std::vector<char> fShown;
   std::vector<const std::string*> fName;       // into fNames, for shown slots
   std::vector<int> fEnergy;                    // whole MeV, for shown slots
   std::unordered_map<int, std::string> fNames; // by particle code
};

// A node's head, up to its children's '[', and for a leaf the node's end.
inline void WriteNodeHead(const VexilReader& reader, const ShownTracks& tracks, JsonWriter& out, int id, int slot,
                          bool leaf)
{
   constexpr std::string_view kEnergyUnit = " MeV\",\"data\":{\"start\":[";
   constexpr std::string_view kLeafEnd = "],\"icon\":\"jstree-file\"}";
   const std::string& name = tracks.Name(slot);
   const int energy = tracks.Energy(slot);
   const float* start = reader.mc_startXYZT[slot];
   const float* end = reader.mc_endXYZT[slot];
   // The texts below, the two ints and the six coordinates at their longest.
   constexpr std::size_t kMostBesidesName = 128 + 2 * kMaxIntegerLength + 6 * kMaxFixedLength;
   static_assert(kEnergyUnit.size() + kLeafEnd.size() + 60 < 128, "the head's texts outgrow their room");
   out.SetFixed(1);
   out.Run<1>(kMostBesidesName + name.size(), [&](auto& sink) {
      sink.Text("{\"id\":");
      sink.Integer(id);
      sink.Text(",\"text\":\"");
      sink.Text(name);
      sink.Text("  ");
      sink.Integer(energy);
      sink.Text(kEnergyUnit);
      sink.Number(start[0]);
      sink.Text(", ");
      sink.Number(start[1]);
      sink.Text(", ");
      sink.Number(start[2]);
      sink.Text("],\"end\":[");
      sink.Number(end[0]);
      sink.Text(", ");
      sink.Number(end[1]);
      sink.Text(", ");
      sink.Number(end[2]);
      sink.Text("]},\"children\":[");
      if (leaf) sink.Text(kLeafEnd);
   });
}

// The node of a track id with its shown subtree; false, with nothing written,
// when the track is not shown. onPath marks the slots of the open nodes and
// is all clear again on return. nodes, when given, counts the nodes written.
inline bool WriteSubtree(VexilReader& reader, const ShownTracks& tracks, int id, JsonWriter& out,
                         std::vector<char>& onPath, long long* nodes = nullptr)
{
   const int slot = tracks.ShownSlot(id);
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
      for (const int childId : DaughterIdsOf(reader, nodeSlot)) {
         const int child = tracks.ShownSlot(childId);
         // A track already on the path from the root would close a cycle.
         if (child >= 0 && !onPath[static_cast<std::size_t>(child)]) children.emplace_back(childId, child);
      }
      const bool leaf = children.size() == begin;
      WriteNodeHead(reader, tracks, out, nodeId, nodeSlot, leaf);
      if (nodes) ++*nodes;
      if (leaf) {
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

// The array of the shown primaries, in slot order, each with its subtree;
// the nodes written.
inline long long WriteHierarchy(VexilReader& reader, const ShownTracks& tracks, JsonWriter& out)
{
   long long nodes = 0;
   out.Char('[');
   std::vector<char> onPath(VexilReader::MAX_TRACKS, 0);
   const int loaded = LoadedTracks(reader);
   bool first = true;
   for (int s = 0; s < loaded; ++s) {
      if (reader.mc_mother[s] != 0 || !tracks.Shown(s) || tracks.ShownSlot(reader.mc_id[s]) < 0) continue;
      if (!first) out.Text(", ");
      WriteSubtree(reader, tracks, reader.mc_id[s], out, onPath, &nodes);
      first = false;
   }
   out.Char(']');
   return nodes;
}

} // namespace hierarchy
} // namespace vexil

#endif
