#include "conversion/Conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Documents.h"
#include "DumpObserver.h"
#include "Event.h"
#include "FileContents.h"
#include "MessageCollector.h"
#include "TFile.h"
#include "Thumbnail.h"
#include "VexilReader.h"
#include "console/Console.h"
#include "output/DocumentOutput.h"
#include "record/InputIds.h"
#include "record/Manifest.h"
#include "record/OutputFolder.h"
#include "record/WorkerReport.h"

namespace fs = std::filesystem;
using vexil::Availability;
using vexil::Document;

namespace vexildump {

namespace {

namespace console = vexildump::console;

// Opens the input once, through the event the documents are made from;
// nullptr, after saying why, when it is no readable ROOT file.
std::unique_ptr<vexil::Event> Open(const std::string& input)
{
   vexil::OpenError error;
   std::unique_ptr<vexil::Event> event = vexil::Event::Open(input, error);
   if (!event) {
      if (error.kind ==
          vexil::OpenError::Kind::kRemote) // the messages of TFile::Open name a URL without its credentials
         for (const vexil::Message& message : error.messages) console::Error(message.text);
      else if (console::NamesInput(error.cause, input)) // ROOT's messages name the file themselves, as a rule
         console::Error(error.cause);
      else
         console::Error("cannot open " + input + ": " + error.cause);
      return nullptr;
   }
   for (const vexil::Message& message : event->OpeningMessages())
      if (!message.LosesData()) console::Warning(console::AboutInput(ShownInput(input), message.text));
   return event;
}

std::string TreeList(const Document& document, const char* separator)
{
   std::string list;
   for (std::size_t t = 0; t < document.TreeCount(); ++t)
      list += (list.empty() ? "" : separator) + std::string(document.trees[t]);
   return list;
}

// "event.root, tree T_rec" or "event.root, trees T_flash and T_match"
std::string SourceOf(const std::string& shownInput, const Document& document)
{
   return shownInput + (document.TreeCount() == 1 ? ", tree " : ", trees ") + TreeList(document, " and ");
}

// What a document delivered into a file: its size and SHA-256 as it lies
// there, the size and XXH3 of its plain bytes, and its content counts.
struct Delivered {
   std::uintmax_t bytes = 0;
   std::string sha256;
   vexil::PlainDigest plain;
   vexil::DocumentCounts counts;
};

// "SOURCE: MESSAGE", the input alone where the message names the trees itself.
std::string AboutDocument(const std::string& shownInput, const Document& document, const std::string& message)
{
   bool namesTrees = true;
   for (std::size_t t = 0; t < document.TreeCount(); ++t)
      namesTrees = namesTrees && console::NamesInput(message, document.trees[t]);
   return (namesTrees ? shownInput : SourceOf(shownInput, document)) + ": " + message;
}

// The messages a document's write raised, and what stopped it.
void SayWhatTheWriteRaised(const std::string& shownInput, const Document& document,
                           const std::vector<vexil::Message>& messages, const std::string& stopped)
{
   const std::string source = SourceOf(shownInput, document);
   for (const vexil::Message& message : messages) {
      if (!message.absentBranch.empty())
         console::Warning(source + ": no branch " + message.absentBranch + "; " + document.name +
                          " gives its values the default");
      else if (message.LosesData())
         console::Error(AboutDocument(shownInput, document, message.text));
      else
         console::Warning(AboutDocument(shownInput, document, message.text));
   }
   if (!stopped.empty()) console::Error(source + ": the dump stopped: " + stopped);
}

// Writes one document of the open event to `output` (a file name, or - for
// standard output) through the reader's own dump, compressed as chosen,
// under observer when given; delivered, when given, learns what was
// written. A document whose reading lost data, or whose dump stopped, is
// not delivered; false after saying why. Into --all's folder, an earlier
// file of a failed document goes with the others.
bool WriteDocument(const std::string& shownInput, vexil::Event& event, const Document& document,
                   const std::string& output, const EncodingChoice& encoding, bool intoAllFolder,
                   vexil::DumpObserver* observer = nullptr, Delivered* delivered = nullptr)
{
   const std::string shownOutput = output == "-" ? "standard output" : output;
   std::string error;
   std::unique_ptr<DocumentOutput> target =
      DocumentOutput::Open(output, error,
                           intoAllFolder ? DocumentOutput::Name::kFolderFile : DocumentOutput::Name::kFollowed);
   if (!target) {
      console::Error("cannot write " + shownOutput + ": " + error);
      return false;
   }
   // The file's own bytes are hashed on their way to it, compressed or not.
   std::optional<vexil::Sha256Buffer> hashed;
   if (delivered) hashed.emplace(target->Buffer());
   EncodingBuffer encoded(hashed ? static_cast<std::streambuf&>(*hashed) : target->Buffer(), encoding);
   // Once data is lost the document is not delivered: bytes not yet sent are withheld.
   const vexil::WriteOutcome outcome =
      event.Write(document, encoded, observer, [&target] { target->Buffer().Withhold(); });
   std::string stopped = outcome.stopped;
   if (stopped.empty() && !encoded.Finish(stopped) && stopped.empty()) stopped = "the document could not be finished";
   if (!stopped.empty())
      target->Buffer().Withhold();
   else if (delivered) {
      delivered->plain = encoded.Digest();
      delivered->sha256 = hashed->Hex();
      delivered->counts = outcome.counts;
   }

   SayWhatTheWriteRaised(shownInput, document, outcome.messages, stopped);
   if (outcome.lostData || !stopped.empty()) {
      const std::size_t sent = target->Buffer().BytesSent();
      target->Abandon();
      if (!target->Direct() && intoAllFolder) // the summary names the earlier document it removes
         console::Error(std::string(document.name) + " not written: data was lost");
      else if (!target->Direct())
         console::Error(std::string(document.name) + " not written: data was lost; " + output + " is left as it was");
      else if (sent == 0)
         console::Error(std::string(document.name) + " not written to " + shownOutput + ": data was lost");
      else
         console::Error(std::string(document.name) + " to " + shownOutput + " is incomplete: data was lost after " +
                        std::to_string(sent) + " bytes had gone out");
      return false;
   }
   if (!target->Commit(error)) {
      // A reader that has gone away (head -c) is no failure to report.
      if (target->Direct() && target->Buffer().WriteError() == EPIPE) return false;
      console::Error("cannot write " + shownOutput + ": " + error);
      return false;
   }
   std::error_code ec;
   if (delivered) delivered->bytes = fs::file_size(output, ec);
   return true;
}

const char* const kThumbnailFile = "thumbnail.png";
const char* const kSummaryFile = "summary.json";

// Draws the event's thumbnail into path, staged and renamed as a document
// is; false after saying why.
bool WriteThumbnail(const vexil::EventPicture& picture, const fs::path& path, ReportedFile& written)
{
   std::string error;
   std::unique_ptr<DocumentOutput> target =
      DocumentOutput::Open(path.string(), error, DocumentOutput::Name::kFolderFile);
   if (target) {
      vexil::Sha256Buffer hashed(target->Buffer());
      if (vexil::DrawThumbnail(picture, hashed, error) && target->Commit(error)) {
         std::error_code ec;
         written = {path.filename().string(), fs::file_size(path, ec), hashed.Hex()};
         return true;
      }
      target->Abandon();
   }
   console::Error("cannot write the thumbnail " + path.string() + ": " + error);
   return false;
}

bool Asked(const Document& document, const std::vector<std::string>& only)
{
   return document.inAll && (only.empty() || std::find(only.begin(), only.end(), document.name) != only.end());
}

// The names of the files --all writes into a folder: each document of its
// set (of only, when not empty) in every encoding, the thumbnail and the summary.
std::vector<std::string> OwnFileNames(const std::vector<std::string>& only)
{
   std::vector<std::string> names;
   for (const Document& document : vexil::kDocuments)
      if (Asked(document, only))
         for (const Encoding encoding : kEncodings)
            names.push_back(std::string(document.name) + ".json" + EncodingSuffix(encoding));
   names.push_back(kThumbnailFile);
   names.push_back(kSummaryFile);
   return names;
}

// Removes the files of --all (documents, thumbnail, summary) that this run
// did not write, so the folder never holds one event's documents beside
// another's, nor a document twice; of the documents, only those asked for
// (only, when not empty). Only regular files of those names go; anything
// else of such a name is left and named.
std::vector<std::string> RemoveOtherDocuments(const fs::path& folder, const std::set<std::string>& written,
                                              const std::vector<std::string>& only)
{
   std::vector<std::string> removed;
   for (const std::string& name : OwnFileNames(only)) {
      const fs::path path = folder / name;
      if (written.count(name)) continue;
      struct stat status {};
      if (lstat(path.c_str(), &status) != 0) continue;
      if (!S_ISREG(status.st_mode)) {
         console::Note("left " + path.string() + " of an earlier run: not a regular file, so not removed");
         continue;
      }
      if (unlink(path.c_str()) == 0)
         removed.push_back(path.filename().string());
      else
         console::Error("cannot remove " + path.string() + " of an earlier run: " + std::strerror(errno));
   }
   return removed;
}

std::string FedDocuments(const std::string& tree)
{
   const bool runInfo = tree == vexil::chain::run::kTree;
   std::string names;
   for (const Document& document : vexil::kDocuments) {
      bool feeds = runInfo && document.closesWithRunInfo;
      for (std::size_t t = 0; t < document.TreeCount(); ++t) feeds = feeds || tree == document.trees[t];
      if (feeds) names += (names.empty() ? "" : ", ") + std::string(document.name);
   }
   return runInfo ? "run numbers of " + names : names;
}

} // namespace

std::vector<std::string> AllSetDocuments(const std::vector<std::string>& names)
{
   std::vector<std::string> asked;
   for (const Document& document : vexil::kDocuments) {
      if (!document.inAll) continue;
      bool named = false;
      for (const std::string& name : names) {
         const Document* row = vexil::FindDocument(name);
         named = named || (row && row->trees[0] == document.trees[0] && row->write == document.write);
      }
      if (named) asked.push_back(document.name);
   }
   return asked;
}

int ConvertOne(const std::string& input, const std::string& documentName, const std::string& output,
               const EncodingChoice& encoding)
{
   const Document& document = *vexil::FindDocument(documentName);
   const std::string shown = ShownInput(input);
   const std::unique_ptr<vexil::Event> event = Open(input);
   if (!event) return kExitFailure;
   std::string why;
   switch (event->Of(document, why)) {
   case Availability::kMissing:
      console::Error(shown + " has no " + TreeList(document, " or ") + ", so there is no " + document.name +
                     " document; nothing written");
      return kExitFailure;
   case Availability::kUnreadable:
      console::Error(shown + ": " + why + ", so there is no " + document.name + " document; nothing written");
      return kExitFailure;
   case Availability::kPresent: break;
   }
   std::error_code ec;
   if (output != "-" && fs::is_directory(output, ec)) {
      console::Error("cannot write " + output + ": it is a directory (--all writes into a folder)");
      return kExitFailure;
   }
   return WriteDocument(shown, *event, document, output, encoding, false) ? kExitSuccess : kExitFailure;
}

namespace {

// What --all does with each document of its set that was asked for, in the
// catalogue's order: a document the input has no tree for is skipped, one
// whose tree does not read fails, the others are written.
struct PlannedDocument {
   const Document* document;
   Availability availability;
   std::string why; // of an unreadable one
};

struct AllPlan {
   std::vector<PlannedDocument> documents;
   int asked = 0; // the documents not skipped
};

AllPlan PlanAll(const AllOptions& options, const vexil::Event& event)
{
   AllPlan plan;
   for (const Document& document : vexil::kDocuments) {
      if (!Asked(document, options.choice.only)) continue;
      PlannedDocument& planned = plan.documents.emplace_back();
      planned.document = &document;
      planned.availability = event.Of(document, planned.why);
      plan.asked += planned.availability != Availability::kMissing;
   }
   return plan;
}

// What writing the event's files did.
struct AllRun {
   std::set<std::string> written; // the files' names in the folder
   std::vector<ReportedDocument> delivered;
   std::optional<ReportedFile> thumbnail;
   bool thumbnailFailed = false;
};

// The output folder, made when it is not there (made: by this run); false
// after saying why it cannot be.
bool MakeFolder(const fs::path& folder, bool& made)
{
   std::error_code ec;
   made = fs::create_directories(folder, ec);
   std::error_code statError;
   if (!ec && fs::is_directory(folder, statError)) return true;
   console::Error("cannot use " + folder.string() +
                  " as the output folder: " + (ec ? ec.message() : std::string("not a directory")));
   return false;
}

// Writes the plan's documents into the folder, under observer.
void WriteDocuments(const AllOptions& options, vexil::Event& event, const AllPlan& plan, vexil::DumpObserver& observer,
                    WorkerReportWriter* report, AllRun& run)
{
   const std::string shown = ShownInput(options.input);
   const EncodingChoice& encoding = options.choice.encoding;
   for (const PlannedDocument& planned : plan.documents) {
      const Document& document = *planned.document;
      if (planned.availability == Availability::kMissing) {
         if (!options.quiet)
            console::Note(std::string("skipping ") + document.name + ": " + shown + " has no " +
                          TreeList(document, " or "));
         continue;
      }
      if (planned.availability == Availability::kUnreadable) {
         console::Error(std::string(document.name) + " not written: " + shown + ": " + planned.why);
         continue;
      }
      const fs::path target =
         fs::path(options.folder) / (std::string(document.name) + ".json" + EncodingSuffix(encoding.encoding));
      Delivered file;
      if (!WriteDocument(shown, event, document, target.string(), encoding, true, &observer, &file)) continue;
      run.written.insert(target.filename().string());
      observer.Accept();
      run.delivered.push_back({target.filename().string(), file.bytes, EncodingName(encoding.encoding),
                               file.plain.bytes, file.plain.Hex(), file.sha256, CountsJson(file.counts)});
      if (report) report->Document(run.delivered.back());
      if (!options.quiet) console::Line("wrote " + target.string());
   }
}

// The picture of an event whose documents were all written, when it has points.
void WriteEventThumbnail(const AllOptions& options, const AllPlan& plan, const vexil::DumpObserver& observer,
                         WorkerReportWriter* report, AllRun& run)
{
   if (!options.choice.thumbnails || plan.asked == 0 || static_cast<int>(run.written.size()) != plan.asked ||
       observer.Picture().points.Size() == 0)
      return;
   const fs::path path = fs::path(options.folder) / kThumbnailFile;
   if (WriteThumbnail(observer.Picture(), path, run.thumbnail.emplace())) {
      run.written.insert(kThumbnailFile);
      if (report) report->Thumbnail(*run.thumbnail);
      if (!options.quiet) console::Line("wrote " + path.string());
   } else {
      run.thumbnail.reset();
      run.thumbnailFailed = true;
   }
}

// Why the event's conversion failed, or nothing.
std::string FailureOf(const AllOptions& options, const AllPlan& plan, const AllRun& run)
{
   const int delivered = static_cast<int>(run.delivered.size());
   if (plan.asked == 0)
      return ShownInput(options.input) + " holds none of the trees the documents" +
             (options.choice.only.empty() ? "" : " asked for") + " are made from; nothing written";
   if (delivered < plan.asked)
      return std::to_string(plan.asked - delivered) + " of " + std::to_string(plan.asked) + " documents failed";
   if (run.thumbnailFailed) return "the thumbnail could not be written";
   return "";
}

// One input alone: a converted event's summary, in the record's own form
// (a batch's record holds it there); false after saying why it cannot be written.
bool SaveSummary(const AllOptions& options, const vexil::Event& event, const AllRun& run)
{
   Manifest summary;
   EventRecord record = vexil::ConvertedRecordOf(options.input, vexil::RunInfoJson(event.Contents().RunInfo()),
                                                 run.delivered, run.thumbnail);
   record.only = options.choice.only;
   summary.Set(std::move(record));
   std::string error;
   if (summary.Save(fs::path(options.folder) / kSummaryFile, true, error)) return true;
   console::Error(error);
   return false;
}

// Removes what an earlier run left that this one did not write, and says so.
void RemoveEarlierFiles(const AllOptions& options, const AllRun& run)
{
   // --only leaves the others of the set only where they are this input's.
   const bool others = options.folderOfAnother && !options.choice.only.empty();
   const std::vector<std::string> removed =
      RemoveOtherDocuments(options.folder, run.written, others ? std::vector<std::string>{} : options.choice.only);
   if (removed.empty()) return;
   std::string names;
   for (const std::string& name : removed) names += " " + name;
   console::Note("removed " + console::Counted(removed.size(), "file") +
                 (others ? " of another input, or of an earlier version of this one," : " of an earlier run") +
                 " that this run did not write:" + names);
}

} // namespace

bool FolderHoldsThisInput(const std::string& folderName, const std::string& input)
{
   const fs::path summaryPath = fs::path(folderName) / kSummaryFile;
   struct stat written {};
   Manifest summary;
   std::string error;
   if (lstat(summaryPath.c_str(), &written) != 0 || !S_ISREG(written.st_mode) || !summary.Load(summaryPath, error) ||
       summary.Events().size() != 1)
      return false;
   const std::string& recorded = summary.Events().begin()->second.input;
   if (input.find("://") != std::string::npos) return recorded == ShownInput(input); // its version is not known
   std::error_code ec;
   struct stat now {};
   if ((recorded != input && !fs::equivalent(recorded, input, ec)) || stat(input.c_str(), &now) != 0) return false;
   const auto notAfter = [](const timespec& a, const timespec& b) {
      return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
   };
   // Its modification time alone: a link or a chmod changes the change time, not the file.
   return notAfter(now.st_mtim, written.st_mtim);
}

int ConvertAll(const AllOptions& options, WorkerReportWriter* report)
{
   const std::unique_ptr<vexil::Event> event = Open(options.input);
   if (report) report->RunInfo(event ? event->Contents().RunInfo() : std::vector<std::pair<std::string, int> >{});
   if (!event) return kExitFailure; // an input that does not open leaves the folder alone
   bool madeFolder = false;
   if (!MakeFolder(options.folder, madeFolder)) return kExitFailure;
   const AllPlan plan = PlanAll(options, *event);
   AllRun run;
   // The summary's counts and the thumbnail's points, taken as the documents are written.
   vexil::DumpObserver observer(options.choice.thumbnails);
   WriteDocuments(options, *event, plan, observer, report, run);
   WriteEventThumbnail(options, plan, observer, report, run);
   const std::string failure = FailureOf(options, plan, run);
   const bool summarised = !report && failure.empty();
   if (summarised) run.written.insert(kSummaryFile);
   RemoveEarlierFiles(options, run);
   if (summarised && !SaveSummary(options, *event, run)) return kExitFailure;
   if (!failure.empty()) {
      console::Error(failure);
      std::error_code ec;
      if (madeFolder) fs::remove(options.folder, ec); // a folder of nothing: only when empty
      return kExitFailure;
   }
   if (!options.quiet) console::Line(console::Counted(run.delivered.size(), "document") + " in " + options.folder);
   return kExitSuccess;
}

int ListInput(const std::string& input)
{
   const std::unique_ptr<vexil::Event> event = Open(input);
   if (!event) return kExitFailure;
   std::cout << ShownInput(input) << "\n";
   std::cout << std::left << std::setw(20) << "tree" << std::right << std::setw(10) << "entries"
             << "  documents\n";
   for (const vexil::TreeState& tree : event->Contents().Trees()) {
      const std::string count = tree.kind == vexil::TreeState::Kind::kPresent      ? std::to_string(tree.entries)
                                : tree.kind == vexil::TreeState::Kind::kUnreadable ? "unreadable"
                                                                                   : "missing";
      std::cout << std::left << std::setw(20) << tree.name << std::right << std::setw(10) << count << "  "
                << FedDocuments(tree.name) << "\n";
   }
   std::map<std::string, std::string> problems; // by name
   for (const vexil::TreeState& tree : event->Contents().Trees())
      if (tree.kind == vexil::TreeState::Kind::kUnreadable) problems[tree.name] = tree.problem;
   for (const auto& [tree, problem] : problems) std::cout << tree << " " << problem << "\n";
   std::string all;
   std::string skipped;
   std::string failing;
   for (const Document& document : vexil::kDocuments) {
      if (!document.inAll) continue;
      std::string why;
      const Availability availability = event->Of(document, why);
      std::string& list = availability == Availability::kPresent   ? all
                          : availability == Availability::kMissing ? skipped
                                                                   : failing;
      list += (list.empty() ? "" : " ") + std::string(document.name) + ".json";
   }
   std::cout << "--all writes: " << (all.empty() ? "nothing" : all) << "\n";
   if (!skipped.empty()) std::cout << "--all skips:  " << skipped << "\n";
   if (!failing.empty()) std::cout << "--all fails:  " << failing << "\n";
   return kExitSuccess;
}

} // namespace vexildump
