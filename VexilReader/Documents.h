// The documents a chain file gives, one row each: the name the display (and
// vexil-dump's --document) knows it by, the trees it is made from, and the
// reader's dump that writes it. The space-point rows are also the options of
// DumpSpacePoints. A new document is one more row here.
#ifndef VEXILREADER_DOCUMENTS_H
#define VEXILREADER_DOCUMENTS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ChainSchema.h"
#include "VexilReader.h"

namespace vexil {

struct Document {
   const char* name;
   // The trees it reads; the second is nullptr for a document of one tree.
   // A file with none of them has no such document.
   const char* trees[2];
   // Space points only: whether the dump binds nq. "deblob" reads the tree
   // of "rec_charge_cell" but leaves nq at its default.
   bool bindsNq;
   bool closesWithRunInfo; // ends with the run numbers of chain::run::kTree
   bool inAll;             // one of the set that vexil-dump --all writes (an alias is not)
   void (*write)(VexilReader& reader, const Document& self);

   std::size_t TreeCount() const { return trees[1] ? 2 : 1; }
};

namespace detail {
inline void WriteSpacePoints(VexilReader& reader, const Document& self) { reader.DumpSpacePoints(self.name); }
inline void WriteVertices(VexilReader& reader, const Document&) { reader.DumpVtx(); }
inline void WriteFlashes(VexilReader& reader, const Document&) { reader.DumpOp(); }
inline void WriteDeadAreas(VexilReader& reader, const Document&) { reader.DumpDeadArea(); }
inline void WriteMC(VexilReader& reader, const Document&) { reader.DumpMC(); }
} // namespace detail

// The nine names of space-point documents (flavours and their aliases).
inline bool IsSpacePoints(const Document& document) { return document.write == detail::WriteSpacePoints; }

// "rec_charge_blob" reads T_rec_charge and "rec_charge_cell" T_rec_charge_blob:
// the display's names and the chain's trees cross over.
inline constexpr Document kDocuments[] = {
   {"truth", {chain::points::kTrueTree, nullptr}, false, true, true, detail::WriteSpacePoints},
   {"true", {chain::points::kTrueTree, nullptr}, false, true, false, detail::WriteSpacePoints},
   {"rec_simple", {chain::points::kSimpleTree, nullptr}, false, true, true, detail::WriteSpacePoints},
   {"simple", {chain::points::kSimpleTree, nullptr}, false, true, false, detail::WriteSpacePoints},
   {"rec_charge_blob", {chain::points::kChargeTree, nullptr}, true, true, true, detail::WriteSpacePoints},
   {"charge", {chain::points::kChargeTree, nullptr}, true, true, false, detail::WriteSpacePoints},
   {"rec_charge_cell", {chain::points::kChargeBlobTree, nullptr}, true, true, true, detail::WriteSpacePoints},
   {"deblob", {chain::points::kChargeBlobTree, nullptr}, false, true, false, detail::WriteSpacePoints},
   {"cluster", {chain::points::kClusterTree, nullptr}, false, true, true, detail::WriteSpacePoints},
   {"vtx", {chain::vertex::kTree, nullptr}, false, true, true, detail::WriteVertices},
   {"op", {chain::flash::kTree, chain::match::kTree}, false, true, true, detail::WriteFlashes},
   {"deadarea", {chain::dead::kTree, nullptr}, false, false, true, detail::WriteDeadAreas},
   {"mc", {chain::mc::kTree, nullptr}, false, false, true, detail::WriteMC},
};

// The row of a name (whole text, exact case), or nullptr.
inline const Document* FindDocument(std::string_view name)
{
   for (const Document& document : kDocuments)
      if (name == document.name) return &document;
   return nullptr;
}

// The row of a space-point option, or nullptr: the option table of DumpSpacePoints.
inline const Document* FindSpacePointOption(std::string_view option)
{
   const Document* document = FindDocument(option);
   return document && document->write == detail::WriteSpacePoints ? document : nullptr;
}

// Appends the document to the reader's output, through the reader's own dump.
inline void Write(const Document& document, VexilReader& reader) { document.write(reader, document); }

// Every tree a document reads, the run-information tree first, each once.
inline std::vector<std::string> KnownTrees()
{
   std::vector<std::string> trees{chain::run::kTree};
   for (const Document& document : kDocuments)
      for (std::size_t t = 0; t < document.TreeCount(); ++t) {
         bool known = false;
         for (const std::string& tree : trees) known = known || tree == document.trees[t];
         if (!known) trees.emplace_back(document.trees[t]);
      }
   return trees;
}

} // namespace vexil

#endif
