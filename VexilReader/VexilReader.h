// VexilReader: turns one reconstruction-chain ROOT file into the JSON
// documents of the web event display (space points, flashes, vertices, dead
// areas and the MC truth tree). Load the library into ROOT and call a dump.
#ifndef VEXILREADER_H
#define VEXILREADER_H

#include <fstream>
#include <map>
#include <ostream>
#include <vector>

#include "TString.h"

class TDatabasePDG;
class TFile;

class VexilReader {
public:
   enum LIMITS { MAX_TRACKS = 30000 };

   VexilReader();
   VexilReader(const char* inputRootFile, const char* outputJsonFile);
   virtual ~VexilReader();
   // C++11, which ROOT 5's rootcint cannot read; to it the stream member
   // already makes the class uncopyable.
#ifndef __CINT__
   VexilReader(const VexilReader&) = delete;
   VexilReader& operator=(const VexilReader&) = delete;
#endif

   void DumpRunInfo();
   void DumpSpacePoints(TString option);
   void DumpVtx();
   void DumpOp();
   void DumpDeadArea();
   void DumpMC();
   // Entry 0 of TMC into the mc_ buffers, as DumpMC reads it (no tracks
   // when the entry cannot be read or holds more than MAX_TRACKS); false
   // without TMC.
   bool LoadMC();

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
};

#endif
