/*
 * Finds, reads, creates and writes what a ROOT file's directories hold. Get splits off the path,
 * GetDirectory walks it one component at a time, and findHere looks the last name up in a single
 * directory. In a file being read, findHere goes from the remembered objects to the key list and
 * reads an object once; in a file being written, it looks only at what is in memory. Writer()
 * decides between the two, and the shared state sits in each directory's DirectoryState.
 */
#include "TDirectoryFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "TError.h"
#include "TFile.h"
#include "TTree.h"
#include "api/DirectoryState.h"
#include "api/FileState.h"
#include "file/FileWriter.h"
#include "tree/Internals.h"

namespace rootio {
// Trees and subdirectories read here, and the TKey objects, are owned and go with the state;
// keyList, current and treesWritten hold plain pointers and delete nothing.
DirectoryState::~DirectoryState() = default;
} // namespace rootio

TKey::TKey(const char* name, const char* title, const char* className, Short_t cycle, Int_t nbytes, Int_t objlen,
           Int_t keylen, Long64_t seekKey, Long64_t seekPdir, TDirectory* motherDir)
   : TNamed(name, title), fClassName(className), fCycle(cycle), fNbytes(nbytes), fObjlen(objlen), fKeylen(keylen),
     fSeekKey(seekKey), fSeekPdir(seekPdir), fMotherDir(motherDir)
{
}

