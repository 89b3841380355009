// Input for ROOT's dictionary generator, rootcling (ROOT 6) or rootcint
// (ROOT 5): what the interpreter and ROOT's I/O learn when libVexilReader is
// loaded. rootcint reads C++98 (`> >`), and a pragma is not C++: not formatted.
// clang-format off
#if defined(__CLING__) || defined(__CINT__)
#pragma link off all globals;
#pragma link off all classes;
#pragma link off all functions;

#pragma link C++ class VexilReader+;
#pragma link C++ enum VexilReader::LIMITS;
// mc_daughters is read through this collection proxy; trackIndex is a map<int,int>.
#pragma link C++ class vector<vector<int> >+;
#pragma link C++ class vector<int>+;
#pragma link C++ class map<int,int>+;
#endif
// clang-format on
