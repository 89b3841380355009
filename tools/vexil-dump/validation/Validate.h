// vexil-dump --validate: checks documents, plain or compressed, against the
// schema of their kind and against what a schema cannot say: the arrays of
// one document have one length, ids are integers as the display reads
// them, the file is complete, and it is what the batch's record says was
// written (and every document the record lists is there). Clusters the
// matching names that the event's cluster document lacks are noted, no
// fault. Any bytes may be given: what it holds and how deep it walks are bounded.
#ifndef VEXIL_DUMP_VALIDATE_H
#define VEXIL_DUMP_VALIDATE_H

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "output/DocumentEncoding.h"

namespace vexildump {

// The version of the document schemas, recorded in the batch's manifest.
// A change to what a document may hold gives a new one.
constexpr int kSchemaVersion = 1;

// The schemas, as installed under share/vexil/schema: file name and text.
const std::vector<std::pair<std::string, std::string> >& ShippedSchemas();

struct ValidationFault {
   std::string file;
   std::string where; // "x[3]", "the document", "the file"
   std::string what;
};

// A document is held whole while it is checked: one larger than this, once
// decompressed, is a fault of its own file, not read further.
constexpr std::size_t kMaxDocumentBytes = std::size_t(1) << 30;

class Validation {
public:
   explicit Validation(std::size_t maxDocumentBytes = kMaxDocumentBytes);
   // A document file, or a folder searched for documents (NAME.json,
   // NAME.json.gz, NAME.json.zst) and batch records (index.json, index.K.json).
   void CheckPath(const std::string& path);
   // One document's bytes; kind is a schema's name (spacepoints, vtx, op,
   // deadarea, mc, index) or "" to tell it from the content.
   void CheckText(const std::string& file, const std::string& text, const std::string& kind);

   // The flash documents' cluster ids against the cluster document of the
   // same folder, for all checked so far; a folder without one is not held
   // against anything.
   void CheckClusterIds();
   // The documents that the records checked so far list but that were not
   // checked themselves: each that a converted event lists must be there.
   void CheckListedDocuments();

   const std::vector<ValidationFault>& Faults() const { return fFaults; }
   // What is worth saying but no fault of the documents: clusters the matching
   // names that the event's cluster tree does not hold, as the chain may write.
   const std::vector<ValidationFault>& Notes() const { return fNotes; }
   std::size_t DocumentsChecked() const { return fChecked; }
   std::size_t DocumentsFaulty() const { return fFaultyFiles.size(); }

private:
   struct Recorded {
      std::uintmax_t bytes = 0;
      std::string encoding, plainXxh3;
      std::uintmax_t plainBytes = 0;
      bool hasDigest = false;
      bool streamed = false;  // to a FIFO or a device: nothing stays to check
      bool mustExist = false; // a converted event's
      bool checked = false;
      std::string record; // the record file that lists it
      std::string shown;  // its path as the record's folder and its name give it
   };
   void Records(const std::string& file, const std::string& folder, const nlohmann::json& document);
   void Record(const std::string& file, const std::string& folder, const nlohmann::json& recorded, bool converted);
   // What differs between the file and its record; "" when nothing does.
   static std::string AgainstRecord(const Recorded& expected, const std::string& path, const std::string& plain,
                                    Encoding encoding);
   void CheckFolder(const std::string& folder);
   void CheckFile(const std::string& path);
   // The parsed document, or null after a fault.
   bool Parse(const std::string& file, const std::string& text, nlohmann::json& document);
   void Fault(const std::string& file, const std::string& where, const std::string& what);

   class Rules;
   std::map<std::string, Recorded> fRecorded;                  // by the document's absolute path
   std::map<std::string, std::vector<long long> > fClusterIds; // by folder: the cluster document's
   std::map<std::string, std::vector<std::pair<std::string, long long> > > fMatchedIds; // by folder: where, id
   std::map<std::string, std::string> fMatchFile;                                       // by folder: the flash document
   std::vector<ValidationFault> fFaults;
   std::vector<ValidationFault> fNotes;
   std::size_t fMaxDocumentBytes;
   std::size_t fChecked = 0;
   std::set<std::string> fFaultyFiles;
};

// Checks every path and prints a line per fault on standard output
// (FILE: WHERE: WHAT) and each note on standard error; returns 0 when all
// pass, 1 otherwise.
int RunValidate(const std::vector<std::string>& paths);

} // namespace vexildump

#endif
