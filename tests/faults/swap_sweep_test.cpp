// The swap sweep: each operation runs once to list the calls it makes that
// ask the fault seam, then once for every call n and every swap an attacker
// who owns a directory on the path would make (attacker_tree.h): exactly as
// call n begins, the directory is replaced by a link to a tree of root's
// files of the same names, or the file by another file, or by a hard link
// to one of root's. Deterministic where a real attacker races.
//
// After each run: root's tree is as it was (names, bytes, modes, owners);
// in the attacker's tree nothing changed but what the operation itself was
// to change, on the file it checked (the quarantined file's name gone, the
// restored file at its name); the operation returned an error or completed
// on the file it opened (an entry that restores to exactly that file, the
// entry of a restore gone only when its file is back); nothing stays open.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/entry_removal.h"
#include "cli/quarantine_folder.h"
#include "operations/restore_target.h"
#include "platform/posix/faults.h"
#include "platform/posix/link_safe_open.h"
#include "platform/posix/pending_deletes.h"
#include "tests/faults/attacker_tree.h"
#include "tests/faults/fault_test.h"

namespace {

using namespace keslet;
using namespace keslet::testing;
namespace faults = keslet::posix::faults;

constexpr char kSourceName[] = "source.bin";

// One run, with what the attacker's swap did and the attacker's tree as the
// operation found it, the swap made (attacker_tree.h, WithSwap).
struct SwapRun {
  ResultCode result = KESLET_ERROR_SUCCESS;
  std::optional<Swapped> swapped;
  TreeSnapshot homeAtSwap;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class SwapSweepTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    m_tree.Build({kSourceName});
    PutSourceAt(m_tree.directory("d") / kSourceName);
  }

  // Two chunks of the transfer buffer and a bit: calls inside the chunk
  // loops are swapped at too.
  const std::string m_contents = PatternBytes(140 * 1000, 3);
  AttackerTree m_tree{m_dir.native(), {"d", "e"}};

  // A fresh attacker's tree with the source in it, the attacker's.
  void MakeAttackersSource() {
    m_tree.Build({kSourceName});
    MakeFreshSource(SourceKind::StreamsAndAcl, m_contents);
    AttackerTree::GiveToAttacker(SourcePath());
  }

  // `prepare` makes the state before each run, `run` runs the operation,
  // `target` names what a swap changes at that moment, `check` judges a run
  // (empty when it is sound).
  template <class Prepare, class Operation, class Target, class Check>
  void Sweep(const std::string& operation, Prepare prepare, Operation run, Target target, Check check,
             ResultCode expected = KESLET_ERROR_SUCCESS) {
    faults::ScopedFaults scope;
    prepare();
    faults::StartCounting();
    const ResultCode clean = run();
    const std::vector<std::string> calls = faults::StopCounting();
    ASSERT_EQ(clean, expected) << operation << " without a swap";
    ASSERT_FALSE(calls.empty());
    std::vector<std::string> violations;
    size_t runs = 0;
    for (Swap swap : kAllSwaps) {
      for (unsigned n = 1; n <= calls.size(); ++n) {
        prepare();
        const TreeSnapshot victim = TreeOf(m_tree.victim());
        SwapRun swapRun;
        swapRun.homeAtSwap = TreeOf(m_tree.home());
        std::string actionError;
        const OpenResources before = Open();
        faults::RunAtCall(n, [&] {
          try {
            swapRun.swapped = m_tree.Apply(swap, target(swap));
          } catch (const std::exception& error) {
            actionError = std::string("the swap failed: ") + error.what() + "; ";
          }
        });
        swapRun.result = run();
        faults::Reset();
        if (swapRun.swapped) swapRun.homeAtSwap = WithSwap(swapRun.homeAtSwap, m_tree.home(), *swapRun.swapped);
        ++runs;
        std::string wrong = actionError + check(swapRun);
        if (std::string changed = TreeChanges(victim, TreeOf(m_tree.victim())); !changed.empty())
          wrong += "root's tree changed: " + changed;
        if (!(Open() == before)) wrong += "a handle, descriptor or registry key stays open; ";
        if (!wrong.empty()) {
          violations.push_back(std::string(NameOf(swap)) + " at call " + std::to_string(n) + " (" +
                               calls[n - 1] + ", " + (swapRun.swapped ? "swapped" : "nothing to swap") +
                               "), result " + std::to_string(swapRun.result) + ": " + wrong);
        }
      }
    }
    std::ostringstream all;
    for (const std::string& v : violations) all << "\n  " << v;
    EXPECT_TRUE(violations.empty()) << operation << ": " << violations.size() << " of " << runs
                                    << " runs broke an invariant:" << all.str();
    RecordProperty(operation + "_calls", static_cast<int>(calls.size()));
  }