namespace {

// ROOT's cycles that are no number: any (a name alone), and all ("name;*"),
// which Get finds nothing for.
constexpr int kAnyCycle = 9999;
// Both values share the int with real cycles, so "t;9999" decodes to the same request as "t".
constexpr int kAllCycles = 10000;

struct NameCycle {
   std::string name;
   int cycle = kAnyCycle;
};

// "name;cycle" as ROOT 6 reads it: the name ends at the first ';'; the cycle
// is the number after it (0, which no key has, from 32767 on; ROOT 5 keeps
// its low 16 bits), "*" all, anything else any.
NameCycle decodeNameCycle(const char* namecycle)
{
   const char* semicolon = std::strchr(namecycle, ';');
   if (!semicolon) return {namecycle, kAnyCycle};
   NameCycle out{std::string(namecycle, semicolon), kAnyCycle};
   const char* cycle = semicolon + 1;
   if (*cycle == '*') {
      out.cycle = kAllCycles;
   } else if (std::isdigit(static_cast<unsigned char>(*cycle))) {
      // strtol stops at the first non-digit and saturates on overflow: "t;2x" gives 2, "t;40000"
      // gives 0, and a number too long for a long gives 0 too.
      const long parsed = std::strtol(cycle, nullptr, 10);
      out.cycle = parsed >= SHRT_MAX ? 0 : static_cast<int>(parsed);
   }
   return out;
}

// The key of the trees, subdirectories and keyObjects maps: ("t", 2) gives "t;2", so two cycles of
// one name are kept apart.
std::string idOf(const std::string& name, int cycle) { return name + ";" + std::to_string(cycle); }

bool isTreeClass(const std::string& className) { return className == "TTree" || className == "TNtuple"; }

std::string location(const TDirectory& dir, const char* function)
{
   return std::string(dir.ClassName()) + "::" + function;
}

// A directory as messages name it.
std::string describe(const TDirectoryFile& dir)
{
   // The prefix ends in a slash, which is cut off here: "a/b/" reads "directory a/b".
   const std::string& prefix = dir.State().prefix;
   return prefix.empty() ? "the top directory" : "directory " + prefix.substr(0, prefix.size() - 1);
}

// Gives the subdirectory that key stands for, owned by dir and built on the first request, so
// later requests get the same pointer. A failed read is reported and not remembered, so the next
// request tries again.
TDirectoryFile* readSubdirectory(TDirectoryFile& dir, const rootio::KeyHeader& key)
{
   rootio::DirectoryState& s = dir.State();
   const std::string id = idOf(key.name, key.cycle);
   auto known = s.subdirectories.find(id);
   if (known != s.subdirectories.end()) return known->second.get();
   const rootio::FileState& f = *s.file->FileData();
   auto state = std::make_unique<rootio::DirectoryState>();
   state->file = s.file;
   state->mother = &dir;
   state->prefix = s.prefix + key.name + "/";
   try {
      // The record comes before the key list because it says where that list lies, which the loop
      // check needs. Checking all the holders, not just dir, also catches a loop that closes
      // several levels up.
      const rootio::DirectoryRecord record = f.reader->readSubdirectory(key);
      // A directory listing the keys of one that holds it would hold itself without end.
      for (TDirectoryFile* up = &dir; up; up = up->State().mother)
         if (record.seekKeys != 0 && record.seekKeys == up->State().seekKeys)
            throw rootio::FormatError("it lists the keys of " + describe(*up) + ", which holds it");
      // Kept so that this directory's own subdirectories can be checked against it.
      state->seekKeys = record.seekKeys;
      state->keys = f.reader->readKeyList(record);
   } catch (const rootio::FileError& e) {
      Error(location(dir, "Get").c_str(), "directory %s in %s cannot be read: %s", (s.prefix + key.name).c_str(),
            f.path.c_str(), e.what());
      return nullptr;
   }
   state->path = f.path + ":/" + state->prefix.substr(0, state->prefix.size() - 1);
   auto sub = std::make_unique<TDirectoryFile>(std::move(state));
   sub->SetName(key.name.c_str());
   sub->SetTitle(key.title.c_str());
   // Taken before the move, which leaves sub empty.
   TDirectoryFile* raw = sub.get();
   s.subdirectories[id] = std::move(sub);
   return raw;
}

// Like readSubdirectory, but for trees: dir owns the tree until it closes, or until ForgetTree
// lets go of it because the user deleted it.
TTree* readTreeOnce(TDirectoryFile& dir, const rootio::KeyHeader& key)
{
   rootio::DirectoryState& s = dir.State();
   const std::string id = idOf(key.name, key.cycle);
   auto known = s.trees.find(id);
   if (known != s.trees.end()) return known->second.get();
   const rootio::FileState& f = *s.file->FileData();
   try {
      std::unique_ptr<TTree> tree = rootio::readTree(*f.reader, key, f.layouts);
      rootio::attachToDirectory(*tree, &dir);
      TTree* raw = tree.get();
      s.trees[id] = std::move(tree);
      return raw;
   } catch (const rootio::FileError& e) {
      Error(location(dir, "Get").c_str(), "tree %s in %s cannot be read: %s", (s.prefix + key.name).c_str(),
            f.path.c_str(), e.what());
      return nullptr;
   }
}

// What a directory being written holds in memory: its subdirectories, and
// (for a name without a cycle) the trees created in it.
TObject* findWritten(const rootio::DirectoryState& s, const NameCycle& wanted, bool onlyDirectory)
{
   for (const auto& [id, sub] : s.subdirectories)
      if (sub->GetName() == wanted.name && (wanted.cycle == kAnyCycle || id == idOf(wanted.name, wanted.cycle)))
         return sub.get();
   // treesWritten records no cycles, so a request for a numbered one cannot be answered from it.
   if (onlyDirectory || wanted.cycle != kAnyCycle) return nullptr;
   for (TTree* tree : s.treesWritten)
      if (wanted.name == tree->GetName()) return tree;
   return nullptr;
}

// The object of that name and cycle in dir itself, read the first time it is
// asked for; with onlyDirectory, nothing but a subdirectory (and nothing
// else is read).
TObject* findHere(TDirectoryFile& dir, const NameCycle& wanted, bool onlyDirectory)
{
   rootio::DirectoryState& s = dir.State();
   if (dir.Writer()) return findWritten(s, wanted, onlyDirectory);
   if (wanted.cycle == kAnyCycle) {
      // The last object given wins over the key list: after Get("t;1"), Get("t") gives cycle 1
      // even if cycle 2 is listed first. A remembered tree is no answer when only a directory is
      // wanted.
      auto known = s.current.find(wanted.name);
      if (known != s.current.end())
         return !onlyDirectory || dynamic_cast<TDirectory*>(known->second) ? known->second : nullptr;
   } else {
      // ROOT lets go of the object it had for the name, and reads the cycle asked for.
      s.current.erase(wanted.name);
   }
   const rootio::KeyHeader* key = nullptr;
   // Takes the first match, so a name without a cycle gets its highest one only because the list
   // puts that first.
   for (const rootio::KeyHeader& k : s.keys)
      if (k.name == wanted.name && (wanted.cycle == kAnyCycle || k.cycle == wanted.cycle)) {
         key = &k;
         break;
      }
   if (!key) return nullptr;
   TObject* found = nullptr;
   // Directories are tested before onlyDirectory, and trees after it, so walking a path neither
   // reads a tree nor reports an object of another class.
   if (rootio::isDirectoryClass(key->className)) {
      found = readSubdirectory(dir, *key);
   } else if (onlyDirectory) {
      return nullptr;
   } else if (isTreeClass(key->className)) {
      found = readTreeOnce(dir, *key);
   } else {
      Error(location(dir, "Get").c_str(), "%s is a %s; rootio reads trees only", (s.prefix + wanted.name).c_str(),
            key->className.c_str());
      return nullptr;
   }
   // Numbered requests are remembered too. These are plain pointers, so ForgetTree has to remove a
   // tree from here before it is gone.
   if (found) s.current[wanted.name] = found;
   return found;
}

// Writes the trees of dir and of its subdirectories, each into its own
// directory; false when any failed.
bool writeTrees(TDirectoryFile& dir, Int_t& total)
{
   // gDirectory points at dir only while its own trees are written. It is put back before the
   // subdirectories are visited, and each of those calls does the same, so the caller finds it
   // unchanged.
   TDirectory* const current = gDirectory;
   gDirectory = &dir;
   bool failed = false;
   for (TTree* tree : dir.State().treesWritten) {
      // A result of 0 or less counts as a failure, yet the loop goes on to the remaining trees. A
      // negative n does enter total, but Write discards total after a failure.
      const Int_t n = tree->Write();
      failed = failed || n <= 0;
      total += n;
   }
   gDirectory = current;
   // The call stands to the left of || on purpose: the other way round, one failure would skip the
   // remaining subdirectories.
   for (auto& [id, sub] : dir.State().subdirectories) failed = !writeTrees(*sub, total) || failed;
   return !failed;
}

} // namespace

