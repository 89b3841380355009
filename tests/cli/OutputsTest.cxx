// Where vexil-dump's documents go and when it says they failed: every kind
// of output node, lost data in the reading, --all's folder, and signals.
// Every node is made by the test in its own folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChainWriter.h"
#include "CliTest.h"
#include "SmallEvent.h"
#include "TFile.h"
#include "TTree.h"

namespace {

using namespace clitest;

// The expected bytes of the truth document of kChainFile; the tests below compare whole files with
// it.
const std::string kTruthDocument = kChainDocuments + "spacepoints-truth.json";

// With follow set to false a link is examined itself, not its target, which the checks on a node's
// own type use. A failed call is recorded as a test failure and returns a zeroed struct, so the
// caller goes on and may report further mismatches.
struct stat StatOf(const fs::path& path, bool follow = true)
{
   struct stat status {};
   const int result = follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
   EXPECT_EQ(result, 0) << path << ": " << std::strerror(errno);
   return status;
}

// The mask drops the file type and keeps the permissions with the setuid, setgid and sticky bits:
// 0100640 becomes 0640.
mode_t PermissionsOf(const fs::path& path) { return StatOf(path).st_mode & 07777; }

// The user that runs vexil-dump as a caller without root's rights, when the
// tests run as root; empty when they do not (vexil-dump then runs as the
// tests' own user, who has no such rights anyway).
std::vector<std::string> AsUnprivilegedUser()
{
   // The words are a prefix for the command. Supplementary groups are cleared because they could
   // still grant access after the user and group change, and "--" ends setpriv's own options, so
   // the command's options are not read as its own.
   if (geteuid() != 0) return {};
   return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// Space points of T_rec (and Trun), written through the ROOT API: `points`
// entries of x, y, z, q, with x stored as Float_t or y left out if asked.
struct SpacePointFile {
   // As the first member it can be set alone: SpacePointFile{5000} gives 5000 points and leaves
   // both switches off.
   long points = 3;
   bool xAsFloat = false;
   bool withoutY = false;

   void Write(const fs::path& path) const
   {
      // Opening the file makes it ROOT's current directory, so the trees created afterwards belong
      // to it. That is why the tree is made with new and not deleted here: closing the file does
      // it.
      TFile file(path.c_str(), "RECREATE");
      chainwriter::WriteRunTree({12345, 6, 7, 0});
      TTree* tree = new TTree("T_rec", "T_rec");
      // The branches keep the addresses of these variables, and each Fill reads the values through
      // them, so they must outlive the last Fill.
      double x = 0, y = 0, z = 0, q = 0;
      float xFloat = 0;
      // Both forms name the branch x; only the stored type differs, which is what the
      // BranchOfAnotherType case needs.
      if (xAsFloat)
         tree->Branch("x", &xFloat, "x/F");
      else
         tree->Branch("x", &x, "x/D");
      if (!withoutY) tree->Branch("y", &y, "y/D");
      tree->Branch("z", &z, "z/D");
      tree->Branch("q", &q, "q/D");
      for (long i = 0; i < points; ++i) {
         // The values repeat within fixed ranges however many points are asked for: x runs from 0
         // to 255.9 in steps of 0.1, y from -116 to 116, z from 0 to 1036 and q from 1000 to
         // 50999. The default three points have x at 0.0, 0.1 and 0.2, which the absent branch
         // test looks for.
         x = 0.1 * static_cast<double>(i % 2560);
         xFloat = static_cast<float>(x);
         y = -116.0 + static_cast<double>(i % 233);
         z = static_cast<double>(i % 1037);
         q = 1000.0 + static_cast<double>(i % 50000);
         tree->Fill();
      }
      // Write stores the trees before Close deletes them, so the tree pointer must not be used
      // after this.
      file.Write();
      file.Close();
   }
};

// A file large enough that writing its rec_simple document takes a while
// (over 100 MB of text), made once a process and removed at its end.
const fs::path& LargeInput()
{
   // The constructor makes the file and the destructor removes it, so a static object of this type
   // ties the file to the life of the process.
   struct MadeOnce {
      fs::path path;
      // The process id in the folder's name keeps test processes that run side by side from
      // sharing or deleting each other's file.
      MadeOnce() : path(fs::temp_directory_path() / ("vexil-dump-test-" + std::to_string(getpid())) / "large.root")
      {
         fs::create_directories(path.parent_path());
         SpacePointFile{4000000}.Write(path);
      }
      ~MadeOnce()
      {
         // The error code forms do not throw, which matters in a destructor that runs at exit. The
         // second remove deletes only an empty folder, so other files in it survive.
         std::error_code ec;
         fs::remove(path, ec);
         fs::remove(path.parent_path(), ec); // when no failed test's folder is kept there
      }
   };
   // A local static is constructed at the first call, so a process that runs no test needing the
   // large file does not spend time writing it.
   static const MadeOnce file;
   return file.path;
}

// Names of vexil-dump's temporary files anywhere under folder.
std::vector<std::string> TemporaryFilesUnder(const fs::path& folder)
{
   // The marker may stand anywhere in the name. The paths are returned instead of a count, so a
   // failed comparison with an empty list prints which files were left behind.
   std::vector<std::string> found;
   for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path().filename().string().find(".partial-") != std::string::npos)
         found.push_back(entry.path().string());
   return found;
}

// ---------------------------------------------------------------------------
// Outputs: what each kind of node becomes when a document is written to it.

struct OutputCase {
   // The label becomes part of the test's name, so it must be unique in its list and made of
   // letters, digits and underscores.
   const char* label;
   // Makes the node in the folder and returns the name to pass to -o.
   std::function<fs::path(const fs::path& folder)> make;
   // Checks the folder afterwards; the document is the truth document.
   std::function<void(const fs::path& folder, const std::string& document)> check;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

fs::path WriteOld(const fs::path& path, mode_t mode)
{
   // The text goes in before the mode is set, since a mode such as 0444 would stop an ordinary
   // user from opening the file for writing. Setting the mode explicitly also makes it independent
   // of the umask. The Interrupted test compares with this exact text, so the two must change
   // together.
   std::ofstream(path) << "an older document, longer than nothing\n";
   fs::permissions(path, static_cast<fs::perms>(mode));
   return path;
}

class Outputs : public CliTest, public testing::WithParamInterface<OutputCase> {};

// The steps are the same for each kind of node: make it, write the truth document to it, then let
// the case check what became of it. Standard output must stay empty, and no temporary file may
// remain anywhere below the folder.
TEST_P(Outputs, TakeTheDocumentAndStayWhatTheyWere)
{
   const std::string document = ReadFile(kTruthDocument);
   // Without this, an empty reference would agree with an empty output and the comparison would
   // prove nothing.
   ASSERT_FALSE(document.empty());
   const fs::path target = GetParam().make(fDir);
   Outcome run = Dump({"-d", "truth", kChainFile, "-o", target.string()});
   EXPECT_EQ(run.status, 0) << run.err;
   EXPECT_EQ(run.out, "");
   GetParam().check(fDir, document);
   EXPECT_EQ(TemporaryFilesUnder(fDir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
   Nodes, Outputs,
   testing::Values(
      OutputCase{"NewName", [](const fs::path& d) { return d / "new.json"; },
                 [](const fs::path& d, const std::string& doc) {
                    EXPECT_EQ(ReadFile(d / "new.json"), doc);
                    // The umask can be read only by setting it, so it is set to 0 and put back at
                    // once.
                    const mode_t mask = umask(0);
                    umask(mask);
                    // With a umask of 022 this is 0644, the mode any newly created file gets, and
                    // not the narrower mode a private temporary file might leave behind.
                    EXPECT_EQ(PermissionsOf(d / "new.json"), 0666u & ~mask);
                 }},
      OutputCase{"PrivateFileKeepsMode0600", [](const fs::path& d) { return WriteOld(d / "private.json", 0600); },
                 [](const fs::path& d, const std::string& doc) {
                    EXPECT_EQ(ReadFile(d / "private.json"), doc);
                    // Mode 0600 must survive the rewrite; the usual mode of a new file would let
                    // others read a document that was private.
                    EXPECT_EQ(PermissionsOf(d / "private.json"), 0600u);
                 }},
      OutputCase{"SymlinkIsFollowed",
                 [](const fs::path& d) {
                    fs::create_directory(d / "real");
                    WriteOld(d / "real" / "target.json", 0640);
                    // The link's text is relative, so it is resolved from the folder of the link
                    // and not from the directory in which the command runs.
                    fs::create_symlink("real/target.json", d / "link.json");
                    return d / "link.json";
                 },
                 [](const fs::path& d, const std::string& doc) {
                    EXPECT_TRUE(fs::is_symlink(d / "link.json"));
                    // The link must keep its very text: replacing it by a file, or by a link to an
                    // absolute path, would fail here.
                    EXPECT_EQ(fs::read_symlink(d / "link.json"), "real/target.json");
                    EXPECT_EQ(ReadFile(d / "real" / "target.json"), doc);
                    EXPECT_EQ(PermissionsOf(d / "real" / "target.json"), 0640u);
                    // The target's folder is listed as well, since a temporary file could have
                    // been placed beside the target instead of beside the link.
                    EXPECT_EQ(FilesIn(d / "real"), std::set<std::string>{"target.json"});
                 }},
      OutputCase{"DanglingSymlinkMakesItsTarget",
                 [](const fs::path& d) {
                    // The link's target does not exist yet, so the document has to be created
                    // under the name the link points to, with the link left in place.
                    fs::create_symlink("made.json", d / "link.json");
                    return d / "link.json";
                 },
                 [](const fs::path& d, const std::string& doc) {
                    EXPECT_TRUE(fs::is_symlink(d / "link.json"));
                    EXPECT_EQ(ReadFile(d / "made.json"), doc);
                 }},
      OutputCase{"HardLinkedFileStaysOneFile",
                 [](const fs::path& d) {
                    WriteOld(d / "one.json", 0644);
                    fs::create_hard_link(d / "one.json", d / "twin.json");
                    return d / "one.json";
                 },
                 [](const fs::path& d, const std::string& doc) {
                    EXPECT_EQ(ReadFile(d / "one.json"), doc);
                    // Renaming a new file over one.json would leave twin.json with the old text.
                    // Equal inode numbers and a link count of 2 show that both names still lead to
                    // one file.
                    EXPECT_EQ(ReadFile(d / "twin.json"), doc);
                    EXPECT_EQ(StatOf(d / "one.json").st_ino, StatOf(d / "twin.json").st_ino);
                    EXPECT_EQ(StatOf(d / "one.json").st_nlink, 2u);
                 }},
      // 255 bytes is the longest name most file systems allow: the
      // temporary name beside it must not be longer.
      OutputCase{"LongestLegalName", [](const fs::path& d) { return d / (std::string(250, 'n') + ".json"); },
                 [](const fs::path& d, const std::string& doc) {
                    // 250 letters and the 5 bytes of ".json" make 255, so a temporary name built
                    // by adding to this one would be refused by the file system.
                    EXPECT_EQ(ReadFile(d / (std::string(250, 'n') + ".json")), doc);
                 }},
      OutputCase{"LongUtf8Name", [](const fs::path& d) { return d / (std::string(250, 'a') + "\xc3\xa9.js"); },
                 [](const fs::path& d, const std::string& doc) {
                    // 250 letters, one character of two bytes and the 3 bytes of ".js" again make
                    // 255. A name shortened by counting bytes could cut that character in half.
                    EXPECT_EQ(ReadFile(d / (std::string(250, 'a') + "\xc3\xa9.js")), doc);
                 }},
      // The file's owner is kept as well as its mode when the caller may write it.
      OutputCase{"WritableFileOfAnotherOwnerKeepsOwnerAndMode",
                 [](const fs::path& d) {
                    const fs::path path = WriteOld(d / "theirs.json", 0664);
                    // Only root can give a file away. For any other user the file stays the user's
                    // own, and the case still checks its text and mode.
                    if (geteuid() == 0) {
                       EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
                    }
                    return path;
                 },
                 [](const fs::path& d, const std::string& doc) {
                    const fs::path path = d / "theirs.json";
                    EXPECT_EQ(ReadFile(path), doc);
                    EXPECT_EQ(PermissionsOf(path), 0664u);
                    // The expected owner follows the branch taken when the file was made: 65534
                    // under root, otherwise the user running the tests.
                    EXPECT_EQ(StatOf(path).st_uid, geteuid() == 0 ? 65534u : geteuid());
                 }}),
   [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.label); });

class OutputNodes : public CliTest {};

TEST_F(OutputNodes, FifoReaderGetsTheDocumentAndTheFifoStays)
{
   const fs::path fifo = Path("pipe");
   ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
   std::string received;
   // Opening a FIFO blocks until its other end is opened too, so the reader needs a thread of its
   // own while the command runs.
   std::thread reader([&] { received = ReadFile(fifo); });
   Outcome run = Dump({"-d", "truth", kChainFile, "-o", fifo.string()});
   // A run that never opened the FIFO would leave the reader waiting for a writer.
   const int releasing = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
   // Without blocking, this open succeeds only while a reader holds the FIFO. If the reader is
   // still waiting, opening and closing the write end gives it an end of file; if it has finished,
   // the open fails and there is nothing to close.
   if (releasing >= 0) close(releasing);
   // The received text belongs to the reader until the thread is joined, so it is compared only
   // after this.
   reader.join();
   EXPECT_EQ(run.status, 0) << run.err;
   EXPECT_EQ(received, ReadFile(kTruthDocument));
   EXPECT_TRUE(S_ISFIFO(StatOf(fifo, false).st_mode));
   EXPECT_EQ(FilesIn(fDir), std::set<std::string>{"pipe"});
}

TEST_F(OutputNodes, FullDeviceFailsWithItsReasonAndStaysADevice)
{
   if (geteuid() != 0) GTEST_SKIP() << "making a device node (mknod) needs root";
   const fs::path full = Path("full");
   // The kernel's full device (1, 7), made here rather than using /dev/full.
   ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
   Outcome run = Dump({"-d", "truth", kChainFile, "-o", full.string()});
   EXPECT_EQ(run.status, 1);
   // Writes to this device fail with ENOSPC, and the message must give the system's text for that
   // together with the path it was writing to.
   EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
   EXPECT_NE(run.err.find(full.string()), std::string::npos) << run.err;
   const struct stat status = StatOf(full, false);
   EXPECT_TRUE(S_ISCHR(status.st_mode));
   // The type and the device number are both checked: a regular file renamed over the node, or a
   // different node in its place, would be caught.
   EXPECT_EQ(status.st_rdev, makedev(1, 7));
   EXPECT_EQ(FilesIn(fDir), std::set<std::string>{"full"});
}

TEST_F(OutputNodes, DevStdoutIsStandardOutputItself)
{
   // As a caller without rights to create files in /dev.
   Launch launch;
   launch.args = {"-d", "truth", kChainFile, "-o", "/dev/stdout"};
   // The prefix is empty when the tests do not run as root, and the command then runs as the
   // tests' own user.
   launch.asUser = AsUnprivilegedUser();
   Outcome run = Run(launch);
   EXPECT_EQ(run.status, 0) << run.err;
   EXPECT_EQ(run.out, ReadFile(kTruthDocument));
}

TEST_F(OutputNodes, AFileTheCallerCannotWriteIsRefusedAndLeftAsItIs)
{
   // The folder is the caller's, so a rename would go through: the file's own mode must stop it.
   const fs::path folder = Path("callers");
   fs::create_directory(folder);
   if (geteuid() == 0) {
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
   }
   // The other user must be able to pass through the test's folder to reach the one inside;
   // otherwise the refusal could come from the path and not from the file's mode.
   fs::permissions(fDir, fs::perms::all);
   // The file belongs to the user running the tests. Under root the command thus meets another
   // user's file that it may only read; otherwise it meets its own file, with writing switched
   // off.
   const fs::path readOnly = WriteOld(folder / "read-only.json", 0444);
   const std::string old = ReadFile(readOnly);
   const struct stat before = StatOf(readOnly);
   Launch launch;
   launch.args = {"-d", "truth", kChainFile, "-o", readOnly.string()};
   launch.asUser = AsUnprivilegedUser();
   Outcome run = Run(launch);
   EXPECT_EQ(run.status, 1);
   EXPECT_NE(run.err.find("cannot write " + readOnly.string() + ": Permission denied"), std::string::npos) << run.err;
   EXPECT_EQ(ReadFile(readOnly), old);
   // The same inode and owner show that the file was not replaced by a copy with equal text, which
   // the comparison of contents alone would miss.
   EXPECT_EQ(StatOf(readOnly).st_ino, before.st_ino);
   EXPECT_EQ(StatOf(readOnly).st_uid, before.st_uid);
   EXPECT_EQ(FilesIn(folder), std::set<std::string>{"read-only.json"});
}

// Another user's file that the caller may write, in the caller's folder: a
// rename would make the file the caller's, so it is written in place.
TEST_F(OutputNodes, AnotherUsersWritableFileIsWrittenInPlaceAndKeepsItsOwner)
{
   if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
   const fs::path folder = Path("callers");
   fs::create_directory(folder);
   ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
   const fs::path shared = WriteOld(folder / "shared.json", 0666);
   // The inode is noted before the run, to tell writing into the file from putting a new one under
   // its name.
   const struct stat before = StatOf(shared);
   Launch launch;
   launch.args = {"-d", "truth", kChainFile, "-o", shared.string()};
   launch.asUser = AsUnprivilegedUser();
   Outcome run = Run(launch);
   EXPECT_EQ(run.status, 0) << run.err;
   EXPECT_EQ(ReadFile(shared), ReadFile(kTruthDocument));
   EXPECT_EQ(StatOf(shared).st_ino, before.st_ino);
   // The tests run as root here, so the file was root's from the start, and it must remain so
   // although user 65534 wrote it.
   EXPECT_EQ(StatOf(shared).st_uid, 0u);
   EXPECT_EQ(PermissionsOf(shared), 0666u);
   EXPECT_EQ(FilesIn(folder), std::set<std::string>{"shared.json"});
}

TEST_F(OutputNodes, RootWritesAReadOnlyFileAsTheKernelLetsItKeepingModeAndOwner)
{
   if (geteuid() != 0) GTEST_SKIP() << "what root may write needs root";
   const fs::path readOnly = WriteOld(Path("read-only.json"), 0444);
   // The file belongs to someone else and is read-only, so the run has two things to preserve: a
   // file newly made by root would have root as its owner.
   ASSERT_EQ(chown(readOnly.c_str(), 65534, 65534), 0);
   Outcome run = Dump({"-d", "truth", kChainFile, "-o", readOnly.string()});
   EXPECT_EQ(run.status, 0) << run.err;
   EXPECT_EQ(ReadFile(readOnly), ReadFile(kTruthDocument));
   EXPECT_EQ(PermissionsOf(readOnly), 0444u);
   EXPECT_EQ(StatOf(readOnly).st_uid, 65534u);
}

TEST_F(OutputNodes, UnreadableInputGivesTheSystemsReason)
{
   const fs::path input = Path("private.root");
   fs::copy_file(kChainFile, input);
   // The permissions go only after the copy is complete. Root could read the file even so, which
   // is why the command runs as another user.
   fs::permissions(input, fs::perms::none);
   // With the folder open to everyone, the input can be reached and an output could be created, so
   // only the input's own mode is left to cause the failure.
   fs::permissions(fDir, fs::perms::all);
   Launch launch;
   launch.args = {"-d", "truth", input.string(), "-o", Path("out.json").string()};
   launch.asUser = AsUnprivilegedUser();
   // Some users without uid 0 can still read such a file, for example through a capability. The
   // expected refusal cannot happen for them, so the test is skipped.
   if (launch.asUser.empty() && access(input.c_str(), R_OK) == 0)
      GTEST_SKIP() << "this user reads even a mode 0000 file";
   Outcome run = Run(launch);
   EXPECT_EQ(run.status, 1);
   EXPECT_NE(run.err.find("cannot open " + input.string() + ": Permission denied"), std::string::npos) << run.err;
   EXPECT_FALSE(fs::exists(Path("out.json")));
}

// ---------------------------------------------------------------------------
// Lost data: a document whose reading lost data is not delivered.

// Replaces every `from` in a file by `to`, of the same length.
void Patch(const fs::path& path, const std::string& from, const std::string& to)
{
   // The two texts must be equally long because a ROOT file refers to its records by position: one
   // byte more or less would shift everything behind it. The failed ASSERT for a text that is not
   // found returns before the file is written.
   std::string bytes = ReadFile(path);
   size_t count = 0;
   for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++count)
      bytes.replace(at, to.size(), to);
   ASSERT_GT(count, 0u) << "no " << from << " in " << path;
   std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// Overwrites `length` bytes with 0xff, `skip` bytes after the first `after`.
void Damage(const fs::path& path, const std::string& after, size_t skip, size_t length)
{
   // Only the first match is used, so the text searched for must be specific enough to find the
   // intended record first.
   std::string bytes = ReadFile(path);
   const size_t at = bytes.find(after);
   ASSERT_NE(at, std::string::npos) << "no " << after << " in " << path;
   // The damaged range must lie inside the file; otherwise the replacement would make the file
   // longer instead of only spoiling bytes.
   ASSERT_LE(at + after.size() + skip + length, bytes.size());
   bytes.replace(at + after.size() + skip, length, std::string(length, '\xff'));
   std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A key header's class, name and title, as the file spells them.
std::string KeyNames(const std::string& className, const std::string& name, const std::string& title)
{
   // Each word is preceded by one byte with its length: TBasket, q and T_rec give 8 + 2 + 6 = 16
   // bytes. The length bytes keep q from matching the start of a longer name. The words must be
   // short, as the length has to fit in that byte.
   std::string names;
   for (const std::string& word : {className, name, title}) names += static_cast<char>(word.size()) + word;
   return names;
}

fs::path FlashFile(const fs::path& path)
{
   TFile file(path.c_str(), "RECREATE");
   TTree* flash = new TTree("T_flash", "T_flash");
   // The 32 values of PE stay zero; only time and total_PE change from one entry to the next.
   double pe[32] = {}, time = 0, total = 0;
   flash->Branch("PE", pe, "PE[32]/D");
   flash->Branch("time", &time, "time/D");
   flash->Branch("total_PE", &total, "total_PE/D");
   for (int i = 0; i < 50; ++i) {
      time = i;
      total = 10.0 * i;
      flash->Fill();
   }
   // The file must be complete and closed before its path is returned, since the caller goes on to
   // overwrite bytes in it.
   file.Write();
   file.Close();
   return path;
}

// Writes one entry holding the given number of tracks. The arrays are sized from that number, so
// 30001 tracks take 120004 floats for each branch with four values a track.
fs::path TruthFile(const fs::path& path, int tracks)
{
   TFile file(path.c_str(), "RECREATE");
   TTree* tree = new TTree("TMC", "TMC");
   int ntrack = tracks;
   // The ids count from 1, while the zeros serve the pdg, process and mother branches alike;
   // filling only reads them, so sharing is harmless.
   std::vector<int> ids(static_cast<size_t>(tracks)), zeros(static_cast<size_t>(tracks));
   for (int i = 0; i < tracks; ++i) ids[static_cast<size_t>(i)] = i + 1;
   std::vector<float> fours(static_cast<size_t>(tracks) * 4);
   std::vector<std::vector<int> > daughters(static_cast<size_t>(tracks));
   // ROOT takes a vector branch through the address of a pointer to it, so this pointer has to
   // stay alive until Fill.
   std::vector<std::vector<int> >* daughtersAddress = &daughters;
   // The count has to be a branch before the arrays are declared, because ROOT looks up mc_Ntrack
   // by name when it reads their [mc_Ntrack] dimension.
   tree->Branch("mc_Ntrack", &ntrack, "mc_Ntrack/I");
   tree->Branch("mc_id", ids.data(), "mc_id[mc_Ntrack]/I");
   tree->Branch("mc_pdg", zeros.data(), "mc_pdg[mc_Ntrack]/I");
   tree->Branch("mc_process", zeros.data(), "mc_process[mc_Ntrack]/I");
   tree->Branch("mc_mother", zeros.data(), "mc_mother[mc_Ntrack]/I");
   tree->Branch("mc_daughters", &daughtersAddress);
   for (const char* name : {"mc_startXYZT", "mc_endXYZT", "mc_startMomentum", "mc_endMomentum"})
      tree->Branch(name, fours.data(), (std::string(name) + "[mc_Ntrack][4]/F").c_str());
   tree->Fill();
   file.Write();
   file.Close();
   return path;
}

// One way of losing data: an input that opens but cannot be read in full, the document that needs
// the damaged part, and what the user must be told of it.
struct LossCase {
   const char* label;
   const char* document;
   std::function<fs::path(const fs::path& folder)> make; // the input
   std::vector<std::string> said;                        // pieces of what standard error must say
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.label; }

class LostData : public CliTest, public testing::WithParamInterface<LossCase> {};

// The same loss is met in three ways: with -o to a file, on standard output, and with --all. Only
// standard output can have received part of the document by then.
TEST_P(LostData, FailsTheDocumentWithItsMessagesAndDeliversNothing)
{
   const LossCase& loss = GetParam();
   const fs::path input = loss.make(fDir);
   // An older document is already at the target, so the test can show that a failed run leaves it
   // as it was, not merely that no new one appears.
   const fs::path target = WriteOld(Path("document.json"), 0644);
   const std::string old = ReadFile(target);

   Outcome toFile = Dump({"-d", loss.document, input.string(), "-o", target.string()});
   EXPECT_EQ(toFile.status, 1) << toFile.err;
   EXPECT_NE(toFile.err.find(input.string()), std::string::npos) << toFile.err;
   for (const std::string& piece : loss.said) EXPECT_NE(toFile.err.find(piece), std::string::npos) << toFile.err;
   // A user is told what happened, not which function of ROOT or the library said it.
   EXPECT_FALSE(std::regex_search(toFile.err, std::regex("[A-Za-z]::[A-Za-z]"))) << toFile.err;
   EXPECT_EQ(ReadFile(target), old);
   EXPECT_EQ(TemporaryFilesUnder(fDir), std::vector<std::string>{});

   // Standard output cannot take back what it was sent: the library writes
   // each array as its branch is read, so the lines before a damaged one
   // may have gone out, and the command says how much.
   Outcome toStdout = Dump({"-d", loss.document, input.string()});
   EXPECT_EQ(toStdout.status, 1) << toStdout.err;
   if (!toStdout.out.empty()) {
      EXPECT_EQ(toStdout.out.back(), '\n'); // whole lines, each flushed as it ends
      // The number of bytes in the message must equal what was really received, so it has to count
      // what went out, not what was prepared. With empty output no such message is required.
      EXPECT_NE(toStdout.err.find("is incomplete: data was lost after " + std::to_string(toStdout.out.size()) +
                                  " bytes"),
                std::string::npos)
         << toStdout.err;
   }

   // This folder is new, so a file of the document's name could come only from the failing run.
   const fs::path folder = Path("all");
   Outcome all = Dump({"--all", input.string(), "-o", folder.string()});
   EXPECT_EQ(all.status, 1) << all.err;
   EXPECT_FALSE(fs::exists(folder / (std::string(loss.document) + ".json")));
}

INSTANTIATE_TEST_SUITE_P(
   Inputs, LostData,
   testing::Values(LossCase{"DamagedBasket",
                            "rec_simple",
                            [](const fs::path& d) {
                               // The key's words and the headers stay intact and only 64 bytes of
                               // compressed data are spoiled. The file therefore opens and the
                               // tree is found, and the loss shows only when q's basket is
                               // unpacked.
                               const fs::path path = d / "damaged-basket.root";
                               SpacePointFile{5000}.Write(path);
                               // The compressed data of q's basket: past the basket's own
                               // 19 header bytes and the 9 of the compressed block.
                               Damage(path, KeyNames("TBasket", "q", "T_rec"), 19 + 9, 64);
                               return path;
                            },
                            {"tree T_rec", "branch q, entry 0", "decompression failed", "rec_simple not written"}},
                   LossCase{"BranchOfAnotherType",
                            "rec_simple",
                            [](const fs::path& d) {
                               const fs::path path = d / "float-x.root";
                               SpacePointFile points;
                               // The x values are all present, but as Float_t where the reader
                               // takes doubles; the message must name the type found and the
                               // branch.
                               points.xAsFloat = true;
                               points.Write(path);
                               return path;
                            },
                            {"tree T_rec", "Float_t", "by the branch: x"}},
                   LossCase{"UnreadableTree",
                            "op",
                            [](const fs::path& d) {
                               const fs::path path = FlashFile(d / "damaged-flash.root");
                               // Here the record is the tree's own description, not a basket, so
                               // only the 9 bytes of the compressed block are skipped. The key can
                               // still be listed, but the tree behind it cannot be loaded.
                               Damage(path, KeyNames("TTree", "T_flash", "T_flash"), 9, 64);
                               return path;
                            },
                            {"T_flash cannot be read"}},
                   LossCase{"TreeOfAnotherClass",
                            "rec_simple",
                            [](const fs::path& d) {
                               const fs::path path = d / "list.root";
                               SpacePointFile{}.Write(path);
                               // TTree and TList are both five letters long, so the length bytes
                               // and all positions stay valid. Each copy of the key's words is
                               // changed, so the file does not contradict itself about the class.
                               Patch(path, KeyNames("TTree", "T_rec", "T_rec"), KeyNames("TList", "T_rec", "T_rec"));
                               return path;
                            },
                            {"T_rec", "TList"}},
                   LossCase{"MoreTracksThanTheReaderHolds",
                            "mc",
                            [](const fs::path& d) { return TruthFile(d / "many-tracks.root", 30001); },
                            {"entry 0 of TMC holds 30001 tracks"}}),
   [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.label); });

// This test uses the fixture without its parameter and so runs once. It marks the boundary to the
// cases above: a branch that is missing altogether is warned about and the run succeeds.
TEST_F(LostData, AnAbsentBranchKeepsItsDefaultWithAWarning)
{
   const fs::path input = Path("no-y.root");
   SpacePointFile points;
   points.withoutY = true;
   points.Write(input);
   const fs::path target = Path("rec.json");
   Outcome run = Dump({"-d", "rec_simple", input.string(), "-o", target.string()});
   EXPECT_EQ(run.status, 0) << run.err;
   EXPECT_NE(run.err.find("warning: " + input.string() + ", tree T_rec: no branch y"), std::string::npos) << run.err;
   // The array of y still has one value for each of the three points, all at the default of zero,
   // while x shows that the other branches were read as usual.
   EXPECT_NE(ReadFile(target).find("\n\"y\":[0.0,0.0,0.0],\n"), std::string::npos) << ReadFile(target);
   EXPECT_NE(ReadFile(target).find("\n\"x\":[0.0,0.1,0.2],\n"), std::string::npos) << ReadFile(target);
}

// ---------------------------------------------------------------------------
// --all into a folder holding an earlier run's documents.

class AllFolder : public CliTest {};

TEST_F(AllFolder, RemovesTheEarlierDocumentsItDoesNotWriteAndNothingElse)
{
   const fs::path folder = Path("documents");
   ASSERT_EQ(Dump({"--all", kChainFile, "-o", folder.string()}).status, 0);
   std::ofstream(folder / "notes.txt") << "the user's own file\n";
   // The name is close to a document's without being one --all writes, so this file must survive
   // just like notes.txt.
   std::ofstream(folder / "true.json") << "an alias --all never writes\n";
   fs::remove(folder / "mc.json");
   // A link now stands under the name of a document that the next run does not write. Its target
   // does not exist, so a check that follows links would take it for missing.
   fs::create_symlink("elsewhere.json", folder / "mc.json");

   const fs::path input = Path("points.root");
   // This input has only T_rec and Trun, so rec_simple is the one document the second run writes,
   // and the others in the folder are left over from another event.
   SpacePointFile{}.Write(input);
   Outcome run = Dump({"--all", input.string(), "-o", folder.string()});
   EXPECT_EQ(run.status, 0) << run.err;
   EXPECT_EQ(FilesIn(folder),
             (std::set<std::string>{"rec_simple.json", "notes.txt", "true.json", "mc.json", "summary.json"}));
   EXPECT_TRUE(fs::is_symlink(folder / "mc.json"));
   // Of the nine documents of the first run, rec_simple is written again and mc is now a link,
   // which leaves the seven listed here.
   EXPECT_NE(run.err.find("removed 7 files of an earlier run that this run did not write: truth.json "
                          "rec_charge_blob.json rec_charge_cell.json cluster.json vtx.json op.json deadarea.json"),
             std::string::npos)
      << run.err;
   EXPECT_NE(run.err.find("mc.json of an earlier run: not a regular file, so not removed"), std::string::npos)
      << run.err;

   // A failed document goes too: what stays is this input's.
   const fs::path broken = TruthFile(Path("many-tracks.root"), 30001);
   // The output goes through the link, so the document lands in elsewhere.json and the link then
   // points to an existing file. The next run must leave the link alone in that state as well.
   ASSERT_EQ(Dump({"-d", "rec_simple", input.string(), "-o", (folder / "mc.json").string()}).status, 0);
   Outcome failed = Dump({"--all", broken.string(), "-o", folder.string()});
   EXPECT_EQ(failed.status, 1);
   // The file came from the run on points.root. The new input fails and yields no such document,
   // so keeping it would mix two events in one folder.
   EXPECT_FALSE(fs::exists(folder / "rec_simple.json"));
   EXPECT_TRUE(fs::is_symlink(folder / "mc.json"));
   EXPECT_TRUE(fs::exists(folder / "notes.txt"));

   // An input that does not open leaves the folder as it is.
   const std::set<std::string> before = FilesIn(folder);
   EXPECT_EQ(Dump({"--all", Path("missing.root").string(), "-o", folder.string()}).status, 1);
   EXPECT_EQ(FilesIn(folder), before);
}

TEST_F(AllFolder, AFailedDocumentsEarlierFileGoesAndTheMessagesSaySo)
{
   const fs::path folder = Path("documents");
   ASSERT_EQ(Dump({"--all", kChainFile, "-o", folder.string()}).status, 0);
   const fs::path input = Path("float-x.root");
   SpacePointFile points;
   points.xAsFloat = true;
   points.Write(input);

   Outcome run = Dump({"--all", input.string(), "-o", folder.string()});
   EXPECT_EQ(run.status, 1);
   // The only document this input could give has failed, so nothing in the folder belongs to it
   // and even the earlier summary has to go.
   EXPECT_TRUE(FilesIn(folder).empty()) << "the folder holds another event's documents";
   EXPECT_NE(run.err.find("rec_simple not written: data was lost\n"), std::string::npos) << run.err;
   // The file of the failed document is removed, so a message that it was left as it was would be
   // untrue.
   EXPECT_EQ(run.err.find("left as it was"), std::string::npos) << run.err;
   // The ten are the nine documents and summary.json; rec_simple.json is among them this time, as
   // its new version was not written.
   EXPECT_NE(run.err.find("removed 10 files of an earlier run that this run did not write: truth.json "
                          "rec_simple.json rec_charge_blob.json"),
             std::string::npos)
      << run.err;
   EXPECT_NE(run.err.find("1 of 1 documents failed"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// Signals.

// Waits until vexil-dump is writing: a temporary file in folder has bytes.
// False when it ended first (its status is then in `ended`).
bool WaitUntilWriting(pid_t pid, const fs::path& folder, int& ended)
{
   for (;;) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec))
         if (entry.path().filename().string().find(".partial-") != std::string::npos &&
             fs::file_size(entry.path(), ec) > 0 && !ec)
            return true;
      // This waitpid also collects the ended process, so after a false result the caller must not
      // wait for the same pid again.
      if (waitpid(pid, &ended, WNOHANG) == pid) return false;
      usleep(1000);
   }
}

class Interrupted : public CliTest, public testing::WithParamInterface<int> {};

TEST_P(Interrupted, RemovesItsTemporaryFileAndEndsByTheSignal)
{
   // The document takes long enough to write that the signal can be sent before the command is
   // done; with a small input it might already have ended.
   const fs::path input = LargeInput();
   const fs::path folder = Path("out");
   fs::create_directory(folder);
   const fs::path target = WriteOld(folder / "rec.json", 0644);
   Launch launch;
   launch.args = {"-d", "rec_simple", input.string(), "-o", target.string()};
   const pid_t pid = Start(launch, Path("stdout.txt"), Path("stderr.txt"));
   int ended = 0;
   ASSERT_TRUE(WaitUntilWriting(pid, folder, ended)) << "vexil-dump ended before its write was seen: " << ended;
   ASSERT_EQ(kill(pid, GetParam()), 0);
   const int raw = WaitFor(pid);
   // The process must really die of the signal. A handler that cleaned up and then called exit
   // would report a status instead, and a calling shell could not tell that it had been
   // interrupted.
   ASSERT_TRUE(WIFSIGNALED(raw)) << raw;
   EXPECT_EQ(WTERMSIG(raw), GetParam());
   EXPECT_EQ(FilesIn(folder), std::set<std::string>{"rec.json"});
   // The target is unchanged even though writing had begun, since the new text was going into the
   // temporary file.
   EXPECT_EQ(ReadFile(target), "an older document, longer than nothing\n");
}

// sigabbrev_np gives the name without its prefix, so the cases are called INT, TERM and HUP.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// Standard output into a pipe whose reader leaves early (head -c 100): the
// run ends quietly, by SIGPIPE as such programs do, or with status 1 when
// it was started with SIGPIPE ignored; nothing is staged in the temporary folder.
class ClosedPipe : public CliTest, public testing::WithParamInterface<bool> {};

TEST_P(ClosedPipe, EndsQuietlyAndStagesNothing)
{
   const fs::path input = LargeInput();
   const fs::path temporaryFolder = Path("tmp");
   fs::create_directory(temporaryFolder);
   // Both ends close on exec, so the command does not inherit them by accident. If it held the
   // read end itself, the pipe would still have a reader after the test closed its own.
   int ends[2];
   ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
   Launch launch;
   launch.args = {"-d", "rec_simple", input.string()};
   launch.standardOutput = ends[1];
   launch.ignoreSigpipe = GetParam();
   launch.environment = {{"TMPDIR", temporaryFolder.string()}};
   const pid_t pid = Start(launch, Path("stdout.txt"), Path("stderr.txt"));
   // The test's copy of the write end must be closed, or the read loop would wait for ever if the
   // command died before sending 100 bytes.
   close(ends[1]);
   char head[100];
   size_t got = 0;
   // One read may return less than was asked for, so the loop collects until the buffer is full,
   // and stops at an end of file or an error.
   while (got < sizeof head) {
      const ssize_t n = read(ends[0], head + got, sizeof head - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
   }
   // Closing the only read end breaks the pipe. The document is far larger than a pipe's buffer,
   // so the command still has text to write and is bound to notice.
   close(ends[0]);
   const int raw = WaitFor(pid);
   EXPECT_EQ(got, sizeof head);
   EXPECT_EQ(std::string(head, 5), "{\n\"x\"");
   // With SIGPIPE ignored the write fails with an error instead, and the command has to turn that
   // into status 1 by itself; otherwise the signal ends it.
   if (GetParam()) {
      ASSERT_TRUE(WIFEXITED(raw)) << raw;
      EXPECT_EQ(WEXITSTATUS(raw), 1);
   } else {
      ASSERT_TRUE(WIFSIGNALED(raw)) << raw;
      EXPECT_EQ(WTERMSIG(raw), SIGPIPE);
   }
   EXPECT_EQ(ReadFile(Path("stderr.txt")), "");
   // TMPDIR points to this folder, so a copy of the document staged there before being sent, and
   // left behind, would show up here.
   EXPECT_TRUE(FilesIn(temporaryFolder).empty());
}

INSTANTIATE_TEST_SUITE_P(Sigpipe, ClosedPipe, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                            // The parameter tells whether the command is started with SIGPIPE
                            // ignored, so false is the ordinary start from a shell.
                            return std::string(info.param ? "Ignored" : "Default");
                         });

} // namespace