  std::string QuarantineViolation(const SwapRun& run, bool deleteSource) {
    std::string wrong;
    const std::vector<FileFacts> entries = CompleteEntries(&wrong);
    const bool entryMade = run.result == KESLET_ERROR_SUCCESS || run.result == KESLET_ERROR_NEED_REBOOT;
    if (entries.size() != (entryMade ? 1u : 0u))
      wrong += std::to_string(entries.size()) + " complete entries; ";
    const TreeSnapshot after = TreeOf(m_tree.home());
    if (run.result == KESLET_ERROR_SUCCESS && deleteSource) {
      // One name went, the file's that the entry holds, and nothing else
      // changed.
      std::vector<std::string> removed;
      for (const auto& [name, facts] : run.homeAtSwap) {
        if (after.find(name) == after.end()) removed.push_back(name);
      }
      TreeSnapshot expected = run.homeAtSwap;
      for (const std::string& name : removed) expected.erase(name);
      wrong += TreeChanges(expected, after);
      if (removed.size() != 1) {
        wrong += std::to_string(removed.size()) + " names went; ";
      } else if (entries.size() == 1 && !(run.homeAtSwap.at(removed[0]) == entries[0])) {
        wrong += "the entry is not of " + removed[0] + ", which went; ";
      }
      return wrong;
    }
    // Nothing of the attacker's tree changed, and an entry is of a file
    // that the path held when the quarantine opened it.
    if (std::string changed = TreeChanges(run.homeAtSwap, after); !changed.empty())
      wrong += "the attacker's tree changed: " + changed;
    if (entries.size() == 1) {
      bool known = false;
      for (const auto& [name, facts] : run.homeAtSwap) known = known || facts == entries[0];
      if (!known) wrong += "the entry is of no file of the attacker's tree; ";
    }
    return wrong;
  }

  void SweepQuarantine(bool deleteSource) {
    Sweep(
        deleteSource ? "quarantine" : "quarantine_keeping_the_source",
        [&] {
          ClearQuarantine();
          MakeAttackersSource();
          m_output.Clear();
        },
        [&] { return KesletCopyAndCrypt(SourceWindowsPath().c_str(), TEXT("Swap"), deleteSource ? 1 : 0); },
        [&](Swap swap) { return swap == Swap::kDirectoryToLink ? m_tree.directory("d") : SourcePath(); },
        [&](const SwapRun& run) { return QuarantineViolation(run, deleteSource); });
  }

  // What a restore into `destination` (a directory of the attacker's tree)
  // may change there: its temporary file, which must not stay, and the
  // target's name, which on success holds the original.
  std::string RestoreViolation(const SwapRun& run, const std::string& destination) {
    std::string wrong;
    const bool restored = run.result == KESLET_ERROR_SUCCESS;
    const EntrySnapshot entry = KeptEntryNow();
    if (restored && (entry.descriptor || entry.dataFile)) wrong += "success, and the entry is still there; ";
    if (!restored && !(entry == KeptEntry())) wrong += "the entry changed; ";
    const TreeSnapshot after = TreeOf(m_tree.home());
    std::set<std::string> names;
    for (const auto& [name, facts] : run.homeAtSwap) names.insert(name);
    for (const auto& [name, facts] : after) names.insert(name);
    const std::string target = (std::filesystem::path(destination) / kSourceName).string();
    const std::string movedTarget =
        (std::filesystem::path(destination + kMovedSuffix) / kSourceName).string();
    const std::string suffix = ToUtf8(kRestoreTemporarySuffix);
    // The target's name, or where the attacker moved the target's
    // directory or the restored file once it was in place.
    auto targetName = [&](const std::string& name) {
      return name == target || name == movedTarget || name == target + kMovedSuffix;
    };
    bool placed = false;
    for (const auto& [name, facts] : after) placed = placed || (targetName(name) && facts == m_original);
    if (restored && !placed) wrong += "success, and the original is not at " + target + "; ";
    for (const std::string& name : names) {
      auto was = run.homeAtSwap.find(name);
      auto now = after.find(name);
      const bool planted = run.swapped && run.swapped->planted &&
                           *run.swapped->planted == m_tree.home() / name;
      if (EndsWith(name, suffix) && now != after.end() && !planted) {
        wrong += "a temporary file stays: " + name + "; ";
        continue;
      }
      if (was != run.homeAtSwap.end() && now != after.end() && was->second == now->second) continue;
      if (was == run.homeAtSwap.end() && now == after.end()) continue;
      // The restore's own file, which the attacker renamed while it was
      // being written.
      if (EndsWith(name, suffix + kMovedSuffix)) continue;
      if (EndsWith(name, suffix) && now == after.end()) continue;  // the temporary, gone
      if (restored && targetName(name) && now != after.end() && now->second == m_original) continue;
      TreeSnapshot before, changed;
      if (was != run.homeAtSwap.end()) before.insert(*was);
      if (now != after.end()) changed.insert(*now);
      wrong += TreeChanges(before, changed);
    }
    return wrong;
  }

