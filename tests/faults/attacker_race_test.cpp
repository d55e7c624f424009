// Real races: the attacker who owns a directory on root's path, in a
// process of its own and as that user, told by inotify when to move (or
// swapping names over and over), against the library as root and against
// the keslet program, one test per way root was once turned against its own
// files. Every wait is bounded. The invariant is the swap sweep's: root's
// files are never created, written, truncated, chmod-ed or deleted, and an
// operation fails or completes on the file it opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "operations/quarantine.h"
#include "operations/restore_target.h"
#include "platform/posix/link_safe_open.h"
#include "platform/posix/pending_deletes.h"
#include "tests/cli/program_run.h"
#include "tests/faults/attacker_process.h"
#include "tests/faults/attacker_tree.h"
#include "tests/faults/fault_test.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/user_process.h"

namespace {

using namespace keslet;
using namespace keslet::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr char kSourceName[] = "source.bin";
// Large enough that the attacker, told by inotify, moves while the
// operation is still reading or writing.
constexpr size_t kLargeFile = 8 << 20;

std::string Suffix() { return ToUtf8(kRestoreTemporarySuffix); }

// The keslet program, killed after `seconds`.
ProgramRun Keslet(std::vector<std::string> arguments, int seconds = 60) {
  arguments.insert(arguments.begin(), {"-s", "KILL", std::to_string(seconds), KESLET_PROGRAM});
  return RunProgramAt("/usr/bin/timeout", arguments);
}

std::string Described(const ProgramRun& run) { return "exit " + std::to_string(run.status) + "\n" + run.out + run.err; }

class AttackerRaceTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    m_tree.Build({kSourceName});
    PutSourceAt(m_tree.directory("d") / kSourceName);
  }

  std::filesystem::path Dir() const { return m_tree.directory("d"); }
  std::filesystem::path Moved(const std::filesystem::path& path) const { return path.string() + kMovedSuffix; }
  std::filesystem::path VictimFile() const { return m_tree.victim() / kSourceName; }

  // The attacker's source: `bytes` of a pattern with `mode`, the attacker's.
  FileFacts MakeAttackersSource(size_t bytes, mode_t mode = 0640) {
    MakeFreshSource(SourceKind::DataOnly, PatternBytes(bytes, 9));
    chmod(SourcePath().c_str(), mode);
    AttackerTree::GiveToAttacker(SourcePath());
    return *FactsOf(SourcePath());
  }

  // The swap as the attacker's move.
  std::function<void()> SwapMove(Swap swap, const std::filesystem::path& name) const {
    return [tree = m_tree, swap, name] {
      if (!tree.Apply(swap, name)) throw std::runtime_error("nothing to swap");
    };
  }

  // A hard link to root's file needs root where fs.protected_hardlinks is
  // 1; the test plays the attacker of a machine where it is 0.
  static bool AsAttacker(Swap swap) { return swap != Swap::kFileToHardLink; }

  std::optional<AttackerProcess> AttackOn(uint32_t events, const std::string& nameEnd, Swap swap,
                                          const std::filesystem::path& name) {
    return StartWatchingAttacker(WatchThenMove(Dir(), events, nameEnd, SwapMove(swap, name)), AsAttacker(swap));
  }

  // The names below the attacker's tree that end as a restore's temporary.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    for (const auto& [name, facts] : TreeOf(m_tree.home())) {
      if (name.size() >= Suffix().size() && name.compare(name.size() - Suffix().size(), Suffix().size(), Suffix()) == 0)
        found.push_back(name);
    }
    return found;
  }

  // An old file of the attacker's at `path`, which a restore may replace.
  static FileFacts PutOldFileAt(const std::filesystem::path& path, mode_t mode = 0444) {
    WriteWholeFile(path, "the old file\n");
    chmod(path.c_str(), mode);
    AttackerTree::GiveToAttacker(path);
    return *FactsOf(path);
  }

  AttackerTree m_tree{m_dir.native(), {"d", "e"}};
};

// 1. A directory on the target's path replaced by a link to root's folder,
// before the restore or as its temporary file appears: root's folder gets
// no new file, and with --overwrite its file of that name is not written.
struct TargetPathCase {
  const char* name;
  bool timed;
  bool overwrite;
};

class RestoreTargetPathRace : public AttackerRaceTest, public ::testing::WithParamInterface<TargetPathCase> {};

