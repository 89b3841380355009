// The documents of a real chain file written by ROOT 5.34, byte for byte.
#include <map>
#include <memory>

#include "Documents.h"
#include "FileContents.h"
#include "Support.h"
#include "TestName.h"

namespace vexiltest {
namespace {

const std::string kRootFiles = std::string(VEXIL_SHARED_DIR) + "/rootfiles/";

struct SharedCase {
   const char* document;
   std::function<void(VexilReader&)> dump;
};

void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.document; }

class SharedDocuments : public ReaderTest, public testing::WithParamInterface<SharedCase> {};

TEST_P(SharedDocuments, MatchByteForByte)
{
   const std::string expected = ReadFile(kRootFiles + "chain-event-root-5.34.documents/" + GetParam().document);
   ASSERT_FALSE(expected.empty());
   testing::internal::CaptureStdout();
   EXPECT_EQ(Dump(kRootFiles + "chain-event-root-5.34.root", GetParam().dump), expected);
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A host program's global locale, with a decimal comma and digit grouping,
// in force when the reader is made: the documents are still the same bytes.
TEST_P(SharedDocuments, MatchByteForByteUnderADecimalCommaGlobalLocale)
{
   const std::string expected = ReadFile(kRootFiles + "chain-event-root-5.34.documents/" + GetParam().document);
   const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
   std::ostringstream probe;
   probe.setf(std::ios::fixed, std::ios::floatfield);
   probe.precision(1);
   probe << 1234567.5;
   const std::string text = Dump(kRootFiles + "chain-event-root-5.34.root", GetParam().dump);
   std::locale::global(previous);
   ASSERT_EQ(probe.str(), "1.234.567,5"); // the locale is in force for a new stream
   EXPECT_EQ(text, expected);
}

SharedCase SpacePointCase(const char* document, const char* option)
{
   return {document, [option](VexilReader& r) { r.DumpSpacePoints(option); }};
}

INSTANTIATE_TEST_SUITE_P(ChainEvent, SharedDocuments,
                         testing::Values(SpacePointCase("spacepoints-truth.json", "truth"),
                                         SpacePointCase("spacepoints-true.json", "true"),
                                         SpacePointCase("spacepoints-rec_simple.json", "rec_simple"),
                                         SpacePointCase("spacepoints-simple.json", "simple"),
                                         SpacePointCase("spacepoints-rec_charge_blob.json", "rec_charge_blob"),
                                         SpacePointCase("spacepoints-charge.json", "charge"),
                                         SpacePointCase("spacepoints-rec_charge_cell.json", "rec_charge_cell"),
                                         SpacePointCase("spacepoints-deblob.json", "deblob"),
                                         SpacePointCase("spacepoints-cluster.json", "cluster"),
                                         SharedCase{"DumpVtx.json", [](VexilReader& r) { r.DumpVtx(); }},
                                         SharedCase{"DumpOp.json", [](VexilReader& r) { r.DumpOp(); }},
                                         SharedCase{"DumpDeadArea.json", [](VexilReader& r) { r.DumpDeadArea(); }},
                                         SharedCase{"DumpMC.json", [](VexilReader& r) { r.DumpMC(); }}),
                         [](const testing::TestParamInfo<SharedCase>& info) {
                            const std::string_view document = info.param.document;
                            return TestName(document.substr(0, document.find('.')));
                         });

class ChainEvent : public ReaderTest {};

// One reader, several dumps: each document as on a fresh reader, one after
// another. "deblob" reads the tree "rec_charge_cell" bound nq on just before.
TEST_F(ChainEvent, DocumentsOfOneReaderFollowOneAnother)
{
   const std::string documents = kRootFiles + "chain-event-root-5.34.documents/";
   const std::string text = Dump(kRootFiles + "chain-event-root-5.34.root", [](VexilReader& r) {
      r.DumpSpacePoints("rec_charge_cell");
      r.DumpSpacePoints("deblob");
      r.DumpMC();
      r.DumpMC();
      r.DumpOp();
   });
   const std::string mc = ReadFile(documents + "DumpMC.json");
   EXPECT_EQ(text, ReadFile(documents + "spacepoints-rec_charge_cell.json") +
                      ReadFile(documents + "spacepoints-deblob.json") + mc + mc + ReadFile(documents + "DumpOp.json"));
}

// The reference document of a catalogue row.
std::string ReferenceOf(const vexil::Document& document)
{
   const std::string name = document.name;
   if (vexil::FindSpacePointOption(name)) return "spacepoints-" + name + ".json";
   const std::map<std::string, std::string> others = {{"vtx", "DumpVtx.json"},
                                                      {"op", "DumpOp.json"},
                                                      {"deadarea", "DumpDeadArea.json"},
                                                      {"mc", "DumpMC.json"}};
   return others.at(name);
}

// Every document of the catalogue from one reader, as vexil-dump makes them
// from its one open of the input: each is what a fresh reader writes, the
// number format and the MC store carried from one to the next changing no byte.
TEST_F(ChainEvent, EveryDocumentOfOneReaderIsAFreshReadersOwn)
{
   const std::string documents = kRootFiles + "chain-event-root-5.34.documents/";
   std::string expected;
   for (const vexil::Document& document : vexil::kDocuments) expected += ReadFile(documents + ReferenceOf(document));
   testing::internal::CaptureStdout();
   const std::string text = Output(kRootFiles + "chain-event-root-5.34.root", [](VexilReader& r) {
      for (const vexil::Document& document : vexil::kDocuments) vexil::Write(document, r);
   });
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
   EXPECT_TRUE(text == expected) << "the documents of one reader differ from the references";
}

// What the chain file holds, as the documents show it: every known tree
// there, and the run numbers that close the vertex document.
TEST_F(ChainEvent, FileContentsAreWhatTheDocumentsShow)
{
   std::unique_ptr<VexilReader> reader = Open(kRootFiles + "chain-event-root-5.34.root");
   const vexil::FileContents contents(reader->rootFile);
   ASSERT_EQ(contents.Trees().size(), vexil::KnownTrees().size());
   for (const vexil::TreeState& tree : contents.Trees()) {
      EXPECT_EQ(tree.kind, vexil::TreeState::Kind::kPresent) << tree.name << ": " << tree.problem;
      EXPECT_GT(tree.entries, 0) << tree.name;
   }
   for (const vexil::Document& document : vexil::kDocuments) {
      std::string why;
      EXPECT_EQ(contents.Of(document, why), vexil::Availability::kPresent) << document.name << ": " << why;
   }
   const nlohmann::json vertices =
      nlohmann::json::parse(ReadFile(kRootFiles + "chain-event-root-5.34.documents/DumpVtx.json"));
   EXPECT_EQ(contents.Tree(chain::vertex::kTree)->entries, static_cast<long long>(vertices["x"].size()));
   std::map<std::string, std::string> shown;
   for (const auto& [name, value] : contents.RunInfo()) shown[name] = std::to_string(value);
   EXPECT_EQ(shown.size(), 4u);
   for (const char* name : {"runNo", "subRunNo", "eventNo"})
      EXPECT_EQ(shown[name], vertices[name].get<std::string>()) << name;
}

} // namespace
} // namespace vexiltest
