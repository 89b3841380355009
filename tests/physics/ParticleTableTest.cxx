/*
 * Checks ROOT's particle database against a listing of codes and names, looking particles up by
 * code and by name. The listing is parsed on first use and then shared by the tests that loop over
 * it or search it. Other tests cover code 0, lookups that must find nothing, and the identity of
 * the returned pointers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TDatabasePDG.h"
#include "TParticlePDG.h"

namespace {

struct ListedParticle {
   int code;
   std::string name;
};

// ROOT's table as listed beside the checkout: a header, then code<TAB>name.
std::vector<ListedParticle> ReadListedTable()
{
   const std::string path = std::string(VEXIL_SHARED_DIR) + "/pdg-names.tsv";
   std::ifstream in(path);
   // ADD_FAILURE because gtest's ASSERT macros need a function returning void; after a failed open
   // the rows stay empty.
   if (!in) ADD_FAILURE() << "cannot open " << path;
   std::vector<ListedParticle> rows;
   std::string line;
   std::getline(in, line);
   EXPECT_EQ(line, "code\tname");
   while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos) {
         ADD_FAILURE() << "row without a tab: " << line;
         continue;
      }
      // Splits at the first tab, so "22\tgamma" gives 22 and "gamma"; std::stoi throws if the code
      // is not a number.
      rows.push_back({std::stoi(line.substr(0, tab)), line.substr(tab + 1)});
   }
   return rows;
}

const std::vector<ListedParticle>& ListedTable()
{
   // Read once, so a bad row is reported only in the test that calls this first.
   static const std::vector<ListedParticle> rows = ReadListedTable();
   return rows;
}

TEST(ParticleTable, EveryListedCodeGivesItsName)
{
   // With an empty listing the loop would pass having compared nothing.
   ASSERT_GT(ListedTable().size(), 500u);
   TDatabasePDG* db = TDatabasePDG::Instance();
   for (const ListedParticle& row : ListedTable()) {
      const TParticlePDG* particle = db->GetParticle(row.code);
      if (!particle) {
         ADD_FAILURE() << "code " << row.code << " (" << row.name << ") missing";
         continue;
      }
      EXPECT_EQ(std::string(particle->GetName()), row.name) << "code " << row.code;
      EXPECT_EQ(particle->PdgCode(), row.code) << row.name;
   }
}

TEST(ParticleTable, EveryListedNameGivesItsCode)
{
   TDatabasePDG* db = TDatabasePDG::Instance();
   for (const ListedParticle& row : ListedTable()) {
      const TParticlePDG* particle = db->GetParticle(row.name.c_str());
      if (!particle) {
         ADD_FAILURE() << "name " << row.name << " missing";
         continue;
      }
      EXPECT_EQ(particle->PdgCode(), row.code) << row.name;
      // Compares addresses: both lookups must return the same object, not equal copies.
      EXPECT_EQ(particle, db->GetParticle(row.code)) << "name and code give different particles";
   }
}

TEST(ParticleTable, RootinoIsCodeZero)
{
   const TParticlePDG* rootino = TDatabasePDG::Instance()->GetParticle(0);
   ASSERT_NE(rootino, nullptr);
   EXPECT_STREQ(rootino->GetName(), "Rootino");
}

TEST(ParticleTable, UnlistedCodesAndNamesGiveNull)
{
   // Nuclei (10LZZZAAAI), a code with no antiparticle, made-up codes and the int extremes.
   const int unlisted[] = {1000180400, 1000010020, 1000020040, 1000060120,     999999,
                           -22,        -111,       2147483647, -2147483647 - 1};
   std::map<int, std::string> listed;
   for (const ListedParticle& row : ListedTable()) listed[row.code] = row.name;
   TDatabasePDG* db = TDatabasePDG::Instance();
   for (int code : unlisted) {
      // A null result is expected only for codes outside the listing, so this is checked first.
      ASSERT_EQ(listed.count(code), 0u) << "code " << code << " is in the listing; pick another";
      EXPECT_EQ(db->GetParticle(code), nullptr) << "code " << code;
   }
   // Near misses such as "gamma " and "GAMMA" require lookup to respect case and trailing spaces.
   for (const char* name : {"Ar40", "", "gamma ", "GAMMA", "Z0\""})
      EXPECT_EQ(db->GetParticle(name), nullptr) << '"' << name << '"';
}

TEST(ParticleTable, InstanceIsShared)
{
   EXPECT_EQ(TDatabasePDG::Instance(), TDatabasePDG::Instance());
   EXPECT_EQ(TDatabasePDG::Instance()->GetParticle(22), TDatabasePDG::Instance()->GetParticle("gamma"));
}

} // namespace
