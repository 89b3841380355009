#include "Documents.h"

#include <algorithm>

#include "ChainSchema.h"
#include "VexilReader.h"

namespace vexildump {

namespace {

namespace chain = vexil::chain;

// A space-point option reads the tree the library reads for it.
Document SpacePoints(const char* option, bool inAll)
{
   return Document{option, {chain::points::TreeOfOption(option)}, true, inAll, option, nullptr};
}

} // namespace

const std::vector<Document>& AllDocuments()
{
   // Each option of --all has an alias that reads the same tree. "deblob"
   // reads the tree of "rec_charge_cell" but leaves nq out, so --all writes
   // the one with nq.
   static const std::vector<Document> documents = {
      SpacePoints("truth", true),
      SpacePoints("true", false),
      SpacePoints("rec_simple", true),
      SpacePoints("simple", false),
      SpacePoints("rec_charge_blob", true),
      SpacePoints("charge", false),
      SpacePoints("rec_charge_cell", true),
      SpacePoints("deblob", false),
      SpacePoints("cluster", true),
      Document{"vtx", {chain::vertex::kTree}, true, true, "", &VexilReader::DumpVtx},
      Document{"op", {chain::flash::kTree, chain::match::kTree}, true, true, "", &VexilReader::DumpOp},
      Document{"deadarea", {chain::dead::kTree}, false, true, "", &VexilReader::DumpDeadArea},
      Document{"mc", {chain::mc::kTree}, false, true, "", &VexilReader::DumpMC},
   };
   return documents;
}

const Document* FindDocument(const std::string& name)
{
   for (const Document& document : AllDocuments())
      if (document.name == name) return &document;
   return nullptr;
}

std::vector<std::string> DocumentNames()
{
   std::vector<std::string> names;
   for (const Document& document : AllDocuments()) names.push_back(document.name);
   return names;
}

std::vector<std::string> KnownTrees()
{
   std::vector<std::string> trees{kRunInfoTree};
   for (const Document& document : AllDocuments())
      for (const std::string& tree : document.trees)
         if (std::find(trees.begin(), trees.end(), tree) == trees.end()) trees.push_back(tree);
   return trees;
}

void Dump(const Document& document, VexilReader& reader)
{
   if (document.dump)
      (reader.*document.dump)();
   else
      reader.DumpSpacePoints(document.spacePointOption.c_str());
}

} // namespace vexildump
