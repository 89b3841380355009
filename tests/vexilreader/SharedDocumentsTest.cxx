// The documents of a real chain file written by ROOT 5.34, byte for byte.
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
   const std::string expected =
      ReadFile(kRootFiles + "chain-event-root-5.34.documents/" + GetParam().document);
   ASSERT_FALSE(expected.empty());
   testing::internal::CaptureStdout();
   EXPECT_EQ(Dump(kRootFiles + "chain-event-root-5.34.root", GetParam().dump), expected);
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A host program's global locale, with a decimal comma and digit grouping,
// in force when the reader is made: the documents are still the same bytes.
TEST_P(SharedDocuments, MatchByteForByteUnderADecimalCommaGlobalLocale)
{
   const std::string expected =
      ReadFile(kRootFiles + "chain-event-root-5.34.documents/" + GetParam().document);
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

INSTANTIATE_TEST_SUITE_P(
   ChainEvent, SharedDocuments,
   testing::Values(SpacePointCase("spacepoints-truth.json", "truth"), SpacePointCase("spacepoints-true.json", "true"),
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

} // namespace
} // namespace vexiltest
