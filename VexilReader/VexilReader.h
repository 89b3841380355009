// VexilReader: turns one reconstruction-chain ROOT file into the JSON
// documents of the web event display (space points, flashes, vertices, dead
// areas and the MC truth tree). Load the library into ROOT and call a dump.
#ifndef VEXILREADER_H
#define VEXILREADER_H

#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TString.h"

namespace vexil {
class JsonWriter;
}
class TDatabasePDG;
class TFile;
class TTree;

class VexilReader {
public:
   enum LIMITS { MAX_TRACKS = 30000 };

   VexilReader();
   VexilReader(const char* inputRootFile, const char* outputJsonFile);
   virtual ~VexilReader();
   VexilReader(const VexilReader&) = delete;
   VexilReader& operator=(const VexilReader&) = delete;

   void DumpRunInfo();
   void DumpSpacePoints(TString option);
   void DumpVtx();
   void DumpOp();
   void DumpDeadArea();
   void DumpMC();

   void ProcessTracks();
   double KE(float* momentum);
   bool KeepMC(int slot);
   TString PDGName(int pdg);
   bool DumpMCJSON(int id, std::ostream& out);
   void DumpMCJSON(std::ostream& out);

   void print_vector(std::ostream& out, std::vector<double>& values, TString name, bool last);
   void print_vector_vector(std::ostream& out, std::vector<std::vector<double> >& values, TString name, bool last);

   TFile* rootFile;        //! input file, owned
   std::ofstream jsonFile; //! every document goes here

   // MC track store: entry 0 of TMC, one slot per track.
   int mc_Ntrack;
   int mc_id[MAX_TRACKS];
   int mc_pdg[MAX_TRACKS];
   int mc_process[MAX_TRACKS];
   int mc_mother[MAX_TRACKS];
   float mc_startXYZT[MAX_TRACKS][4];
   float mc_endXYZT[MAX_TRACKS][4];
   float mc_startMomentum[MAX_TRACKS][4];
   float mc_endMomentum[MAX_TRACKS][4];
   std::vector<std::vector<int> >* mc_daughters; // owned; filled by the TMC branch of that name

   std::map<int, int> trackIndex;                // track id -> slot
   std::vector<std::vector<int> > motherSlots;   // per slot: the mother's slot, empty for a primary
   std::vector<std::vector<int> > daughterSlots; // per slot: the daughters' slots
   std::vector<std::vector<int> > siblingSlots;  // per slot: the slots sharing its mother, itself included

   TDatabasePDG* pdgDatabase; //! particle names, owned

private:
   TTree* FindTree(const char* name);
   int LoadedTracks() const;
   int SlotOf(int id) const;
   int ShownSlot(int id);
   bool KeptSlot(int slot);
   const std::vector<int>& DaughterIdsOf(int slot) const;
   // Appends the (id, slot) of each daughter of slot that is shown under it.
   void ShownChildren(int slot, const std::vector<char>& onPath, std::vector<std::pair<int, int> >& children);
   void WriteNodeHead(vexil::JsonWriter& out, int id, int slot);
   const std::string& EscapedName(int pdg);
   void IndexTracks();
   void RelateTracks();
   bool WriteSubtree(int id, vexil::JsonWriter& out, std::vector<char>& onPath);

   // While one lives, SlotOf reads trackIndex from a table by id, made when
   // the ids lie close together, and ShownSlot and the node labels remember
   // what they found per slot and per code; neither trackIndex nor the MC
   // buffers may change meanwhile.
   // A scope opened inside another leaves everything to the outer one.
   struct SlotTableScope {
      explicit SlotTableScope(VexilReader& reader);
      ~SlotTableScope();
      SlotTableScope(const SlotTableScope&) = delete;
      SlotTableScope& operator=(const SlotTableScope&) = delete;
      VexilReader* reader; // nullptr for an inner scope
   };
   bool fSlotScopeOpen = false; //!
   std::vector<int> fSlotById; //! slot of id fFirstTabulatedId + i, -1 for none; see SlotTableScope
   int fFirstTabulatedId = 0;  //!
   std::vector<char> fKeepBySlot; //! per slot: 0 not yet asked, else 1 + KeepMC; see SlotTableScope
   std::vector<std::pair<int, std::string> > fNameByCode; //! PDGName of the first codes met, escaped; see SlotTableScope
   std::string fEscapedName; //! EscapedName of a code not kept
};

#endif