// Takes over a state whose file, mother and paths are already filled in; the callers set name and
// title afterwards.
TDirectoryFile::TDirectoryFile(std::unique_ptr<rootio::DirectoryState> state) : fDir(std::move(state)) {}

// Starts with an empty state for a derived class to fill. Until file is set, Writer() gives
// nullptr.
TDirectoryFile::TDirectoryFile(const char* name, const char* title)
   : TDirectory(name, title), fDir(std::make_unique<rootio::DirectoryState>())
{
}

// Defined here because the header only declares DirectoryState, and unique_ptr needs the full type
// to delete it.
TDirectoryFile::~TDirectoryFile() = default;

TObject* TDirectoryFile::Get(const char* namecycle)
{
   if (!namecycle) return nullptr;
   const NameCycle wanted = decodeNameCycle(namecycle);
   // As in ROOT, a path ends at the last '/' of the name; a leading one names the top directory.
   const size_t slash = wanted.name.rfind('/');
   if (slash != std::string::npos && slash > 0) {
      // The rest is passed on from namecycle, not from the decoded name, so the cycle survives:
      // "a/b/t;2" looks up "a/b" and then asks it for "t;2".
      TDirectory* dir = GetDirectory(wanted.name.substr(0, slash).c_str());
      return dir ? dir->Get(namecycle + slash + 1) : nullptr;
   }
   return findHere(*this, wanted, false);
}

