#ifndef ROOTIO_TPARTICLEPDG_H
#define ROOTIO_TPARTICLEPDG_H

#include "TNamed.h"

// One entry of the particle table: a PDG Monte Carlo code and ROOT's name for it.
class TParticlePDG : public TNamed {
public:
   TParticlePDG(const char* name, Int_t pdgCode) : TNamed(name, name), fPdgCode(pdgCode) {}
   Int_t PdgCode() const { return fPdgCode; }

private:
   Int_t fPdgCode;
};

#endif