TEST_P(RestoreTargetPathRace, ARestoreNeverFollowsALinkPlantedOnTheTargetsPath) {
  const TargetPathCase& c = GetParam();
  KeepEntryOf(SourceKind::DataOnly, PatternBytes(kLargeFile, 2));
  // Root's folder holds the name only where a restore would replace it.
  m_tree.Build(c.overwrite ? std::vector<std::string>{kSourceName} : std::vector<std::string>{});
  PutKeptEntryBack();
  const std::optional<FileFacts> old =
      c.overwrite ? std::optional<FileFacts>(PutOldFileAt(SourcePath())) : std::nullopt;
  const TreeSnapshot victim = TreeOf(m_tree.victim());
  std::optional<AttackerProcess> attacker;
  if (c.timed) {
    attacker = AttackOn(IN_CREATE, Suffix(), Swap::kDirectoryToLink, Dir());
    ASSERT_TRUE(attacker);
  } else {
    ASSERT_TRUE(m_tree.Apply(Swap::kDirectoryToLink, Dir()));
  }
  const ResultCode result = RestoreKept(nullptr, c.overwrite);
  RecordProperty("result", result);
  if (attacker) {
    EXPECT_EQ(attacker->NextReport(10s), kMoved);
  }
  EXPECT_EQ(TreeChanges(victim, TreeOf(m_tree.victim())), "");
  if (result == KESLET_ERROR_SUCCESS) {
    EXPECT_EQ(FactsOf(Moved(Dir()) / kSourceName), m_original) << "restored where the restore began";
  } else {
    EXPECT_TRUE(KeptEntryNow() == KeptEntry()) << "a failed restore keeps its entry";
    EXPECT_EQ(FactsOf(Moved(Dir()) / kSourceName), old) << "the file in the way stays as it was";
  }
  EXPECT_THAT(Temporaries(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Races, RestoreTargetPathRace,
                         ::testing::Values(TargetPathCase{"Before", false, false},
                                           TargetPathCase{"BeforeOverwriting", false, true},
                                           TargetPathCase{"AsTheTemporaryAppears", true, false},
                                           TargetPathCase{"AsTheTemporaryAppearsOverwriting", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 2. The source's directory replaced by a link to root's folder while the
// quarantine reads the source, or as it clears the source's attributes just
// before the deletion: root's read-only file of that name keeps its name,
// bytes and mode.
struct QuarantineSwapCase {
  const char* name;
  uint32_t event;
};

class QuarantineDeletionRace : public AttackerRaceTest,
                               public ::testing::WithParamInterface<QuarantineSwapCase> {};

TEST_P(QuarantineDeletionRace, AQuarantineDeletesOnlyTheFileItRead) {
  const FileFacts original = MakeAttackersSource(kLargeFile, 0444);
  ASSERT_EQ(chmod(VictimFile().c_str(), 0444), 0);
  const TreeSnapshot victim = TreeOf(m_tree.victim());
  std::optional<AttackerProcess> attacker = AttackOn(GetParam().event, kSourceName, Swap::kDirectoryToLink, Dir());
  ASSERT_TRUE(attacker);
  const ResultCode result = KesletCopyAndCrypt(SourceWindowsPath().c_str(), TEXT("Race"), 1);
  RecordProperty("result", result);
  EXPECT_EQ(attacker->NextReport(10s), kMoved);
  EXPECT_EQ(TreeChanges(victim, TreeOf(m_tree.victim())), "");
  std::string wrong;
  const std::vector<FileFacts> entries = CompleteEntries(&wrong);
  EXPECT_EQ(wrong, "");
  if (result == KESLET_ERROR_SUCCESS) {
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], original);
    EXPECT_FALSE(FactsOf(Moved(Dir()) / kSourceName)) << "the file read is the file deleted";
  } else {
    EXPECT_TRUE(entries.empty()) << result;
    EXPECT_EQ(FactsOf(Moved(Dir()) / kSourceName), original);
  }
}

INSTANTIATE_TEST_SUITE_P(Races, QuarantineDeletionRace,
                         ::testing::Values(QuarantineSwapCase{"DuringTheRead", IN_ACCESS},
                                           QuarantineSwapCase{"AsItsAttributesAreCleared", IN_ATTRIB}),
                         [](const auto& info) { return std::string(info.param.name); });

// 3. The same swap while a restore writes a file whose size the entry
// records wrongly: the check finds the mismatch on the file the restore
// wrote, and the clean-up deletes that file, not root's.
TEST_F(AttackerRaceTest, ARestoreThatFailsItsCheckDeletesOnlyItsOwnFile) {
  const QuarantinedFile file = Quarantine("home/d/source.bin", PatternBytes(kLargeFile, 4));
  EditEntry(file, [](QuarantineEntry& entry) { entry.size += 1; });
  const EntrySnapshot entry = SnapshotOf(file.files);
  const TreeSnapshot victim = TreeOf(m_tree.victim());
  std::optional<AttackerProcess> attacker = AttackOn(IN_CREATE, Suffix(), Swap::kDirectoryToLink, Dir());
  ASSERT_TRUE(attacker);
  EXPECT_EQ(Restore(file), KESLET_ERROR_FILE_SIZE_MISMATCH);
  EXPECT_EQ(attacker->NextReport(10s), kMoved);
  EXPECT_EQ(TreeChanges(victim, TreeOf(m_tree.victim())), "");
  EXPECT_TRUE(SnapshotOf(file.files) == entry);
  EXPECT_THAT(Temporaries(), ::testing::IsEmpty());
  EXPECT_FALSE(FactsOf(Moved(Dir()) / kSourceName));
}

// 4. Deletions at restart. The attacker exchanges the source's directory
// and a link to root's folder over and over while the deletion runs, until
// it has deleted the file or given up: root's file stays, whatever the
// moment of each exchange.
class PendingDeletionRace : public AttackerRaceTest {
 protected:
  void TearDown() override {
    if (m_realDir >= 0) close(m_realDir);
    AttackerRaceTest::TearDown();
  }
  // The flipping pair: the source's directory and a link to root's folder.
  std::filesystem::path LinkBeside() const { return m_tree.home() / "d.link"; }
  std::optional<AttackerProcess> StartFlipping() {
    if (m_realDir < 0) m_realDir = open(Dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!std::filesystem::is_symlink(LinkBeside())) {
      std::filesystem::create_directory_symlink(m_tree.victim(), LinkBeside());
      AttackerTree::GiveToAttacker(LinkBeside());
    }
    return StartWatchingAttacker(ExchangeOverAndOver(Dir(), LinkBeside()));
  }
  // The source's directory itself, whichever name it has while the names
  // change places.
  std::filesystem::path RealDir() const { return "/proc/self/fd/" + std::to_string(m_realDir); }
  bool SourceStays(const FileFacts& original) const { return FactsOf(RealDir() / kSourceName) == original; }
  int m_realDir = -1;

  // Quarantines the source as one that cannot be deleted now: its entry
  // stays and its deletion waits for the restart. The bytes of the list.
  // A source that another handle holds without sharing its deletion waits
  // for the restart; the handle then goes, and nothing of the file changes
  // after its record was written (clearing chattr +i would change its
  // change time, which the record holds).
  std::string QuarantineForRestart() {
    UniqueHandle holder(CreateFileW(SourceWindowsPath().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!holder) return "";
    m_output.Clear();
    const ResultCode result = KesletCopyAndCrypt(SourceWindowsPath().c_str(), TEXT("Race"), 1);
    holder.reset();
    EXPECT_EQ(result, KESLET_ERROR_NEED_REBOOT);
    return ReadWholeFile(m_machine.prefix() / "pending-deletes");
  }
};

TEST_F(PendingDeletionRace, TheLibrarysDeletionAtRestartNeverFollowsASwappedDirectory) {
  const FileFacts original = MakeAttackersSource(1000);
  const TreeSnapshot victim = TreeOf(m_tree.victim());
  std::optional<AttackerProcess> flipper = StartFlipping();
  ASSERT_TRUE(flipper);
  // A file deleted at each round, made again in the directory itself while
  // its name keeps changing.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int rounds = 0, refusals = 0;
  for (; rounds < 200 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    WriteWholeFile(RealDir() / kSourceName, original.contents);
    posix::PendingDelete record{SourcePath().string(), posix::FileFingerprint{}};
    ASSERT_EQ(posix::FingerprintOf(m_realDir, kSourceName, &*record.file), 0);
    posix::PendingResult result;
    do {
      result = posix::CarryOutPendingDelete(record);
      ASSERT_TRUE(result.outcome == posix::PendingOutcome::kDeleted ||
                  (result.outcome == posix::PendingOutcome::kFailed && result.error == ELOOP))
          << "outcome " << static_cast<int>(result.outcome) << ", " << strerror(result.error);
      refusals += result.outcome != posix::PendingOutcome::kDeleted;
    } while (result.outcome != posix::PendingOutcome::kDeleted && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(static_cast<int>(result.outcome), static_cast<int>(posix::PendingOutcome::kDeleted));
    ASSERT_FALSE(FactsOf(RealDir() / kSourceName));
    ASSERT_EQ(TreeChanges(victim, TreeOf(m_tree.victim())), "") << "round " << rounds;
  }
  flipper->Stop();
  RecordProperty("rounds", rounds);
  RecordProperty("refusals", refusals);
}

// keslet pending --run, with the list the library wrote, and with a list of
// an older keslet that holds the bare path.
struct PendingListCase {
  const char* name;
  bool barePath;
  const char* fault = nullptr;
};

class PendingRunRace : public PendingDeletionRace, public ::testing::WithParamInterface<PendingListCase> {};

TEST_P(PendingRunRace, PendingRunNeverFollowsASwappedDirectory) {
  if (GetParam().fault != nullptr) GTEST_SKIP() << "FAULT: " << GetParam().fault;
  // Many files, each a chance for the attacker's exchange to come between
  // the check of a path and its deletion; root's folder has a file of each
  // name.
  constexpr int kFiles = 40;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) names.push_back("s" + std::to_string(i));
  m_tree.Build(names);
  std::string list;
  for (int i = 0; i < kFiles; ++i) {
    PutSourceAt(Dir() / names[i]);
    MakeAttackersSource(1000 + i);
    ASSERT_FALSE(QuarantineForRestart().empty());
    if (GetParam().barePath) list += SourcePath().string() + '\0';
  }
  if (!GetParam().barePath) list = ReadWholeFile(m_machine.prefix() / "pending-deletes");
  const TreeSnapshot victim = TreeOf(m_tree.victim());
  std::optional<AttackerProcess> flipper = StartFlipping();
  ASSERT_TRUE(flipper);
  auto sourcesLeft = [&] {
    int left = 0;
    for (const std::string& name : names) left += std::filesystem::exists(RealDir() / name);
    return left;
  };
  int runs = 0;
  for (; runs < 10 && sourcesLeft() > 0; ++runs) {
    WriteWholeFile(m_machine.prefix() / "pending-deletes", list);
    chmod((m_machine.prefix() / "pending-deletes").c_str(), 0600);
    const ProgramRun run = Keslet({"pending", "--run"}, 60);
    ASSERT_NE(run.status, 137) << "keslet pending --run did not end";
    const std::string changed = TreeChanges(victim, TreeOf(m_tree.victim()));
    ASSERT_EQ(changed, "") << "after run " << runs + 1 << ": " << Described(run);
  }
  flipper->Stop();
  RecordProperty("runs", runs);
  RecordProperty("left", sourcesLeft());
}

INSTANTIATE_TEST_SUITE_P(Races, PendingRunRace,
                         ::testing::Values(PendingListCase{"TheLibrarysRecord", false},
                                           PendingListCase{"AnOlderKesletsBarePath", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What pending --run deletes: the file the quarantine registered, and not
// another file the attacker put at its path with the same size and times.
struct PendingTargetCase {
  const char* name;
  bool replaced;
  const char* fault = nullptr;
};

class PendingRunTarget : public PendingDeletionRace, public ::testing::WithParamInterface<PendingTargetCase> {};

TEST_P(PendingRunTarget, PendingRunDeletesOnlyTheFileTheQuarantineRegistered) {
  if (GetParam().fault != nullptr) GTEST_SKIP() << "FAULT: " << GetParam().fault;
  const FileFacts original = MakeAttackersSource(1000);
  ASSERT_FALSE(QuarantineForRestart().empty());
  if (GetParam().replaced) {
    struct stat before {};
    ASSERT_EQ(stat(SourcePath().c_str(), &before), 0);
    std::filesystem::rename(SourcePath(), Moved(SourcePath()));
    WriteWholeFile(SourcePath(), std::string(1000, 'p'));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, SourcePath().c_str(), times, 0), 0);
  }
  const std::optional<FileFacts> atPath = FactsOf(SourcePath());
  const ProgramRun run = Keslet({"pending", "--run"}, 30);
  if (GetParam().replaced) {
    EXPECT_EQ(FactsOf(SourcePath()), atPath) << Described(run);
    EXPECT_EQ(FactsOf(Moved(SourcePath())), original);
  } else {
    EXPECT_FALSE(FactsOf(SourcePath())) << "the quarantined file is still there: " << Described(run);
  }
}

INSTANTIATE_TEST_SUITE_P(Races, PendingRunTarget,
                         ::testing::Values(PendingTargetCase{"TheQuarantinedFile", false},
                                           PendingTargetCase{"AnotherFileOfTheSameSizeAndTimes", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 5. A restore --overwrite that fails, or is killed, leaves the file in its
// way as it was, and nothing partial under its name.
TEST_F(AttackerRaceTest, ARestoreOverwritingWithADamagedDataFileLeavesTheFileInTheWay) {
  KeepEntryOf(SourceKind::DataOnly, PatternBytes(1 << 20, 5));
  PutKeptEntryBack();
  std::string damaged = ReadWholeFile(QuarantinedDataFile());
  damaged[damaged.size() - 100] ^= 0x5a;
  WriteWholeFile(QuarantinedDataFile(), damaged);
  const FileFacts old = PutOldFileAt(SourcePath());
  const ResultCode result = RestoreKept(nullptr, true);
  EXPECT_TRUE(result == KESLET_ERROR_CRYPTED_MD5_MISMATCH || result == KESLET_ERROR_ORIGINAL_MD5_MISMATCH) << result;
  EXPECT_EQ(FactsOf(SourcePath()), old);
  EXPECT_THAT(Temporaries(), ::testing::IsEmpty());
}

// The attacker fills the target's file system as the restore's temporary
// appears: the restore runs out of room, and the old file is as it was.
TEST_F(AttackerRaceTest, ARestoreOverwritingOnADiskThatFillsLeavesTheFileInTheWay) {
  SmallTmpfs volume("12m");
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  KeepEntryOf(SourceKind::DataOnly, PatternBytes(kLargeFile, 6));
  PutKeptEntryBack();
  const std::filesystem::path folder = volume.dir().native() / "d";
  std::filesystem::create_directory(folder);
  chmod(folder.c_str(), 0777);
  AttackerTree::GiveToAttacker(folder);
  const FileFacts old = PutOldFileAt(folder / kSourceName);
  // Room for the file and a little more, so that the restore's own check
  // passes and the attacker needs to write only that little.
  struct statvfs space {};
  ASSERT_EQ(statvfs(folder.c_str(), &space), 0);
  const uint64_t free = uint64_t(space.f_bavail) * space.f_frsize;
  ASSERT_GT(free, kLargeFile + 1024 + (256 << 10));
  WriteWholeFile(volume.dir().native() / "ballast", std::string(free - kLargeFile - 1024 - (256 << 10), 'b'));
  std::optional<AttackerProcess> attacker = StartWatchingAttacker(
      WatchThenMove(folder, IN_CREATE, Suffix(), [folder] {
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string chunk(64 << 10, 'f');
        while (filler.write(chunk.data(), chunk.size()) && filler.flush()) {
        }
      }));
  ASSERT_TRUE(attacker);
  const WideString destination = WindowsPathOf(folder);
  const ResultCode result = RestoreKept(destination.c_str(), true);
  RecordProperty("result", result);
  EXPECT_EQ(attacker->NextReport(10s), kMoved);
  if (result == KESLET_ERROR_SUCCESS) {
    EXPECT_EQ(FactsOf(folder / kSourceName), m_original) << "the attacker filled the disk too late";
  } else {
    EXPECT_EQ(result, KESLET_ERROR_NOT_ENOUGH_SPACE);
    EXPECT_EQ(FactsOf(folder / kSourceName), old);
    EXPECT_TRUE(KeptEntryNow() == KeptEntry());
    for (const auto& file : std::filesystem::directory_iterator(folder))
      EXPECT_EQ(file.path().filename().string().find(Suffix()), std::string::npos) << file.path();
  }
}

class KilledRestoreTest : public AttackerRaceTest {
 protected:
  // A restore --overwrite in a child process, killed (SIGKILL, as by kill
  // -9 or a power loss) by another process as soon as the restore first
  // writes its temporary file. False when the restore ended before.
  bool KillARestoreMidway() {
    int go[2];
    if (pipe(go) != 0) return false;
    const pid_t restorer = fork();
    if (restorer == 0) {
      close(go[1]);
      char start = 0;
      if (read(go[0], &start, 1) != 1) _exit(3);
      _exit(RestoreKept(nullptr, true) == KESLET_ERROR_SUCCESS ? 0 : 1);
    }
    close(go[0]);
    std::optional<AttackerProcess> killer = StartWatchingAttacker(
        WatchThenMove(Dir(), IN_MODIFY, Suffix(), [restorer] { kill(restorer, SIGKILL); }), false);
    const bool started = killer && write(go[1], "g", 1) == 1;
    close(go[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    pid_t ended = 0;
    while ((ended = waitpid(restorer, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (ended == 0) {
      kill(restorer, SIGKILL);
      waitpid(restorer, &status, 0);
      ADD_FAILURE() << "the restore did not end";
    }
    return started && WIFSIGNALED(status);
  }

  void PrepareKilledRestore() {
    KeepEntryOf(SourceKind::DataOnly, PatternBytes(4 * kLargeFile, 7));
    PutKeptEntryBack();
    m_old = PutOldFileAt(SourcePath());
  }
  FileFacts m_old;
};

TEST_F(KilledRestoreTest, AKilledRestoreLeavesTheFileInTheWayAndItsEntry) {
  PrepareKilledRestore();
  if (!KillARestoreMidway()) GTEST_SKIP() << "the restore ended before the kill";
  EXPECT_EQ(FactsOf(SourcePath()), m_old) << "nothing partial under the final name";
  EXPECT_TRUE(KeptEntryNow() == KeptEntry());
  const TreeSnapshot home = TreeOf(m_tree.home());
  for (const auto& [name, facts] : home) {
    const bool known = name == "d" || name == "e" || name == "d/source.bin" || name.find(Suffix()) != std::string::npos;
    EXPECT_TRUE(known) << name;
  }
}

TEST_F(KilledRestoreTest, VerifyNamesTheTemporaryFileAKilledRestoreLeft) {
  PrepareKilledRestore();
  if (!KillARestoreMidway()) GTEST_SKIP() << "the restore ended before the kill";
  const std::vector<std::string> left = Temporaries();
  ASSERT_EQ(left.size(), 1u) << "a killed restore leaves its temporary file";
  const ProgramRun verify = Keslet({"verify"});
  EXPECT_NE(verify.status, 0) << Described(verify);
  EXPECT_THAT(verify.out + verify.err, HasSubstr(std::filesystem::path(left[0]).filename().string()))
      << Described(verify);
}

// 6. The target's name replaced by a hard link to root's file, before the
// restore or as its temporary appears: --overwrite replaces the link, and
// root's file keeps its bytes, mode and name.
struct HardLinkCase {
  const char* name;
  bool timed;
};

class HardLinkAtTargetRace : public AttackerRaceTest, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinkAtTargetRace, ARestoreOverwritingReplacesAHardLinkAtItsNameAndNeverWritesThroughIt) {
  KeepEntryOf(SourceKind::DataOnly, PatternBytes(kLargeFile, 8));
  PutKeptEntryBack();
  PutOldFileAt(SourcePath(), 0644);
  const TreeSnapshot victim = TreeOf(m_tree.victim());
  std::optional<AttackerProcess> attacker;
  if (GetParam().timed) {
    attacker = AttackOn(IN_CREATE, Suffix(), Swap::kFileToHardLink, SourcePath());
    ASSERT_TRUE(attacker);
  } else {
    ASSERT_TRUE(m_tree.Apply(Swap::kFileToHardLink, SourcePath()));
  }
  EXPECT_EQ(RestoreKept(nullptr, true), KESLET_ERROR_SUCCESS);
  if (attacker) {
    EXPECT_EQ(attacker->NextReport(10s), kMoved);
  }
  EXPECT_EQ(TreeChanges(victim, TreeOf(m_tree.victim())), "");
  EXPECT_EQ(FactsOf(SourcePath()), m_original);
}

INSTANTIATE_TEST_SUITE_P(Races, HardLinkAtTargetRace,
                         ::testing::Values(HardLinkCase{"Before", false}, HardLinkCase{"AsTheTemporaryAppears", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 7. One name of root's read-only file, linked into the attacker's folder
// before the quarantine or in place of the source as the read begins: the
// quarantine takes only that name, and root's name keeps the file read-only.
class HardLinkedSourceRace : public AttackerRaceTest, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinkedSourceRace, AQuarantineOfOneNameLeavesTheOtherNamesAsTheyWere) {
  ASSERT_EQ(chmod(VictimFile().c_str(), 0444), 0);
  const FileFacts original = MakeAttackersSource(kLargeFile, 0444);
  std::optional<AttackerProcess> attacker;
  if (GetParam().timed) {
    attacker = AttackOn(IN_ACCESS, kSourceName, Swap::kFileToHardLink, SourcePath());
    ASSERT_TRUE(attacker);
  } else {
    std::filesystem::remove(SourcePath());
    std::filesystem::create_hard_link(VictimFile(), SourcePath());
  }
  const TreeSnapshot victim = TreeOf(m_tree.victim());
  const ResultCode result = KesletCopyAndCrypt(SourceWindowsPath().c_str(), TEXT("Race"), 1);
  RecordProperty("result", result);
  if (attacker) {
    EXPECT_EQ(attacker->NextReport(10s), kMoved);
  }
  EXPECT_EQ(TreeChanges(victim, TreeOf(m_tree.victim())), "");
  if (!GetParam().timed) {
    EXPECT_EQ(result, KESLET_ERROR_SUCCESS);
    EXPECT_FALSE(FactsOf(SourcePath())) << "the quarantined name goes";
  } else if (result != KESLET_ERROR_SUCCESS) {
    EXPECT_EQ(FactsOf(Moved(SourcePath())), original) << result;
  }
}

INSTANTIATE_TEST_SUITE_P(Races, HardLinkedSourceRace,
                         ::testing::Values(HardLinkCase{"LinkedBefore", false},
                                           HardLinkCase{"SwappedInAsTheReadBegins", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 8. One file, several processes: eight keslet quarantine of it at once
// make one entry and no deletion at restart.
TEST_F(AttackerRaceTest, EightQuarantinesOfOneFileMakeOneEntry) {
  const FileFacts original = MakeAttackersSource(kLargeFile);
  std::vector<ProgramRun> runs(8);
  {
    std::vector<std::thread> threads;
    for (ProgramRun& run : runs) {
      threads.emplace_back([&run, this] {
        run = Keslet({"quarantine", "--virus", "Race", SourcePath().string()}, 120);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  int succeeded = 0;
  std::string all;
  for (const ProgramRun& run : runs) {
    succeeded += run.status == 0;
    all += Described(run) + "\n";
  }
  EXPECT_EQ(succeeded, 1) << all;
  std::string wrong;
  const std::vector<FileFacts> entries = CompleteEntries(&wrong);
  EXPECT_EQ(wrong, "");
  ASSERT_EQ(entries.size(), 1u) << all;
  EXPECT_EQ(entries[0], original);
  EXPECT_FALSE(FactsOf(SourcePath()));
  const std::filesystem::path pending = m_machine.prefix() / "pending-deletes";
  if (std::filesystem::exists(pending)) {
    EXPECT_THAT(posix::DecodePendingDeletes(ReadWholeFile(pending)), ::testing::IsEmpty());
  }
}

// keslet delete of what keslet list shows as a data file without its
// descriptor, while the quarantine that writes it is still at work.
class DeletionWhileWriting : public QuarantineObserver {
 public:
  explicit DeletionWhileWriting(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  void DataFileCreated(const WideString& path) noexcept override {
    const std::string name = ToUtf8(path.substr(path.find_last_of(WCHAR('\\')) + 1));
    m_run = Keslet({"delete", std::filesystem::path(name).stem().string()});
    m_dataFileLeft = std::filesystem::exists(m_folder / name);
  }
  std::filesystem::path m_folder;
  ProgramRun m_run;
  bool m_dataFileLeft = false;
};

TEST_F(AttackerRaceTest, ADataFileBeingWrittenIsNotDeletedUnderItsQuarantine) {
  const FileFacts original = MakeAttackersSource(1 << 20);
  DeletionWhileWriting deletion(QuarantineFolder());
  const ResultCode result = QuarantineFile(SourceWindowsPath().c_str(), TEXT("Race"), 1, &deletion);
  EXPECT_NE(deletion.m_run.status, 0) << "the deletion must refuse: " << Described(deletion.m_run);
  EXPECT_TRUE(deletion.m_dataFileLeft);
  std::string wrong;
  const std::vector<FileFacts> entries = CompleteEntries(&wrong);
  EXPECT_EQ(wrong, "");
  if (result == KESLET_ERROR_SUCCESS) {
    ASSERT_EQ(entries.size(), 1u) << "the source is gone without its entry";
    EXPECT_EQ(entries[0], original);
  } else {
    EXPECT_EQ(FactsOf(SourcePath()), original);
  }
}

// 9. A source that stays is not success: a source that cannot be deleted
// now (immutable) waits for the restart, one whose name the attacker takes
// away during the read cannot be deleted; each has its own exit status,
// and --help says which.
TEST_F(AttackerRaceTest, ASourceThatStaysHasItsOwnExitStatus) {
  MakeAttackersSource(1000);
  if (!SetImmutable(SourcePath(), true)) GTEST_SKIP() << "the file system cannot make the source immutable";
  const ProgramRun later = Keslet({"quarantine", "--virus", "Race", SourcePath().string()});
  SetImmutable(SourcePath(), false);

  MakeAttackersSource(kLargeFile);
  std::optional<AttackerProcess> attacker = AttackOn(IN_ACCESS, kSourceName, Swap::kFileToOtherFile, SourcePath());
  ASSERT_TRUE(attacker);
  const ProgramRun kept = Keslet({"quarantine", "--virus", "Race", SourcePath().string()});
  EXPECT_EQ(attacker->NextReport(10s), kMoved);
  EXPECT_EQ(ReadWholeFile(SourcePath()), AttackerTree::kOtherBytes) << "the attacker's file is left alone";

  // Neither is success, nor a mere failure, and --help says which is which.
  // (An immutable file stays through a restart too: it "could not be
  // deleted", like one whose name was taken; the status of a deletion that
  // a restart does carry out is tested with the command.)
  const ProgramRun help = Keslet({"quarantine", "--help"});
  for (const ProgramRun* run : {&later, &kept}) {
    EXPECT_TRUE(run->status != 0 && run->status != 1 && run->status != 2) << Described(*run);
    EXPECT_THAT(help.out, HasSubstr(std::to_string(run->status))) << help.out;
  }
}

// 10. A quarantine that keeps its source, or fails to delete it because the
// attacker took its name during the read, leaves the source's last access
// as it was: the read does not tell the attacker that it was read.
struct AccessTimeCase {
  const char* name;
  bool keepSource;
};

class AccessTimeRace : public AttackerRaceTest, public ::testing::WithParamInterface<AccessTimeCase> {};

TEST_P(AccessTimeRace, AQuarantineThatLeavesItsSourceLeavesItsAccessTime) {
  // 2001-09-09: older than the last write, so that a read on a relatime
  // mount moves it.
  const struct timespec old[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  const std::filesystem::path control = Dir() / "control.bin";
  WriteWholeFile(control, "read me");
  ASSERT_EQ(utimensat(AT_FDCWD, control.c_str(), old, 0), 0);
  (void)ReadWholeFile(control);
  struct stat status {};
  ASSERT_EQ(stat(control.c_str(), &status), 0);
  if (status.st_atim.tv_sec == old[0].tv_sec) GTEST_SKIP() << "the file system does not move access times on reads";

  MakeAttackersSource(kLargeFile);
  ASSERT_EQ(utimensat(AT_FDCWD, SourcePath().c_str(), old, 0), 0);
  std::optional<AttackerProcess> attacker;
  if (!GetParam().keepSource) {
    attacker = AttackOn(IN_ACCESS, kSourceName, Swap::kFileToOtherFile, SourcePath());
    ASSERT_TRUE(attacker);
  }
  const int flags = GetParam().keepSource ? 0 : 1;
  const ResultCode result = KesletCopyAndCrypt(SourceWindowsPath().c_str(), TEXT("Race"), flags);
  RecordProperty("result", result);
  if (attacker) {
    EXPECT_EQ(attacker->NextReport(10s), kMoved);
  }
  const std::filesystem::path source = GetParam().keepSource ? SourcePath() : Moved(SourcePath());
  ASSERT_EQ(stat(source.c_str(), &status), 0) << "result " << result;
  EXPECT_EQ(status.st_atim.tv_sec, old[0].tv_sec) << "result " << result;
}

INSTANTIATE_TEST_SUITE_P(Races, AccessTimeRace,
                         ::testing::Values(AccessTimeCase{"KeepingTheSource", true},
                                           AccessTimeCase{"WhoseNameIsTakenDuringTheRead", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