TDirectory* TDirectoryFile::GetDirectory(const char* path, Bool_t printError, const char* funcname)
{
   // Also ends the walk: the rest after "a/" is empty, so a returns itself, and "/" gives the top
   // directory the same way.
   if (!path || !*path) return this;
   if (!funcname || !*funcname) funcname = "GetDirectory";
   const std::string p = path;
   // "file.root:/a/b": a directory of the file of that name, which here can only be this one.
   const size_t colon = p.rfind(':');
   if (colon != std::string::npos) {
      if (p.compare(0, colon, GetFile()->GetName()) != 0) {
         if (printError) Error(location(*this, funcname).c_str(), "No such file %s", path);
         return nullptr;
      }
      return GetFile()->GetDirectory(path + colon + 1, printError, funcname);
   }
   if (p[0] == '/') return GetFile()->GetDirectory(path + 1, printError, funcname);
   const size_t slash = p.find('/');
   const std::string first = p.substr(0, slash);
   if (first == "..") {
      // The top directory has no mother, so a lone ".." there gives nullptr.
      TDirectory* mother = GetMotherDir();
      if (slash == std::string::npos) return mother;
      // Above the top, ROOT stays where it is and reads no further.
      return mother ? mother->GetDirectory(path + slash + 1, printError, funcname) : this;
   }
   // The cast holds because, with onlyDirectory set, findHere returns only directories, and those
   // it keeps are TDirectoryFile objects. Decoding each component lets a path name a cycle, as in
   // "a;1/b".
   auto* dir = static_cast<TDirectoryFile*>(findHere(*this, decodeNameCycle(first.c_str()), true));
   if (!dir) {
      if (printError) Error(location(*this, funcname).c_str(), "Unknown directory %s", first.c_str());
      return nullptr;
   }
   return slash == std::string::npos ? dir : dir->GetDirectory(path + slash + 1, printError, funcname);
}

TDirectory* TDirectoryFile::mkdir(const char* name, const char* title)
{
   if (!name || !*name) return nullptr;
   if (!title || !*title) title = name;
   if (!Writer()) {
      Error(location(*this, "mkdir").c_str(), "%s is not open for writing", GetPath());
      return nullptr;
   }
   // "a/b": a (made unless it is there, with the whole title), then b in it.
   if (const char* slash = std::strchr(name, '/')) {
      // Each level handles one component and leaves the rest to the next. Without a title,
      // mkdir("a/b/c") makes a titled "a/b/c", b titled "b/c" and c titled "c", and returns a. The
      // result of the inner call is not passed on, so a comes back even if b could not be made.
      const std::string first(name, slash);
      TDirectory* dir = first.empty() ? nullptr : GetDirectory(first.c_str());
      if (!dir) dir = mkdir(first.c_str(), title);
      if (dir) dir->mkdir(slash + 1);
      return dir;
   }
   // GetKey reads the writer's list here, so a name is taken by a listed key of whatever class.
   if (GetKey(name)) {
      Error(location(*this, "mkdir").c_str(), "An object with name %s exists already", name);
      return nullptr;
   }
   rootio::FileState& f = *fDir->file->FileData();
   auto state = std::make_unique<rootio::DirectoryState>();
   try {
      // The writer goes first: if it throws, nothing has been added to this directory in memory.
      state->writerDirectory = f.writer->makeDirectory(fDir->writerDirectory, name, title);
   } catch (const rootio::FileError& e) {
      Error(location(*this, "mkdir").c_str(), "directory %s cannot be made in %s: %s", name, GetPath(), e.what());
      return nullptr;
   }
   state->file = fDir->file;
   state->mother = this;
   state->prefix = fDir->prefix + name + "/";
   state->path = f.path + ":/" + fDir->prefix + name;
   auto sub = std::make_unique<TDirectoryFile>(std::move(state));
   sub->SetName(name);
   sub->SetTitle(title);
   TDirectoryFile* raw = sub.get();
   // The cycle is asked for after makeDirectory, so that the id matches the new key and
   // findWritten can find the directory by number.
   fDir->subdirectories[idOf(name, f.writer->lastCycle(name, fDir->writerDirectory))] = std::move(sub);
   return raw;
}

