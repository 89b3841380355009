#include "Documents.h"

#include <algorithm>

#include "VexilReader.h"

namespace vexildump {

namespace {

Document SpacePoints(const char* option, const char* tree, bool inAll)
{
   return Document{option, {tree}, true, inAll, option, nullptr};
}

} // namespace

const std::vector<Document>& AllDocuments()
{
   // The space-point options pair with trees as the chain names them:
   // "rec_charge_blob" reads T_rec_charge and "rec_charge_cell" reads
   // T_rec_charge_blob. "deblob" reads the same tree as "rec_charge_cell" but
   // leaves nq out, so --all writes the one with nq.
   static const std::vector<Document> documents = {
      SpacePoints("truth", "T_true", true),
      SpacePoints("true", "T_true", false),
      SpacePoints("rec_simple", "T_rec", true),
      SpacePoints("simple", "T_rec", false),
      SpacePoints("rec_charge_blob", "T_rec_charge", true),
      SpacePoints("charge", "T_rec_charge", false),
      SpacePoints("rec_charge_cell", "T_rec_charge_blob", true),
      SpacePoints("deblob", "T_rec_charge_blob", false),
      SpacePoints("cluster", "T_cluster", true),
      Document{"vtx", {"T_vtx"}, true, true, "", &VexilReader::DumpVtx},
      Document{"op", {"T_flash", "T_match"}, true, true, "", &VexilReader::DumpOp},
      Document{"deadarea", {"T_bad"}, false, true, "", &VexilReader::DumpDeadArea},
      Document{"mc", {"TMC"}, false, true, "", &VexilReader::DumpMC},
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
