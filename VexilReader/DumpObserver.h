// What the dumps tell while they write a document, for a caller that wants
// a summary of it without reading the document again: its content counts
// and, when asked, the event's space points, vertices and run numbers as
// they are written (the thumbnail is drawn from them). An observer is
// installed for its life on the thread that makes it, as MessageCollector
// is, and again for a scope by DumpObserver::Scope (Event::Write installs
// the one it is given for each write); without one the dumps do nothing
// more than write.
#ifndef VEXILREADER_DUMPOBSERVER_H
#define VEXILREADER_DUMPOBSERVER_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace vexil {

// The counts of one document, by its kind; values of the other kinds stay 0.
struct DocumentCounts {
   enum class Kind { kNone, kSpacePoints, kFlashes, kVertices, kDeadAreas, kParticles };
   Kind kind = Kind::kNone;
   long long points = 0;
   long long clusters = 0; // distinct values of cluster_id as written
   bool hasCharge = false; // the tree has q (else the document's q are defaults)
   double charge = 0;      // sum of q as written: whole numbers, null left out
   long long flashes = 0;
   double pe = 0;                 // sum of the flashes' total PE
   long long matchedClusters = 0; // distinct cluster ids matched to a written flash
   long long vertices = 0;
   long long deadAreas = 0;
   long long particles = 0; // nodes of the MC tree written
};

// Values of a column handed over a chunk at a time, as they are written.
class ValueTap {
public:
   virtual ~ValueTap() = default;
   virtual void Take(const double* values, int count) = 0;
   virtual void Take(const int* values, int count) = 0;
};

// The space points of one document, as floats.
struct EventPoints {
   std::string flavour; // the document's name: rec_charge_blob, truth, ...
   std::vector<float> x, y, z, q;
   std::vector<int> cluster;
   bool hasCharge = false;
   std::size_t Size() const { return x.size(); }
};

struct EventVertex {
   float x, y, z;
};

// What the event's picture is drawn from.
struct EventPicture {
   EventPoints points; // the accepted flavour with charge and the most points; empty when none
   std::vector<EventVertex> vertices;
   int runNo = 0, subRunNo = 0, eventNo = 0;
   std::string detector; // the display's geometry name
   bool hasRunInfo = false;
};

class DumpObserver {
public:
   // keepPoints: capture space points and vertices for the picture.
   explicit DumpObserver(bool keepPoints = false) : fOuter(Active()), fKeepPoints(keepPoints) { Active() = this; }
   ~DumpObserver() { Active() = fOuter; }
   DumpObserver(const DumpObserver&) = delete;
   DumpObserver& operator=(const DumpObserver&) = delete;

   // Installs an observer on this thread while it lives, wherever it was
   // made (Event::Write's thread); scopes nest.
   class Scope {
   public:
      explicit Scope(DumpObserver& observer) : fOuter(Active()) { Active() = &observer; }
      ~Scope() { Active() = fOuter; }
      Scope(const Scope&) = delete;
      Scope& operator=(const Scope&) = delete;

   private:
      DumpObserver* fOuter;
   };

   // The observer of this thread's scope, or nullptr. Defined in the
   // library, so that an observer installed by a module built with hidden
   // symbols (the Python module) is the one the library's dumps see.
   static DumpObserver*& Active();

   // The counts of the document written last.
   const DocumentCounts& Counts() const { return fCounts; }
   // The document written last was delivered: its points (when they are the
   // most so far) and vertices join the picture. A document that is not
   // accepted leaves the picture as it was.
   void Accept()
   {
      const bool charged = Charged(fPending);
      if (fPending.Size() > 0 && Richer(charged, fPending.Size())) {
         fPicture.points = std::move(fPending);
         fKeptCharged = charged;
      }
      if (!fPendingVertices.empty()) fPicture.vertices = std::move(fPendingVertices);
      fPending = EventPoints();
      fPendingVertices.clear();
   }
   const EventPicture& Picture() const { return fPicture; }

   // Called by the dumps.
   void BeginDocument(DocumentCounts::Kind kind)
   {
      fCounts = DocumentCounts();
      fCounts.kind = kind;
      fPending = EventPoints();
      fPendingVertices.clear();
      fClusterIds.clear();
      fSeenIds.clear();
      fLastClusterId = 0;
      fAnyClusterId = false;
   }
   // entries: the points the document is about to write. Whether its
   // columns are kept for the picture: only a flavour richer than the kept one is.
   bool KeepsPoints(const char* flavour, std::size_t entries, bool hasCharge)
   {
      fCounts.hasCharge = hasCharge;
      if (!fKeepPoints || entries == 0 || (fKeptCharged && !(hasCharge && entries > fPicture.points.Size())))
         return false;
      fPending.flavour = flavour;
      fPending.hasCharge = hasCharge;
      for (std::vector<float>* column : {&fPending.x, &fPending.y, &fPending.z, &fPending.q}) column->reserve(entries);
      fPending.cluster.reserve(entries);
      return true;
   }
   bool KeepsVertices() const { return fKeepPoints; }
   void RunInfo(int runNo, int subRunNo, int eventNo, const char* detector)
   {
      fPicture.runNo = runNo;
      fPicture.subRunNo = subRunNo;
      fPicture.eventNo = eventNo;
      fPicture.detector = detector;
      fPicture.hasRunInfo = true;
   }
   DocumentCounts& MutableCounts() { return fCounts; }
   EventPoints& PendingPoints() { return fPending; }
   std::vector<EventVertex>& PendingVertices() { return fPendingVertices; }

   // A cluster id as written. Only a change of id is looked up (points
   // often come in runs of one cluster); the usual small ids in a bitmap,
   // others in a set.
   void ClusterId(int id)
   {
      if (fAnyClusterId && id == fLastClusterId) return;
      fAnyClusterId = true;
      fLastClusterId = id;
      if (id >= 0 && id < kBitmapIds) {
         const std::size_t word = static_cast<std::size_t>(id) >> 6;
         if (word >= fSeenIds.size()) fSeenIds.resize(word + 1, 0);
         const std::uint64_t bit = std::uint64_t(1) << (id & 63);
         if (!(fSeenIds[word] & bit)) {
            fSeenIds[word] |= bit;
            ++fCounts.clusters;
         }
      } else if (fClusterIds.insert(id).second) {
         ++fCounts.clusters;
      }
   }

private:
   // Whether some point has a charge above 1, the least the display shows.
   static bool Charged(const EventPoints& points)
   {
      if (!points.hasCharge) return false;
      for (const float q : points.q)
         if (q > 1 && std::isfinite(q)) return true;
      return false;
   }
   // A flavour with charge is richer than one without; then, the one with more points.
   bool Richer(bool charged, std::size_t entries) const
   {
      if (fPicture.points.Size() == 0) return true;
      if (charged != fKeptCharged) return charged;
      return entries > fPicture.points.Size();
   }
   bool fKeptCharged = false;
   DumpObserver* fOuter;
   bool fKeepPoints;
   DocumentCounts fCounts;
   EventPoints fPending;
   std::vector<EventVertex> fPendingVertices;
   EventPicture fPicture;
   static constexpr int kBitmapIds = 1 << 20;
   std::vector<std::uint64_t> fSeenIds; // bit i: cluster id i seen
   std::unordered_set<int> fClusterIds; // the others seen
   int fLastClusterId = 0;
   bool fAnyClusterId = false;
};

} // namespace vexil

#endif
