// The collection the library reads (mc_daughters) that ROOT 5 ships no dictionary of.
#ifdef __CINT__
#pragma link C++ class vector<vector<int> >+;
#endif
