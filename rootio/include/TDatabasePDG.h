#ifndef ROOTIO_TDATABASEPDG_H
#define ROOTIO_TDATABASEPDG_H

#include <map>
#include <memory>
#include <string>

#include "TNamed.h"
#include "TParticlePDG.h"

// ROOT's particle table: the codes and names that ROOT's own table holds.
class TDatabasePDG : public TNamed {
public:
   TDatabasePDG();
   ~TDatabasePDG() override;
   static TDatabasePDG* Instance();

   // nullptr for a code the table lacks.
   TParticlePDG* GetParticle(Int_t pdgCode) const;
   TParticlePDG* GetParticle(const char* name) const;

private:
   std::map<Int_t, std::unique_ptr<TParticlePDG>> fByCode;
   std::map<std::string, TParticlePDG*> fByName;
};

#endif
