// The library as a user drives it from ROOT 5's interpreter, with no header:
// the class is known from the dictionary that loading the library registers.
//   root.exe -b -q -l 'DumpsAtThePrompt.C("event.root", "outdir/")'
// scripts/ci-root-prompt.sh runs it and checks the files and what it prints.
void DumpsAtThePrompt(const char* input, const char* outputDir)
{
   if (gSystem->Load("libVexilReader") < 0) gSystem->Exit(1);
   TString out(outputDir);

   // Each dump on a fresh reader, one output file each.
   const char* options[] = {"truth",           "true",   "rec_simple", "simple", "rec_charge_blob", "charge",
                            "rec_charge_cell", "deblob", "cluster"};
   for (int i = 0; i < 9; ++i) {
      VexilReader* reader = new VexilReader(input, (out + "spacepoints-" + options[i] + ".json").Data());
      reader->DumpSpacePoints(options[i]);
      delete reader;
   }
   VexilReader vtx(input, (out + "DumpVtx.json").Data());
   vtx.DumpVtx();
   VexilReader op(input, (out + "DumpOp.json").Data());
   op.DumpOp();
   VexilReader bad(input, (out + "DumpDeadArea.json").Data());
   bad.DumpDeadArea();
   VexilReader mc(input, (out + "DumpMC.json").Data());
   mc.DumpMC();
   VexilReader wrong(input, (out + "wrong-option.json").Data());
   wrong.DumpSpacePoints("Truth");

   // Several dumps on one reader: one document after another in its one file.
   VexilReader several(input, (out + "several.json").Data());
   several.DumpSpacePoints("rec_charge_cell");
   several.DumpSpacePoints("deblob");
   several.DumpMC();
   several.DumpMC();
   several.DumpOp();
   several.DumpVtx();
   several.DumpDeadArea();

   // What the dictionary made known: the nested enumeration, the class's
   // creation and deletion functions, the collections' proxies.
   cout << "MAX_TRACKS " << VexilReader::MAX_TRACKS << endl;
   TClass* readerClass = TClass::GetClass("VexilReader");
   void* one = readerClass->New();
   void* many = readerClass->NewArray(2);
   cout << "VexilReader new " << (one != 0) << " new[] " << (many != 0) << endl;
   cout << "members";
   TIter nextMember(readerClass->GetListOfDataMembers());
   TDataMember* member;
   while ((member = (TDataMember*)nextMember()))
      if (!(member->Property() & kIsStatic)) cout << " " << member->GetName(); // the enumerator is listed too
   cout << endl;
   readerClass->Destructor(one);
   readerClass->DeleteArray(many);
   const char* collections[] = {"vector<vector<int> >", "vector<int>", "map<int,int>"};
   for (int i = 0; i < 3; ++i)
      cout << collections[i] << " proxy " << (TClass::GetClass(collections[i])->GetCollectionProxy() != 0) << endl;
}
