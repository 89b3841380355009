/*
 * Builds ROOT fixture files, runs a reader over them and hands back the text it wrote, to be
 * compared literally or as parsed JSON. A test fills trees through a FixtureWriter, whose end of
 * scope puts them on disk. Output then opens a reader on that file, applies the calls, destroys
 * the reader and loads out.json; Dump adds a parse check. The files of a test share the directory
 * that SetUp makes and TearDown deletes.
 */
#include "Support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TBranch.h"
#include "TObjArray.h"

namespace vexiltest {

const char* const kDefaultRunInfo = "\"runNo\":\"0\",\n\"subRunNo\":\"0\",\n\"eventNo\":\"0\",\n\"geom\":\"uboone\"\n";

std::string ReadFile(const std::string& path)
{
   std::ifstream in(path, std::ios::binary);
   std::ostringstream text;
   text << in.rdbuf();
   return text.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<nlohmann::json> ParseDocuments(const std::string& text)
{
   std::vector<nlohmann::json> documents;
   std::istringstream in(text);
   // Whitespace is skipped before the end test, so a newline after the last document does not
   // count as another one. Empty text gives an empty vector.
   while (true) {
      in >> std::ws;
      if (in.peek() == std::char_traits<char>::eof()) break;
      nlohmann::json document;
      try {
         in >> document;
      } catch (const nlohmann::json::exception& e) {
         ADD_FAILURE() << "document " << documents.size() << " does not parse: " << e.what() << "\n" << text;
         // A failed parse leaves no dependable place to resume, so only the documents before it
         // are returned. The failure is non-fatal, hence callers check the count before indexing.
         break;
      }
      documents.push_back(std::move(document));
   }
   return documents;
}

FixtureWriter::FixtureWriter(const std::string& path) : fFile(path.c_str(), "RECREATE") {}

FixtureWriter::~FixtureWriter() { Close(); }

TTree* FixtureWriter::Tree(const char* name)
{
   // A new TTree attaches to ROOT's current directory, which another open file may have taken
   // over. The file owns the tree, so the pointer must not be deleted or used after Close().
   fFile.cd();
   return new TTree(name, name);
}

void FixtureWriter::Close()
{
   // Lets a test close early and still run the destructor without a second write.
   if (fClosed) return;
   fClosed = true;
   fFile.Write();
   fFile.Close();
}

void WriteScalarTree(FixtureWriter& file, const char* treeName, const std::vector<Column>& columns)
{
   TTree* tree = file.Tree(treeName);
   // Both buffers get their full size before any branch is made, because branches keep the
   // addresses of elements and growth would move them.
   std::vector<double> doubles(columns.size());
   std::vector<int> ints(columns.size());
   for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string leaves = columns[c].name + "/" + columns[c].type;
      void* address = columns[c].type == 'I' ? static_cast<void*>(&ints[c]) : static_cast<void*>(&doubles[c]);
      tree->Branch(columns[c].name.c_str(), address, leaves.c_str());
   }
   // The first column sets the entry count; a shorter later column makes at() throw.
   const std::size_t entries = columns.empty() ? 0 : columns[0].values.size();
   for (std::size_t e = 0; e < entries; ++e) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
         doubles[c] = columns[c].values.at(e);
         ints[c] = static_cast<int>(columns[c].values.at(e));
      }
      tree->Fill();
   }
}

std::vector<std::string> BoundBranches(VexilReader& reader, const char* treeName)
{
   std::vector<std::string> bound;
   auto* tree = dynamic_cast<TTree*>(reader.rootFile->Get(treeName));
   if (!tree) {
      ADD_FAILURE() << "no tree " << treeName;
      return bound;
   }
   TObjArray* branches = tree->GetListOfBranches();
   for (int i = 0; i < branches->GetEntries(); ++i) {
      auto* branch = static_cast<TBranch*>(branches->At(i));
      if (branch->GetAddress()) bound.push_back(branch->GetName());
   }
   return bound;
}

std::vector<std::string> Lines(const std::string& text)
{
   std::vector<std::string> lines;
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);) lines.push_back(line);
   return lines;
}

void ReaderTest::SetUp()
{
   // mkdtemp replaces the X's in this string itself, so it must be writable and is copied to fDir
   // only afterwards.
   std::string pattern = (std::filesystem::temp_directory_path() / "vexilreader-XXXXXX").string();
   ASSERT_NE(mkdtemp(pattern.data()), nullptr);
   fDir = pattern;
}

void ReaderTest::TearDown()
{
   // With an error code, a failed removal does not throw out of the teardown.
   std::error_code ignored;
   std::filesystem::remove_all(fDir, ignored);
}

std::unique_ptr<VexilReader> ReaderTest::Open(const std::string& input, const std::string& output)
{
   return std::make_unique<VexilReader>(input.c_str(), Path(output).c_str());
}

std::string ReaderTest::Output(const std::string& input, const std::function<void(VexilReader&)>& calls)
{
   {
      auto reader = Open(input);
      calls(*reader);
   }
   return ReadFile(Path("out.json"));
}

std::string ReaderTest::Dump(const std::string& input, const std::function<void(VexilReader&)>& calls)
{
   const std::string text = Output(input, calls);
   // Only the test failure this may raise matters; the text is returned either way.
   ParseDocuments(text);
   return text;
}

} // namespace vexiltest