// Refills one shared list on each call, GetKey's included, so iterators into it do not outlast the
// next call. The TKey objects are kept in keyObjects, so pointers to them stay good as long as the
// directory does.
TList* TDirectoryFile::GetListOfKeys() const
{
   const std::vector<rootio::KeyHeader>& keys = Writer() ? Writer()->keys(fDir->writerDirectory) : fDir->keys;
   fDir->keyList.Clear();
   for (const rootio::KeyHeader& k : keys) {
      // The lookup inserts an empty slot for an id not seen before, which is then filled in place.
      std::unique_ptr<TKey>& key = fDir->keyObjects[idOf(k.name, k.cycle)];
      if (!key)
         key = std::make_unique<TKey>(k.name.c_str(), k.title.c_str(),
                                      rootio::isDirectoryClass(k.className) ? "TDirectoryFile" : k.className.c_str(),
                                      k.cycle, k.nbytes, k.objlen, k.keylen, static_cast<Long64_t>(k.seekKey),
                                      static_cast<Long64_t>(k.seekPdir), const_cast<TDirectoryFile*>(this));
      fDir->keyList.Add(key.get());
   }
   return &fDir->keyList;
}

// Takes the first key at or below cycle, where findHere wants an exact match: with "t;3" and "t;1"
// listed, GetKey("t", 2) gives "t;1".
TKey* TDirectoryFile::GetKey(const char* name, Short_t cycle) const
{
   if (!name) return nullptr;
   for (TObject* obj : *GetListOfKeys()) {
      auto* key = static_cast<TKey*>(obj);
      if (std::strcmp(key->GetName(), name) == 0 && (cycle == kAnyCycle || key->GetCycle() <= cycle)) return key;
   }
   return nullptr;
}

TDirectory* TDirectoryFile::GetMotherDir() const { return fDir->mother; }
TFile* TDirectoryFile::GetFile() const { return fDir->file; }
const char* TDirectoryFile::GetPath() const { return fDir->path.c_str(); }
Bool_t TDirectoryFile::IsWritable() const { return Writer() != nullptr; }

// The arguments are ignored. A directory open for reading writes nothing and gives 0.
Int_t TDirectoryFile::Write(const char*, Int_t, Int_t)
{
   if (!Writer()) return 0;
   Int_t total = 0;
   return writeTrees(*this, total) ? total : 0;
}

rootio::FileWriter* TDirectoryFile::Writer() const
{
   // file is null in a state not filled in yet, and the writer is null in a file open for reading;
   // both cases read as not writable.
   return fDir->file ? fDir->file->FileData()->writer.get() : nullptr;
}

std::size_t TDirectoryFile::WriterDirectory() const { return fDir->writerDirectory; }

// Keeps creation order, which writeTrees follows and by which findWritten picks the first of two
// trees with the same name.
void TDirectoryFile::AdoptTree(TTree* tree) { fDir->treesWritten.push_back(tree); }

// Drops the directory's references to tree without deleting it, whether it was created here or
// read here; a tree it does not know changes nothing.
void TDirectoryFile::ForgetTree(TTree* tree)
{
   auto& written = fDir->treesWritten;
   written.erase(std::remove(written.begin(), written.end(), tree), written.end());
   // A tree read here that its user deletes, as ROOT allows.
   for (auto t = fDir->trees.begin(); t != fDir->trees.end(); ++t)
      if (t->second.get() == tree) {
         // Ownership is given up before the erase, which would otherwise delete a tree that its
         // user is already deleting.
         t->second.release();
         fDir->trees.erase(t);
         break;
      }
   // More than one entry may go, so the loop continues from the iterator that erase returns.
   for (auto c = fDir->current.begin(); c != fDir->current.end();)
      c = c->second == tree ? fDir->current.erase(c) : std::next(c);
}
