/*
 * Checks TLorentzVector's mass, momentum and arithmetic against values worked out by hand. A table
 * of four-vectors drives the mass test, which builds each vector by constructor and by setter and
 * compares the accessors that share a meaning. Two plain tests cover sums, differences and the
 * default vector. The comparisons are exact, so new inputs need results that come out without
 * rounding.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TLorentzVector.h"
#include "TestName.h"

namespace {

// m2 is e² - p², and m is its root carrying the sign of m2: (3, 4, 0) with energy 4 gives 16 - 25
// = -9, so m is -3, not NaN.
struct MassCase {
   const char* what;
   double px, py, pz, e;
   double m2, m;
};

void PrintTo(const MassCase& c, std::ostream* out) { *out << c.what; }

// Exactly representable inputs, so every expectation is exact.
const MassCase kMassCases[] = {
   {"at rest", 0, 0, 0, 0.5, 0.25, 0.5},
   {"massless along z", 0, 0, 7, 7, 0, 0},
   {"massless 3-4-5", 3, 4, 0, 5, 0, 0},
   {"positive mass", 3, 4, 12, 15, 56, std::sqrt(56.0)},
   {"positive mass, negative momenta", -3, -4, 0, 13, 144, 12},
   {"spacelike: negative mass", 3, 4, 0, 4, -9, -3},
   {"spacelike with zero energy", 0, 6, 8, 0, -100, -10},
   {"negative energy, timelike", 0, 0, 3, -5, 16, 4},
   {"null vector", 0, 0, 0, 0, 0, 0},
};

class LorentzVectorMass : public testing::TestWithParam<MassCase> {};

TEST_P(LorentzVectorMass, MassFollowsRootSignConvention)
{
   const MassCase& c = GetParam();
   TLorentzVector v(c.px, c.py, c.pz, c.e);
   EXPECT_EQ(v.M2(), c.m2);
   EXPECT_EQ(v.Mag2(), c.m2);
   EXPECT_EQ(v.M(), c.m);
   EXPECT_EQ(v.Mag(), c.m);
   EXPECT_EQ(v.E(), c.e);
   EXPECT_EQ(v.Energy(), c.e);
   EXPECT_EQ(v.T(), c.e);

   TLorentzVector set;
   set.SetPxPyPzE(c.px, c.py, c.pz, c.e);
   EXPECT_EQ(set.M(), c.m);
   EXPECT_EQ(set.Px(), c.px);
   EXPECT_EQ(set.Py(), c.py);
   EXPECT_EQ(set.Pz(), c.pz);
}

INSTANTIATE_TEST_SUITE_P(Cases, LorentzVectorMass, testing::ValuesIn(kMassCases),
                         [](const testing::TestParamInfo<MassCase>& info) { return TestName(info.param.what); });

TEST(LorentzVector, MomentumAndSums)
{
   const TLorentzVector a(3, 4, 12, 20);
   const TLorentzVector b(-3, -4, -12, 20);
   EXPECT_EQ(a.P2(), 169);
   EXPECT_EQ(a.P(), 13);
   EXPECT_EQ(a.Perp(), 5);
   // Two back-to-back particles: the pair is at rest with the summed energy as mass.
   const TLorentzVector pair = a + b;
   EXPECT_EQ(pair.P(), 0);
   EXPECT_EQ(pair.M(), 40);
   const TLorentzVector diff = a - b;
   EXPECT_EQ(diff.E(), 0);
   // The difference is (6, 8, 24) with energy 0, so m2 is -(36 + 64 + 576) = -676 and the mass is
   // -26.
   EXPECT_EQ(diff.M(), -26);
}

TEST(LorentzVector, DefaultIsZero)
{
   const TLorentzVector v;
   EXPECT_EQ(v.Px(), 0);
   EXPECT_EQ(v.E(), 0);
   EXPECT_EQ(v.M(), 0);
}

} // namespace
