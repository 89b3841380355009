// vexil._vexil: the library's reader for Python. An Event is one open input
// and its one VexilReader; documents come from the reader's own dumps, and
// arrays from the same columns the dumps bind, read into buffers that numpy
// then owns. The summary and the thumbnail come from one pass over the
// documents of --all through a DumpObserver, with vexil-dump's own digests
// and drawing. Reading and drawing run without the GIL.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ChainSchema.h"
#include "ColumnReader.h"
#include "DocumentColumns.h"
#include "Documents.h"
#include "DumpObserver.h"
#include "Event.h"
#include "FileContents.h"
#include "MessageCollector.h"
#include "TFile.h"
#include "TROOT.h"
#include "Thumbnail.h"
#include "VexilReader.h"
#include "output/DocumentEncoding.h"
#include "record/Manifest.h"
#include "record/OutputFolder.h"
#include "record/WorkerReport.h"

namespace py = pybind11;

namespace {

using vexil::Column;
using vexil::ColumnReader;
using vexil::Document;

// The Python class of vexil._errors to raise, with the input and the cause.
struct Failure {
   const char* kind; // "OpenError", "ReadError", "MissingDocumentError"
   std::string file;
   std::string cause;
};

// A write of the event that lost data: what lost it.
struct LostData {
   std::string cause;
};

// One array of Event.arrays: its values, and its shape when it is not one
// row of values per entry.
struct Array {
   std::string name;
   std::variant<std::vector<double>, std::vector<std::int32_t>, std::vector<std::int64_t> > values;
   std::vector<py::ssize_t> shape;
};

template <class T>
py::array ToNumpy(std::vector<T>&& values, std::vector<py::ssize_t> shape)
{
   if (shape.empty()) shape.push_back(static_cast<py::ssize_t>(values.size()));
   // numpy takes the buffer itself: no copy.
   auto* owned = new std::vector<T>(std::move(values));
   py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
   return py::array_t<T>(shape, owned->data(), owner);
}

// Reads columns of one tree into arrays, each column on its own.
class ArrayReader {
public:
   explicit ArrayReader(ColumnReader& tree) : fTree(tree) {}

   template <class Adjust = ColumnReader::AsRead>
   void Numbers(const char* name, Column& column, Adjust adjust = {})
   {
      std::vector<double> values(Entries());
      fTree.ReadColumn(column, [&](int i) { values[i] = adjust(column.Number()); });
      fArrays.push_back({name, std::move(values), {}});
   }
   void Integers(const char* name, Column& column)
   {
      std::vector<std::int32_t> values(Entries());
      fTree.ReadColumn(column, [&](int i) { values[i] = column.Integer(); });
      fArrays.push_back({name, std::move(values), {}});
   }
   // A fixed array per entry: rows of `width` values.
   void Rows(const char* name, Column& column, std::size_t width)
   {
      std::vector<double> values(Entries() * width);
      fTree.ReadColumn(column, [&](int i) {
         std::copy_n(column.Values().begin(), width, values.begin() + static_cast<std::ptrdiff_t>(i * width));
      });
      fArrays.push_back({name, std::move(values), {static_cast<py::ssize_t>(Entries()), static_cast<py::ssize_t>(width)}});
   }
   // A vector per entry: its values end to end, and NAME_offsets, where
   // entry i's values start (entries + 1 of them).
   template <class Element, class Get>
   void Ragged(const char* name, Column& column, Get get)
   {
      std::vector<Element> values;
      std::vector<std::int64_t> offsets(Entries() + 1, 0);
      fTree.ReadColumn(column, [&](int i) {
         const auto& entry = get(column);
         values.insert(values.end(), entry.begin(), entry.end());
         offsets[i + 1] = static_cast<std::int64_t>(values.size());
      });
      fArrays.push_back({name, std::move(values), {}});
      fArrays.push_back({std::string(name) + "_offsets", std::move(offsets), {}});
   }

   std::vector<Array>& Arrays() { return fArrays; }

private:
   std::size_t Entries() { return static_cast<std::size_t>(fTree.Entries()); }

