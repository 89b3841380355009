// With VEXIL_TEST_IMPLICIT_MT=N in the environment, these tests run with
// ROOT's implicit multi-threading on, N threads: the "imt." copies of the
// dump tests check that the documents stay the same bytes with it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TROOT.h"

namespace {

class ImplicitMT : public testing::Environment {
public:
   void SetUp() override
   {
#if defined(ROOTIO_TROOT_H) || defined(R__USE_IMT)
      if (const char* threads = std::getenv("VEXIL_TEST_IMPLICIT_MT"))
         ROOT::EnableImplicitMT(static_cast<unsigned>(std::atoi(threads)));
#endif
   }
};

const testing::Environment* const kImplicitMT = testing::AddGlobalTestEnvironment(new ImplicitMT);

} // namespace
