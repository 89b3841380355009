// Writing trees: entries into baskets, baskets into the file, and the tree
// object itself with the class layouts the file must carry.
#ifndef ROOTIO_TREE_TREEWRITER_H
#define ROOTIO_TREE_TREEWRITER_H

#include <set>
#include <string>
#include <vector>

#include "streamers/StreamerInfo.h"

class TTree;
class TBranch;

namespace rootio {

class FileWriter;

// Writes the basket a branch is filling, if it holds entries, and starts a new one.
void flushBasket(TBranch& branch, FileWriter& writer);
// The serialised tree object (keyLength: where it will start in its
// record); tells writer which classes the file must describe.
std::vector<uint8_t> serialiseTree(TTree& tree, size_t keyLength, FileWriter& writer);
// The StreamerInfo payload for these classes and what they are built from.
std::vector<ClassLayout> layoutsFor(const std::set<std::string>& classes);

// What TFile::Close hands to FileWriter::close.
struct StreamerInfoMaker {
   std::vector<ClassLayout> layouts;
   std::vector<uint8_t> operator()(size_t keyLength) const { return writeStreamerInfos(layouts, keyLength); }
};
inline StreamerInfoMaker streamerInfosFor(const std::set<std::string>& classes) { return {layoutsFor(classes)}; }

} // namespace rootio

#endif
