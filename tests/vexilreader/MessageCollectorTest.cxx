// The one collector of ROOT's messages: what loses data is decided by what
// raised a message, never by its words.
#include "MessageCollector.h"
#include "Support.h"

namespace vexiltest {
namespace {

class Messages : public ReaderTest {};

// A vertex tree without type and flag_main: the dump binds both, ROOT
// reports each, and the collector knows them as absent branches.
TEST_F(Messages, AnAbsentBranchLosesNoDataWhateverItsMessageSays)
{
   FixtureWriter file(Path("in.root"));
   WriteScalarTree(file, chain::vertex::kTree,
                   {{"x", 'D', {1}}, {"y", 'D', {2}}, {"z", 'D', {3}}, {"cluster_id", 'I', {4}}});
   file.Close();
   vexil::MessageCollector messages;
   const std::string document = Output(Path("in.root"), [](VexilReader& r) { r.DumpVtx(); });
   EXPECT_NE(document.find("\"type\":[-1]"), std::string::npos) << document;
   std::vector<std::string> absent;
   for (const vexil::Message& message : messages.Messages()) {
      EXPECT_GE(message.level, kError) << message.location << ": " << message.text;
      if (!message.absentBranch.empty()) absent.push_back(message.absentBranch);
   }
   EXPECT_EQ(absent, (std::vector<std::string>{"type", "flag_main", "sub_cluster_ids"}));
   EXPECT_FALSE(messages.LostData()) << messages.Text();

   // The same words from anything but such a binding are lost data.
   const vexil::Message first = messages.Messages().front();
   bool told = false;
   messages.OnLostData([&told] { told = true; });
   Error(first.location.c_str(), "%s", first.text.c_str());
   EXPECT_TRUE(messages.LostData());
   EXPECT_TRUE(told);
   EXPECT_TRUE(messages.Messages().back().absentBranch.empty());
}

// Scopes nest: an inner one takes the messages while it lives, and the
// outer one takes them again once it is gone; a binding outside any scope
// only binds.
TEST_F(Messages, ScopesNest)
{
   vexil::MessageCollector outer;
   Warning("outer", "one");
   {
      vexil::MessageCollector inner;
      Error("inner", "two");
      EXPECT_EQ(inner.Messages().size(), 1u);
      EXPECT_TRUE(inner.LostData());
      EXPECT_EQ(vexil::MessageCollector::Active(), &inner);
   }
   Info("outer", "three");
   EXPECT_EQ(vexil::MessageCollector::Active(), &outer);
   ASSERT_EQ(outer.Messages().size(), 2u);
   EXPECT_EQ(outer.Text(), "Warning in <outer>: one\nInfo in <outer>: three\n");
   EXPECT_FALSE(outer.LostData());
}

TEST_F(Messages, ABindingOutsideAScopeGivesItsResult)
{
   ASSERT_EQ(vexil::MessageCollector::Active(), nullptr);
   EXPECT_EQ(vexil::MessageCollector::Binding("q", -5, [] { return -5; }), -5);
   EXPECT_EQ(vexil::MessageCollector::Binding("q", -5, [] { return 0; }), 0);
}

} // namespace
} // namespace vexiltest
