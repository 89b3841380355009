// vexil::Event, the one face of an input: why an input does not open, what
// it holds, and what writing one document did (its bytes the reader's own,
// its counts, its messages, whether data was lost), with the collector and
// the observer installed for the write alone.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Event.h"
#include "Support.h"

namespace {

using vexiltest::Column;
using vexiltest::FixtureWriter;
using vexiltest::WriteScalarTree;

class EventFace : public vexiltest::ReaderTest {};

TEST_F(EventFace, AnInputThatDoesNotOpenSaysWhyByKind)
{
   std::filesystem::create_directory(Path("folder.root"));
   std::ofstream(Path("notes.root")) << std::string(2000, 'x');
   {
      FixtureWriter file(Path("locked.root"));
      WriteScalarTree(file, "T_vtx", {{"x", 'D', {1}}});
   }
   std::filesystem::permissions(Path("locked.root"), std::filesystem::perms::none);
   struct Case {
      std::string input;
      vexil::OpenError::Kind kind;
      std::string cause;
   };
   std::vector<Case> cases = {
      {Path("nowhere.root"), vexil::OpenError::Kind::kNoSuchFile, "no such file"},
      {Path("folder.root"), vexil::OpenError::Kind::kDirectory, "it is a directory"},
      // What ROOT said of it, which names the file.
      {Path("notes.root"), vexil::OpenError::Kind::kNotRootFile, Path("notes.root") + " "},
   };
   if (geteuid() != 0) // root reads any file
      cases.push_back({Path("locked.root"), vexil::OpenError::Kind::kSystem, "Permission denied"});
   for (const Case& c : cases) {
      vexil::OpenError error;
      EXPECT_EQ(vexil::Event::Open(c.input, error), nullptr) << c.input;
      EXPECT_EQ(error.kind, c.kind) << c.input;
      EXPECT_NE(error.cause.find(c.cause), std::string::npos) << c.input << ": " << error.cause;
   }
}

TEST_F(EventFace, SaysWhatTheInputHolds)
{
   {
      FixtureWriter file(Path("in.root"));
      WriteScalarTree(file, "Trun", {{"runNo", 'I', {12}}, {"eventNo", 'I', {7}}});
      WriteScalarTree(file, "T_vtx", {{"x", 'D', {1, 2, 3}}, {"y", 'D', {4, 5, 6}}, {"z", 'D', {7, 8, 9}}});
   }
   vexil::OpenError error;
   const auto event = vexil::Event::Open(Path("in.root"), error);
   ASSERT_NE(event, nullptr) << error.cause;
   std::vector<std::string> documents;
   for (const vexil::Document* document : event->Documents()) documents.push_back(document->name);
   EXPECT_EQ(documents, std::vector<std::string>{"vtx"});
   EXPECT_EQ(event->Contents().RunInfo(), (std::vector<std::pair<std::string, int> >{{"runNo", 12}, {"eventNo", 7}}));
   EXPECT_EQ(event->Contents().Tree("T_vtx")->entries, 3);
   EXPECT_TRUE(event->OpeningMessages().empty());
}

TEST_F(EventFace, AWriteGivesTheReadersBytesItsCountsAndWhatItRaised)
{
   {
      FixtureWriter file(Path("in.root"));
      WriteScalarTree(file, "T_vtx", {{"x", 'D', {1.5, 2}}, {"y", 'D', {-3, 4}}, {"z", 'D', {5, 6.25}}});
   }
   std::string direct;
   {
      vexil::MessageCollector expected; // the absent branches' errors, provoked on purpose
      direct = Output(Path("in.root"), [](VexilReader& reader) { reader.DumpVtx(); });
   }
   vexil::OpenError error;
   const auto event = vexil::Event::Open(Path("in.root"), error);
   ASSERT_NE(event, nullptr) << error.cause;
   vexil::DumpObserver observer;
   vexil::DumpObserver* const before = vexil::DumpObserver::Active();
   std::stringbuf written;
   int lost = 0;
   const vexil::WriteOutcome outcome =
      event->Write(*vexil::FindDocument("vtx"), written, &observer, [&lost] { ++lost; });
   EXPECT_EQ(written.str(), direct);
   EXPECT_EQ(outcome.counts.vertices, 2);
   EXPECT_EQ(observer.Counts().vertices, 2);
   // The absent branches leave their values at the default: nothing lost.
   EXPECT_FALSE(outcome.lostData);
   EXPECT_EQ(lost, 0);
   EXPECT_TRUE(outcome.stopped.empty());
   std::vector<std::string> absent;
   for (const vexil::Message& message : outcome.messages)
      if (!message.absentBranch.empty()) absent.push_back(message.absentBranch);
   EXPECT_EQ(absent, (std::vector<std::string>{"type", "flag_main", "cluster_id", "sub_cluster_ids"}));
   // Installed for the write alone.
   EXPECT_EQ(vexil::DumpObserver::Active(), before);
   EXPECT_EQ(vexil::MessageCollector::Active(), nullptr);
   // The same event writes again, to another destination, the same bytes,
   // observed by the observer it is given, not by the one made last.
   vexil::DumpObserver given;
   vexil::DumpObserver madeLast;
   std::stringbuf again;
   event->Write(*vexil::FindDocument("vtx"), again, &given);
   EXPECT_EQ(again.str(), direct);
   EXPECT_EQ(given.Counts().vertices, 2);
   EXPECT_EQ(madeLast.Counts().vertices, 0);
}

TEST_F(EventFace, AWriteThatLosesDataSaysSoOnceAndWhy)
{
   {
      FixtureWriter file(Path("in.root"));
      // x of the wrong type: the branch is there but cannot be bound.
      WriteScalarTree(file, "T_vtx", {{"x", 'I', {1, 2}}, {"y", 'D', {3, 4}}, {"z", 'D', {5, 6}}});
   }
   vexil::OpenError error;
   const auto event = vexil::Event::Open(Path("in.root"), error);
   ASSERT_NE(event, nullptr) << error.cause;
   std::stringbuf written;
   int lost = 0;
   const vexil::WriteOutcome outcome = event->Write(*vexil::FindDocument("vtx"), written, nullptr, [&lost] { ++lost; });
   EXPECT_TRUE(outcome.lostData);
   EXPECT_EQ(lost, 1);
   EXPECT_NE(vexil::LostDataCause(outcome.messages).find("x"), std::string::npos)
      << vexil::LostDataCause(outcome.messages);
}

} // namespace