  // An old file of the attacker's at the target, for the restores that
  // replace it.
  void PutOldFileAt(const std::filesystem::path& path, mode_t mode) {
    WriteWholeFile(path, "the old file\n");
    chmod(path.c_str(), mode);
    AttackerTree::GiveToAttacker(path);
  }

  // `oldMode`: the mode of a file at the target that the restore replaces;
  // 0 for none.
  void SweepRestore(const std::string& destination, mode_t oldMode) {
    const bool overwrite = oldMode != 0;
    m_tree.Build({kSourceName});
    KeepEntryOf(SourceKind::StreamsAndAcl, m_contents);
    const WideString destPath = WindowsPathOf(m_tree.directory(destination));
    const bool inPlace = destination == "d";
    const std::string operation = std::string("restore") + (inPlace ? "" : "_to") + (overwrite ? "_overwrite" : "") +
                                  ((oldMode & 0200) == 0 && overwrite ? "_read_only" : "");
    Sweep(
        operation,
        [&] {
          m_tree.Build({kSourceName});
          PutKeptEntryBack();
          if (overwrite) PutOldFileAt(m_tree.directory(destination) / kSourceName, oldMode);
        },
        [&] { return RestoreKept(inPlace ? nullptr : destPath.c_str(), overwrite); },
        [&](Swap swap) {
          const std::filesystem::path folder = m_tree.directory(destination);
          if (swap == Swap::kDirectoryToLink) return folder;
          // The restore's temporary file once it exists, else the target's
          // name.
          std::error_code error;
          for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
            if (EndsWith(file.path().filename().string(), ToUtf8(kRestoreTemporarySuffix))) return file.path();
          }
          return folder / kSourceName;
        },
        [&](const SwapRun& run) { return RestoreViolation(run, destination); });
  }
};

TEST_F(SwapSweepTest, AQuarantineActsOnlyOnTheFileItOpened) { SweepQuarantine(true); }

TEST_F(SwapSweepTest, AQuarantineThatKeepsTheSourceChangesNothingOfTheAttackersOrRoots) {
  SweepQuarantine(false);
}

struct RestoreSweepCase {
  const char* name;
  const char* destination;  // a directory of the attacker's tree; "d" is where the file was
  mode_t oldMode;           // the file the restore replaces, 0 for none (no overwrite)
  const char* fault = nullptr;
};

class RestoreSwapSweepTest : public SwapSweepTest, public ::testing::WithParamInterface<RestoreSweepCase> {};

TEST_P(RestoreSwapSweepTest, ARestoreWritesOnlyItsOwnFileAndPutsItOnlyAtItsName) {
  if (GetParam().fault != nullptr) GTEST_SKIP() << "FAULT: " << GetParam().fault;
  SweepRestore(GetParam().destination, GetParam().oldMode);
}

// A read-only file in the way loses the attribute for the rename
// (restore_target.cpp, FileInTheWay) and gets it back by its path: once
// the path leads elsewhere, it keeps its write bits although the restore
// failed.
INSTANTIATE_TEST_SUITE_P(
    Restores, RestoreSwapSweepTest,
    ::testing::Values(RestoreSweepCase{"InPlace", "d", 0}, RestoreSweepCase{"InPlaceOverwriting", "d", 0644},
                      RestoreSweepCase{"ToAnotherFolder", "e", 0},
                      RestoreSweepCase{"ToAnotherFolderOverwriting", "e", 0644},
                      RestoreSweepCase{"InPlaceOverwritingAReadOnlyFile", "d", 0444}),
    [](const auto& info) { return std::string(info.param.name); });

