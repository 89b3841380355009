// What an open chain file holds, learnt in one pass over its known trees
// (Documents.h): which are there with how many entries, which are there
// but cannot be read as a tree, and the run numbers of its run-information
// tree. It reads through the file it is given, so a caller that also dumps
// (vexil-dump through its reader's rootFile) opens the input once.
#ifndef VEXILREADER_FILECONTENTS_H
#define VEXILREADER_FILECONTENTS_H

#include <string>
#include <utility>
#include <vector>

#include "ChainSchema.h"
#include "ColumnReader.h"
#include "Documents.h"
#include "MessageCollector.h"
#include "TFile.h"
#include "TTree.h"

namespace vexil {

struct TreeState {
   enum class Kind { kMissing, kUnreadable, kPresent };
   std::string name;
   Kind kind = Kind::kMissing;
   long long entries = 0;
   std::string problem; // for an unreadable one: "is a TH1F, not a tree", "cannot be read: ..."
};

// Whether a file has what a document is made from.
enum class Availability { kMissing, kUnreadable, kPresent };

class FileContents {
public:
   explicit FileContents(TFile* file)
   {
      for (const std::string& name : KnownTrees()) {
         TreeState& state = fTrees.emplace_back();
         state.name = name;
         MessageCollector getting;
         TObject* object = file ? file->Get(name.c_str()) : nullptr;
         if (auto* tree = dynamic_cast<TTree*>(object)) {
            state.kind = TreeState::Kind::kPresent;
            state.entries = tree->GetEntries();
         } else if (object) {
            state.kind = TreeState::Kind::kUnreadable;
            state.problem = std::string("is a ") + object->ClassName() + ", not a tree";
         } else if (!getting.Messages().empty()) {
            state.kind = TreeState::Kind::kUnreadable;
            state.problem = "cannot be read: " + getting.Joined();
         }
      }
      ReadRunInfo(file);
   }

   // Every known tree, in the order of KnownTrees.
   const std::vector<TreeState>& Trees() const { return fTrees; }
   const TreeState* Tree(const std::string& name) const
   {
      for (const TreeState& state : fTrees)
         if (state.name == name) return &state;
      return nullptr;
   }

   // A document is there when one of its trees is, and cannot be made when
   // one of them is there but does not read (`why` then says which and why).
   Availability Of(const Document& document, std::string& why) const
   {
      bool present = false;
      for (std::size_t t = 0; t < document.TreeCount(); ++t) {
         const TreeState* state = Tree(document.trees[t]);
         if (state->kind == TreeState::Kind::kUnreadable) {
            why = state->name + " " + state->problem;
            return Availability::kUnreadable;
         }
         present = present || state->kind == TreeState::Kind::kPresent;
      }
      return present ? Availability::kPresent : Availability::kMissing;
   }

   // Entry 0 of the run-information tree, branch by branch, for the branches
   // it has; empty when the file gives none.
   const std::vector<std::pair<std::string, int> >& RunInfo() const { return fRunInfo; }

private:
   void ReadRunInfo(TFile* file)
   {
      const TreeState* run = Tree(chain::run::kTree);
      if (run->kind != TreeState::Kind::kPresent || run->entries <= 0) return;
      MessageCollector reading; // a Trun that does not read is the documents' to report
      ColumnReader tree(file, chain::run::kTree);
      std::vector<std::pair<const Column*, const char*> > columns;
      for (const chain::Branch* branch : chain::run::kBranches)
         if (tree.Tree()->GetBranch(branch->name)) columns.emplace_back(&tree.Add(Column::Int(*branch)), branch->name);
      if (tree.ReadFirstEntry() <= 0) return;
      for (const auto& column : columns) fRunInfo.emplace_back(column.second, column.first->Integer());
   }

   std::vector<TreeState> fTrees;
   std::vector<std::pair<std::string, int> > fRunInfo;
};

} // namespace vexil

#endif
