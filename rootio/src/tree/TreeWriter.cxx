#include "tree/TreeWriter.h"
#include "bytes/ByteReader.h"
#include "TTree.h"
#include "tree/TreeImpl.h"
namespace rootio {
void flushBasket(TBranch&, FileWriter&, int) { throw FormatError("todo"); }
std::vector<uint8_t> serialiseTree(TTree&, size_t, std::set<std::string>&) { throw FormatError("todo"); }
std::vector<ClassLayout> layoutsFor(const std::set<std::string>&) { return {}; }
}
TTree::TTree(const char* name, const char* title, Int_t, TDirectory*) : TNamed(name, title), fImpl(std::make_unique<rootio::TreeImpl>()) {}
TBranch* TTree::Branch(const char*, void*, const char*, Int_t) { return nullptr; }
TBranch* TTree::BranchObject(const char*, TClass*, void**, Int_t) { return nullptr; }
TBranch* TTree::BranchObjectByValue(const char*, TClass*, void*, Int_t) { return nullptr; }
TBranch* TTree::BranchBasic(const char*, void*, EDataType, Int_t, Int_t) { return nullptr; }
Int_t TTree::Fill() { return 0; }
Int_t TTree::Write(const char*, Int_t, Int_t) { return 0; }