// keslet delete: the entry's files are removed by name in the quarantine
// folder, which here lies in the attacker's tree (a folder that another user
// can write). Such a folder is not even scanned, so nothing of it is removed;
// whatever is swapped in, root's tree keeps every file and the entry stays
// whole.
TEST_F(SwapSweepTest, ADeletionOfAnEntryRemovesOnlyItsOwnNames) {
  KeepEntryOf(SourceKind::DataOnly, m_contents);
  const std::string id = QuarantinedDescriptor().stem().string();
  const std::vector<std::string> entryNames = {id + ".xml", id + ".zrq", id + ".xml.deleting"};
  const std::filesystem::path folder = m_tree.directory("q");
  std::string removal;
  Sweep(
      "delete",
      [&] {
        m_tree.Build(entryNames);
        std::filesystem::create_directory(folder);
        chmod(folder.c_str(), 0777);
        std::filesystem::copy_file(QuarantinedDescriptor(), folder / entryNames[0]);
        std::filesystem::copy_file(QuarantinedDataFile(), folder / entryNames[1]);
      },
      [&] {
        std::string error;
        std::optional<std::vector<cli::EntryFiles>> scanned =
            cli::ScanQuarantineFolder(WindowsPathOf(folder), error);
        if (!scanned || scanned->size() != 1) return KESLET_ERROR_CANNOT_LOAD_XML;
        removal = cli::RemoveEntry(scanned->front());
        return removal.empty() ? KESLET_ERROR_SUCCESS : KESLET_ERROR_CANNOT_WRITE_DESTINATION;
      },
      [&](Swap swap) { return swap == Swap::kDirectoryToLink ? folder : folder / entryNames[1]; },
      [&](const SwapRun& run) {
        // Only the entry's two names may go, in the folder or where the
        // attacker moved it; a removal that failed may leave its
        // descriptor set aside (which `verify` names), never a data file
        // without a descriptor.
        TreeSnapshot expected = run.homeAtSwap;
        TreeSnapshot after = TreeOf(m_tree.home());
        std::string wrong;
        for (const std::string& in : {std::string("q/"), std::string("q") + kMovedSuffix + "/"}) {
          for (const std::string& name : {entryNames[0], entryNames[1]}) {
            if (after.find(in + name) == after.end()) expected.erase(in + name);
          }
          const bool setAside = after.erase(in + entryNames[2]) != 0;
          if (setAside && run.result == KESLET_ERROR_SUCCESS) wrong += "success, and the descriptor is set aside; ";
          const bool descriptor = setAside || after.count(in + entryNames[0]) != 0;
          if (after.count(in + entryNames[1]) != 0 && !descriptor && run.homeAtSwap.count(in + entryNames[1]) != 0 &&
              run.homeAtSwap.at(in + entryNames[1]).contents == ReadWholeFile(QuarantinedDataFile()))
            wrong += "a data file without its descriptor; ";
        }
        wrong += TreeChanges(expected, after);
        if (!wrong.empty()) wrong += "(" + removal + ") ";
        return wrong;
      },
      KESLET_ERROR_CANNOT_LOAD_XML);
}

// keslet pending --run: the library's deletion at restart, after each swap
// the attacker can make between the quarantine and the restart. The calls
// that carry it out ask no fault seam, so the swap comes before them; the
// race with them is in attacker_race_test.cpp.
TEST_F(SwapSweepTest, APendingDeletionDeletesOnlyTheFileItRecorded) {
  struct Case {
    std::optional<Swap> swap;
    posix::PendingOutcome outcome;
  } const cases[] = {
      {std::nullopt, posix::PendingOutcome::kDeleted},
      {Swap::kDirectoryToLink, posix::PendingOutcome::kFailed},
      {Swap::kFileToOtherFile, posix::PendingOutcome::kChanged},
      {Swap::kFileToHardLink, posix::PendingOutcome::kChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swap ? NameOf(*c.swap) : "no swap");
    MakeAttackersSource();
    posix::PendingDelete record{SourcePath().string(), posix::FileFingerprint{}};
    posix::PinnedName place;
    ASSERT_EQ(posix::PinLastComponent(record.path, &place), 0);
    ASSERT_EQ(posix::FingerprintOf(place.directory.get(), place.name, &*record.file), 0);
    std::optional<Swapped> swapped;
    if (c.swap) {
      swapped = m_tree.Apply(*c.swap, *c.swap == Swap::kDirectoryToLink ? m_tree.directory("d") : SourcePath());
      ASSERT_TRUE(swapped);
    }
    const TreeSnapshot home = TreeOf(m_tree.home());
    const TreeSnapshot victim = TreeOf(m_tree.victim());
    const posix::PendingResult result = posix::CarryOutPendingDelete(record);
    EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(c.outcome)) << strerror(result.error);
    EXPECT_EQ(TreeChanges(victim, TreeOf(m_tree.victim())), "");
    TreeSnapshot expected = home;
    if (!c.swap) expected.erase("d/source.bin");
    EXPECT_EQ(TreeChanges(expected, TreeOf(m_tree.home())), "");
  }
}

}  // namespace
