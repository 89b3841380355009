/*
 * Builds one process-wide table of particles at the first Instance() call and answers lookups by
 * code or by name. The code map owns the particles and the name map borrows them, so returned
 * pointers belong to the database. An unknown key gives nullptr.
 */
#include "TDatabasePDG.h"

namespace {

struct PdgEntry {
   Int_t code;
   const char* name;
};

// Regenerate with scripts/generate-pdg-table.py when ROOT's table changes.
constexpr PdgEntry kPdgTable[] = {
#include "PdgTable.inc"
};

} // namespace

TDatabasePDG::TDatabasePDG() : TNamed("PDGDB", "The PDG particle data base")
{
   for (const PdgEntry& entry : kPdgTable) {
      auto particle = std::make_unique<TParticlePDG>(entry.name, entry.code);
      // Done before the next line, whose move leaves particle empty.
      fByName.emplace(entry.name, particle.get());
      fByCode.emplace(entry.code, std::move(particle));
   }
}

TDatabasePDG::~TDatabasePDG() = default;

TDatabasePDG* TDatabasePDG::Instance()
{
   static TDatabasePDG instance;
   return &instance;
}

TParticlePDG* TDatabasePDG::GetParticle(Int_t pdgCode) const
{
   auto found = fByCode.find(pdgCode);
   return found == fByCode.end() ? nullptr : found->second.get();
}

TParticlePDG* TDatabasePDG::GetParticle(const char* name) const
{
   if (!name) return nullptr;
   auto found = fByName.find(name);
   return found == fByName.end() ? nullptr : found->second;
}