   ColumnReader& fTree;
   std::vector<Array> fArrays;
};

std::vector<Array> ReadSpacePoints(TFile* file, const Document& document)
{
   ColumnReader tree(file, document.trees[0]);
   const vexil::SpacePointColumns columns(tree, &document);
   ArrayReader read(tree);
   read.Numbers("x", columns.x);
   read.Numbers("y", columns.y);
   read.Numbers("z", columns.z);
   read.Numbers("q", columns.q, vexil::DisplayCharge);
   read.Numbers("nq", columns.nq);
   read.Integers("cluster_id", columns.clusterId);
   read.Integers("real_cluster_id", columns.realClusterId);
   return std::move(read.Arrays());
}

std::vector<Array> ReadVertices(TFile* file)
{
   ColumnReader tree(file, vexil::chain::vertex::kTree);
   const vexil::VertexColumns columns(tree);
   ArrayReader read(tree);
   read.Numbers("x", columns.x);
   read.Numbers("y", columns.y);
   read.Numbers("z", columns.z);
   read.Integers("type", columns.type);
   read.Integers("flag_main", columns.flagMain);
   read.Integers("cluster_id", columns.clusterId);
   read.Ragged<std::int32_t>("sub_cluster_ids", columns.subClusterIds, [](const Column& c) -> const auto& { return c.Integers(); });
   return std::move(read.Arrays());
}

std::vector<Array> ReadFlashes(TFile* file)
{
   ColumnReader tree(file, vexil::chain::flash::kTree);
   const vexil::FlashColumns columns(tree);
   ArrayReader read(tree);
   read.Numbers("op_t", columns.time);
   read.Numbers("op_peTotal", columns.totalPe);
   read.Rows("op_pes", columns.pe, vexil::chain::flash::kChannels);
   const auto doubles = [](const Column& c) -> const auto& { return c.Values(); };
   read.Ragged<double>("op_l1_t", columns.l1FiredTime, doubles);
   read.Ragged<double>("op_l1_pe", columns.l1FiredPe, doubles);
   return std::move(read.Arrays());
}

// The documents whose arrays are each one column of one tree.
bool IsColumnDocument(const Document& document)
{
   return vexil::IsSpacePoints(document) || document.write == vexil::detail::WriteVertices ||
          document.write == vexil::detail::WriteFlashes;
}

// Takes every byte and keeps none: the summary wants only the digests.
class DiscardingBuffer : public std::streambuf {
protected:
   int_type overflow(int_type c) override { return traits_type::not_eof(c); }
   std::streamsize xsputn(const char*, std::streamsize size) override { return size; }
};

// Steady-clock nanoseconds of the last read's start and end, taken with the GIL released.
struct ReadSpan {
   std::int64_t start = 0, end = 0;
};

std::int64_t Now()
{
   return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Event {
public:
   explicit Event(std::string input) : fInput(std::move(input))
   {
      Failure failure{};
      {
         py::gil_scoped_release released;
         failure = Open();
      }
      if (failure.kind) Raise(failure);
   }

   const std::string& Input() const { return fInput; }

   // The present trees and their entries, in the catalogue's order.
   py::dict Trees() const
   {
      py::dict trees;
      for (const vexil::TreeState& tree : fContents->Trees())
         if (tree.kind == vexil::TreeState::Kind::kPresent) trees[py::str(tree.name)] = tree.entries;
      return trees;
   }

   std::vector<std::string> Documents() const
   {
      std::vector<std::string> names;
      for (const Document* document : fEvent->Documents()) names.emplace_back(document->name);
      return names;
   }

   py::dict RunInfo() const
   {
      py::dict info;
      for (const auto& [branch, value] : fContents->RunInfo()) info[py::str(branch)] = value;
      return info;
   }

   py::str DocumentText(const std::string& name)
   {
      const Document& document = Available(name, [](const Document&) { return true; }, "document");
      std::string text;
      Failure failure = Reading([&] {
         std::stringbuf buffer;
         WriteInto(document, buffer);
         text = std::move(buffer).str();
      });
      if (failure.kind) Raise(failure);
      return py::str(text);
   }

   // The summary of the documents --all writes, made once and kept.
   py::object Summary()
   {
      Observe();
      return py::module_::import("json").attr("loads")(fSummary);
   }

   // The PNG vexil-dump --thumbnails draws, as a vexil.Thumbnail; None for
   // an event without space points, which has no picture.
   py::object Thumbnail()
   {
      Observe();
      if (fPicture.points.Size() == 0) return py::none();
      std::string png;
      std::string error;
      bool drawn = false;
      {
         // The picture no longer changes: draws of one Event may run at once.
         py::gil_scoped_release released;
         const std::int64_t start = Now();
         std::stringbuf buffer;
         drawn = vexil::DrawThumbnail(fPicture, buffer, error);
         png = std::move(buffer).str();
         fLastDraw = {start, Now()};
      }
      if (!drawn) Raise({"Error", fInput, "the thumbnail cannot be drawn: " + error});
      return py::module_::import("vexil._thumbnail").attr("Thumbnail")(py::bytes(png));
   }

   py::dict Arrays(const std::string& name)
   {
      const Document& document = Available(name, IsColumnDocument, "flavour of arrays");
      std::vector<Array> arrays;
      TFile* file = fEvent->Reader().rootFile;
      Failure failure = Reading([&] {
         if (vexil::IsSpacePoints(document))
            arrays = ReadSpacePoints(file, document);
         else if (document.write == vexil::detail::WriteVertices)
            arrays = ReadVertices(file);
         else
            arrays = ReadFlashes(file);
      });
      if (failure.kind) Raise(failure);
      py::dict result;
      for (Array& array : arrays)
         result[py::str(array.name)] =
            std::visit([&](auto& values) { return ToNumpy(std::move(values), array.shape); }, array.values);
      return result;
   }

   std::pair<std::int64_t, std::int64_t> LastReadSpan() const { return {fLastRead.start, fLastRead.end}; }
   std::pair<std::int64_t, std::int64_t> LastDrawSpan() const { return {fLastDraw.start, fLastDraw.end}; }

private:
   // Writes the document into buffer through the event, under observer
   // when given, and gives its counts; a write that stopped or lost data throws.
   vexil::DocumentCounts WriteInto(const Document& document, std::streambuf& buffer,
                                   vexil::DumpObserver* observer = nullptr)
   {
      const vexil::WriteOutcome outcome = fEvent->Write(document, buffer, observer);
      if (!outcome.stopped.empty()) throw std::runtime_error(outcome.stopped);
      if (outcome.lostData) throw LostData{vexil::LostDataCause(outcome.messages)};
      return outcome.counts;
   }

   // Makes each document of --all the input has, as vexil-dump --all
   // --thumbnails does, and keeps what the observer saw: per document its
   // file name, size, digests and counts (the record's form, uncompressed),
   // and the picture. A document that cannot be made fails the whole pass,
   // which a later call tries again.
   void Observe()
   {
      if (fObserved.load(std::memory_order_acquire)) return;
      std::string summary;
      vexil::EventPicture picture;
      Failure failure = Reading([&] {
         if (fObserved.load(std::memory_order_relaxed)) return; // another thread's call made it meanwhile
         vexil::DumpObserver observer(true);
         std::vector<vexildump::ReportedDocument> documents;
         for (const Document& document : vexil::kDocuments) {
            std::string why;
            if (!document.inAll) continue;
            const vexil::Availability availability = fContents->Of(document, why);
            if (availability == vexil::Availability::kMissing) continue;
            if (availability == vexil::Availability::kUnreadable)
               throw std::runtime_error(std::string(document.name) + ": " + why);
            DiscardingBuffer discarded;
            vexildump::Sha256Buffer hashed(discarded);
            vexildump::EncodingBuffer plain(hashed, vexildump::EncodingChoice{});
            const vexil::DocumentCounts counts = WriteInto(document, plain, &observer);
            std::string error;
            if (!plain.Finish(error)) throw std::runtime_error(std::string(document.name) + ": " + error);
            observer.Accept();
            const vexildump::PlainDigest& digest = plain.Digest();
            documents.push_back({std::string(document.name) + ".json", digest.bytes,
                                 vexildump::EncodingName(vexildump::Encoding::kIdentity), digest.bytes, digest.Hex(),
                                 hashed.Hex(), vexildump::CountsJson(counts)});
         }
         // The command's record of the event, less what only a written folder has: its name and status.
         nlohmann::ordered_json record = vexildump::RecordJson(
            vexildump::ConvertedRecordOf(fInput, fContents->RunInfo(), documents, std::nullopt, {}));
         record.erase("name");
         record.erase("status");
         summary = record.dump();
         picture = observer.Picture();
      });
      if (failure.kind) Raise(failure);
      // Kept only from a pass that lost nothing.
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> one(fReading);
      if (fObserved.load(std::memory_order_relaxed)) return;
      fSummary = std::move(summary);
      fPicture = std::move(picture);
      fObserved.store(true, std::memory_order_release);
   }

   Failure Open()
   {
      vexil::OpenError error;
      fEvent = vexil::Event::Open(fInput, error);
      if (!fEvent) return {"OpenError", fInput, error.cause};
      fContents = &fEvent->Contents();
      return {};
   }

   // The catalogue's row of name, when the file has what it is made from.
   template <class Accepts>
   const Document& Available(const std::string& name, Accepts accepts, const char* what) const
   {
      const Document* document = vexil::FindDocument(name);
      if (!document || !accepts(*document)) throw py::value_error("no " + std::string(what) + " " + name);
      std::string why;
      switch (fContents->Of(*document, why)) {
      case vexil::Availability::kMissing: {
         std::string trees = document->trees[0];
         if (document->trees[1]) trees += std::string(" or ") + document->trees[1];
         Raise({"MissingDocumentError", fInput, "has no " + trees + ", so there is no " + name + " document"});
      }
      case vexil::Availability::kUnreadable: Raise({"ReadError", fInput, why});
      case vexil::Availability::kPresent: break;
      }
      return *document;
   }

   // Runs read on the reader without the GIL, one call of this Event at a
   // time; a read that lost data fails.
   template <class Read>
   Failure Reading(Read read)
   {
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> one(fReading);
      fLastRead.start = Now();
      vexil::MessageCollector reading;
      std::string stopped;
      std::string lost;
      try {
         read();
      } catch (const LostData& written) {
         lost = written.cause;
      } catch (const std::exception& e) {
         stopped = e.what();
      }
      fLastRead.end = Now();
      if (!stopped.empty()) return {"ReadError", fInput, "the reading stopped: " + stopped};
      if (!lost.empty()) return {"ReadError", fInput, lost};
      if (reading.LostData()) return {"ReadError", fInput, vexil::LostDataCause(reading.Messages())};
      return {};
   }

   [[noreturn]] static void Raise(const Failure& failure)
   {
      py::object type = py::module_::import("vexil._errors").attr(failure.kind);
      PyErr_SetObject(type.ptr(), type(failure.file, failure.cause).ptr());
      throw py::error_already_set();
   }

   std::string fInput;
   std::unique_ptr<vexil::Event> fEvent;
   const vexil::FileContents* fContents = nullptr; // the event's
   std::mutex fReading;
   ReadSpan fLastRead;
   // Made once by Observe, under fReading, and unchanged once fObserved is set.
   std::string fSummary; // JSON
   vexil::EventPicture fPicture;
   std::atomic<bool> fObserved{false};
   ReadSpan fLastDraw;
};

} // namespace

PYBIND11_MODULE(_vexil, module)
{
   module.doc() = "The reader of vexil: one input, its documents and its columns as numpy arrays.";
   // ROOT's messages go to the collector's handler for the module's life, so
   // that collecting scopes in several threads never restore one another's
   // handler; outside a scope it prints as ROOT does.
   static const vexil::MessageCollector* const keepsTheHandler = new vexil::MessageCollector();
   (void)keepsTheHandler;
   vexil::MessageCollector::Active() = nullptr;

   // ROOT's implicit multi-threading, as ROOT's Python names it.
   module.def("EnableImplicitMT", &ROOT::EnableImplicitMT, py::arg("numthreads") = 0,
              "Events read with their baskets decompressed ahead on this many threads (0: the cores).");
   module.def("DisableImplicitMT", &ROOT::DisableImplicitMT, "Stops the threads of EnableImplicitMT.");
   module.def("IsImplicitMTEnabled", [] { return static_cast<bool>(ROOT::IsImplicitMTEnabled()); });
   module.def("GetThreadPoolSize", [] { return ROOT::GetThreadPoolSize(); });

   py::class_<Event>(module, "Event", R"(One input (a path, or a root://, xroot://, http:// or https:// URL),
opened once, through one reader that makes all its documents and arrays.

Raises OpenError when it does not open as a ROOT file. Reading releases
the GIL: Events in several threads read at once; one Event's calls from
several threads take turns.)")
      .def(py::init<std::string>(), py::arg("path_or_url"))
      .def_property_readonly("input", &Event::Input, "The path or URL the Event was opened from.")
      .def("trees", &Event::Trees, "The known trees the input holds, by name, with their entries.")
      .def("documents", &Event::Documents,
           "The names of the documents the input can give (aliases included), in the catalogue's order.")
      .def("document", &Event::DocumentText, py::arg("name"), R"(The document NAME as the library writes it,
byte for byte (what vexil-dump -d NAME writes).

Raises ValueError for a name that is no document, MissingDocumentError when
the input lacks its trees, ReadError when reading lost data.)")
      .def("arrays", &Event::Arrays, py::arg("flavour"), R"(The columns of a document as numpy arrays, by the
document's field names, read column by column from the file without JSON:
the values the document is written from, before they are rounded.

flavour: a space-point document (truth, rec_simple, rec_charge_blob,
rec_charge_cell, cluster, or an alias): x, y, z, q (a negative charge as 1),
nq, cluster_id, real_cluster_id; "vtx": x, y, z, type, flag_main, cluster_id,
sub_cluster_ids; "op": op_t, op_peTotal, op_pes (flashes x 32 channels),
op_l1_t, op_l1_pe. A list per entry is given end to end, with NAME_offsets:
entry i's values are NAME[NAME_offsets[i]:NAME_offsets[i + 1]].

Raises as document does.)")
      .def_property_readonly("run_info", &Event::RunInfo,
                             "Entry 0 of Trun: runNo, subRunNo, eventNo, detector, those the file has.")
      .def_property_readonly("summary", &Event::Summary, R"(The event's summary, the form of its record in
vexil-dump's summary.json: input (a URL without its user, password and
query, as the command records it), the run numbers (runNo, subRunNo,
eventNo, detector; None for one the file lacks), and "documents": per document that --all
makes (uncompressed) its file, bytes, encoding, plain_bytes, plain_xxh3,
sha256 and counts (space points, clusters, charge; flashes, pe,
matched_clusters; vertices; dead_areas; particles).

Made on first use by one pass over those documents, which also keeps the
thumbnail's points; later uses and thumbnail() read nothing again. Raises
ReadError when a document cannot be made.)")
      .def("thumbnail", &Event::Thumbnail, R"(The event's thumbnail, as vexil.Thumbnail (a notebook shows it):
the PNG vexil-dump --all --thumbnails writes as thumbnail.png, byte for
byte, drawn from the points summary observed. None for an event without
space points. Raises as summary does.)")
      .def_property_readonly("_last_read_span", &Event::LastReadSpan,
                             "Steady-clock nanoseconds of the last read's start and end, taken without the GIL.")
      .def_property_readonly("_last_draw_span", &Event::LastDrawSpan,
                             "Steady-clock nanoseconds of the last thumbnail's drawing, taken without the GIL.")
      .def("__repr__", [](const Event& event) {
         return "<vexil.Event " + py::repr(py::str(event.Input())).cast<std::string>() + ": " +
                std::to_string(py::len(event.Trees())) + " trees, " + std::to_string(event.Documents().size()) +
                " documents>";
      });
}
