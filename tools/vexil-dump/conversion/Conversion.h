// One input's conversions: --list, one --document, and --all into a folder.
// Each opens its input once, through one VexilReader, and makes every
// document from that reader, its output stream pointed at each document's
// destination in turn.
#ifndef VEXIL_DUMP_CONVERSION_H
#define VEXIL_DUMP_CONVERSION_H

#include <string>
#include <vector>

#include "output/DocumentEncoding.h"

namespace vexildump {

class WorkerReportWriter;

// The known trees of the input, what they feed and what --all does with them.
int ListInput(const std::string& input);
// One document into output (a file name, or - for standard output), as encoding says.
int ConvertOne(const std::string& input, const std::string& documentName, const std::string& output,
               const EncodingChoice& encoding);
// The documents of --all's set that names (catalogue names) ask for, each
// once, in the catalogue's order: an alias asks for the document --all
// writes from its tree ("charge": rec_charge_blob, "deblob": rec_charge_cell).
std::vector<std::string> AllSetDocuments(const std::vector<std::string>& names);

// What --all writes of an input, and how: one input's conversion and a
// batch's workers alike.
struct AllChoice {
   EncodingChoice encoding;       // NAME.json, or NAME.json.gz / .zst
   bool thumbnails = false;       // the event's thumbnail.png, when it has space points
   std::vector<std::string> only; // the documents of --all's set asked for (--only); empty: every one
};

struct AllOptions {
   std::string input;
   std::string folder;
   AllChoice choice;
   bool quiet = false; // only warnings and failures are said
   // The folder holds documents of another input, or of an earlier version
   // of this one: the set's documents outside only go too, so that a folder
   // never holds two events.
   bool folderOfAnother = false;
};

// Every document of --all's set (of choice.only, when not empty) that the
// input has trees for, into the folder, with the event's thumbnail.png when
// asked and it has space points; report, when given, hears the run
// numbers, each document written with its counts and the thumbnail.
// Without a report, a converted event's summary goes into
// folder/summary.json, in the form of a batch's record (Manifest.h) with one event.
// The documents of the set outside only are not asked for: their files in
// the folder, from an earlier run of this input, are left as they are.
int ConvertAll(const AllOptions& options, WorkerReportWriter* report);

// Whether folder's documents are input's as it is now, as far as its
// summary.json tells: the summary names input (the same file, for a path)
// and was written after the input was last modified. A URL's version is not
// known: the same URL, as shown, is taken for the same file.
bool FolderHoldsThisInput(const std::string& folder, const std::string& input);

} // namespace vexildump

#endif
