// The documents vexil-dump can write, the trees each one reads, and the
// library dump that writes it.
#ifndef VEXIL_DUMP_DOCUMENTS_H
#define VEXIL_DUMP_DOCUMENTS_H

#include <string>
#include <vector>

#include "ChainSchema.h"

class VexilReader;

namespace vexildump {

struct Document {
   std::string name;               // what --document takes; with --all, the file is NAME.json
   std::vector<std::string> trees; // the file has at least one of them, or the document is skipped
   bool readsRunInfo;              // closes with the run numbers of the run-info tree
   bool inAll;                     // written by --all (aliases of another document are not)
   std::string spacePointOption;   // the option passed to DumpSpacePoints, empty for other dumps
   void (VexilReader::*dump)();    // the dump for documents that are not space points
};

// Run numbers and geometry of the space-point, vertex and flash documents.
inline const char* const kRunInfoTree = vexil::chain::run::kTree;

const std::vector<Document>& AllDocuments();
const Document* FindDocument(const std::string& name);
std::vector<std::string> DocumentNames();
// Every tree name a document reads, Trun included, in a stable order.
std::vector<std::string> KnownTrees();

// Appends the document to reader's output, through the library's own dump.
void Dump(const Document& document, VexilReader& reader);

} // namespace vexildump

#endif
