// Fixtures and helpers shared by the VexilReader tests.
#ifndef VEXILREADER_TESTS_SUPPORT_H
#define VEXILREADER_TESTS_SUPPORT_H

#include <functional>
#include <initializer_list>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChainSchema.h"
#include "TFile.h"
#include "TTree.h"
#include "VexilReader.h"

namespace vexiltest {

namespace chain = vexil::chain;

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Number punctuation of a locale that groups thousands and writes a comma
// for the point, as many host programs' locales do.
struct CommaPoint : std::numpunct<char> {
   char do_decimal_point() const override { return ','; }
   char do_thousands_sep() const override { return '.'; }
   std::string do_grouping() const override { return "\3"; }
};

// Every JSON document of text, parsed one after another; a document that
// does not parse fails the calling test.
std::vector<nlohmann::json> ParseDocuments(const std::string& text);

// A ROOT file written for one test. Trees made with Tree() belong to the
// file, as in ROOT; Close() writes and closes it.
class FixtureWriter {
public:
   explicit FixtureWriter(const std::string& path);
   ~FixtureWriter();
   TTree* Tree(const char* name);
   void Close();

private:
   TFile fFile;
   bool fClosed = false;
};

// One scalar branch of a fixture tree: type 'D' (double) or 'I' (int).
struct Column {
   std::string name;
   char type;
   std::vector<double> values;
};
// A tree of scalar branches, one entry per value (all columns equally long).
void WriteScalarTree(FixtureWriter& file, const char* treeName, const std::vector<Column>& columns);

// Names of the branches of treeName that are bound to some address.
std::vector<std::string> BoundBranches(VexilReader& reader, const char* treeName);

// The lines of a document, newline dropped.
std::vector<std::string> Lines(const std::string& text);

// The run-info block of a file without Trun.
extern const char* const kDefaultRunInfo;

// Each test gets a fresh directory. Output runs calls on a fresh reader over
// the input and returns what the output file holds once the reader is gone;
// Dump does the same and parses every document in it.
class ReaderTest : public ::testing::Test {
protected:
   void SetUp() override;
   void TearDown() override;
   std::string Path(const std::string& name) const { return fDir + "/" + name; }
   std::unique_ptr<VexilReader> Open(const std::string& input, const std::string& output = "out.json");
   std::string Output(const std::string& input, const std::function<void(VexilReader&)>& calls);
   std::string Dump(const std::string& input, const std::function<void(VexilReader&)>& calls);

   std::string fDir;
};

} // namespace vexiltest

#endif
