#include "tests/faults/fault_test.h"

#include <sstream>

#include "platform/posix/faults.h"
#include "platform/posix/handles.h"
#include "platform/posix/registry.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

// The restore's last resort creates the target without the rights that
// security needs and leaves it out: the data must still be exact.
constexpr char kWithoutSecurityLine[] = "nu voi putea face restore la security streams";

// Blanks owner, group, mode and the access ACL in a copy, so that two files can be compared on the
// rest; other extended attributes still count.
FileFacts WithoutSecurity(FileFacts facts) {
  facts.owner = 0;
  facts.group = 0;
  facts.mode = 0;
  facts.attributes.erase("system.posix_acl_access");
  return facts;
}

std::string Describe(const std::optional<FileFacts>& facts) {
  if (!facts) return "nothing";
  std::ostringstream out;
  PrintTo(*facts, &out);
  return out.str();
}

}  // namespace

void FaultTest::SetUp() {
  RestoreTest::SetUp();
  std::filesystem::create_directories(m_dir.native("verify"));
  PutSourceAt(m_dir.native("source.bin"));
}

// An immutable file cannot be deleted, so the flag has to go before the base class tears down.
void FaultTest::TearDown() {
  SetImmutable(SourcePath(), false);
  RestoreTest::TearDown();
}

void FaultTest::PutSourceAt(const std::filesystem::path& path) {
  m_sourcePath = path;
  m_sourceWindowsPath = WindowsPathOf(path);
}

// Maps the drive onto the test's own folder, so with 'R' the same file is reached as
// R:\source.bin. Call it after SetUp, which sets the path back to the default.
void FaultTest::PutSourceOnDrive(char letter, const std::string& type) {
  m_machine.AddDrive(letter, m_dir.native(), type);
  m_sourceWindowsPath = FromUtf8(std::string(1, letter) + ":\\source.bin");
}

// The flag left by an earlier run would make the removal throw, so it is lifted first; it is set
// again last, once the contents are written.
WideString FaultTest::MakeFreshSource(SourceKind kind, const std::string& contents) {
  SetImmutable(SourcePath(), false);
  std::filesystem::remove(SourcePath());
  MakeSourceFile(SourcePath(), kind, contents);
  if (m_undeletableSource && !SetImmutable(SourcePath(), true)) ADD_FAILURE() << "cannot make the source immutable";
  return SourceWindowsPath();
}

void FaultTest::ClearQuarantine() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(QuarantineFolder(), error))
    std::filesystem::remove_all(entry.path(), error);
  // A list left from an earlier run could name the same source and satisfy the check for a
  // deletion at restart.
  std::filesystem::remove(m_machine.prefix() / "pending-deletes", error);
}

void FaultTest::KeepEntryOf(SourceKind kind, const std::string& contents) {
  ClearQuarantine();
  const WideString source = MakeFreshSource(kind, contents);
  m_original = *FactsOf(SourcePath());
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Sweep"), 1), KESLET_ERROR_SUCCESS);
  // The folder was emptied above, so with no earlier names to exclude this finds the entry just
  // made.
  m_kept = NewEntry({});
  const EntrySnapshot snapshot = SnapshotOf(m_kept.files);
  m_keptDescriptor = snapshot.descriptor;
  m_keptDataFile = snapshot.dataFile;
  ASSERT_TRUE(m_keptDescriptor && m_keptDataFile);
}

// Rebuilds the state before a restore from the stored bytes instead of quarantining again, so that
// repeated runs start from the same entry. The log is cleared as well, because RestoreViolation
// searches it for the line about missing security.
void FaultTest::PutKeptEntryBack() {
  ClearQuarantine();
  SetImmutable(SourcePath(), false);
  std::filesystem::remove(SourcePath());
  WriteWholeFile(m_kept.files.descriptor, *m_keptDescriptor);
  WriteWholeFile(m_kept.files.dataFile, *m_keptDataFile);
  m_output.Clear();
}

ResultCode FaultTest::RestoreKept(const WCHAR* destPath, bool overwrite) const {
  return Restore(m_kept, destPath, false, overwrite);
}

// The counts mean something only beside another set taken earlier: the sweep compares those before
// and after a run.
FaultTest::OpenResources FaultTest::Open() {
  return OpenResources{posix::OpenHandleCount(), OpenDescriptors(), posix::OpenRegistryKeyCount()};
}

std::optional<FileFacts> FaultTest::RestoredCopyOf(const std::filesystem::path& descriptor, std::string* why) {
  QuarantineEntry entry;
  const WideString path = WindowsPathOf(descriptor);
  if (!entry.LoadDescriptor(path.c_str()) || entry.FileCount() != 1) {
    *why = descriptor.filename().string() + " does not read";
    return std::nullopt;
  }
  entry.SelectFile(0);
  const std::filesystem::path copy = m_dir.native("verify") / ToUtf8(*entry.name);
  std::filesystem::remove(copy);
  const WideString verify = m_dir.windows("verify");
  const ResultCode result = KesletDecryptAndRestore(path.c_str(), entry.name->c_str(), entry.path->c_str(),
                                                    verify.c_str(), 1, 0);
  std::optional<FileFacts> restored = FactsOf(copy);
  std::filesystem::remove(copy);
  if (result != KESLET_ERROR_SUCCESS || !restored) {
    *why = descriptor.filename().string() + " restores (" + std::to_string(result) + ") to " + Describe(restored);
    return std::nullopt;
  }
  return restored;
}

std::vector<FileFacts> FaultTest::CompleteEntries(std::string* wrong) {
  std::vector<FileFacts> entries;
  std::vector<std::string> accounted;
  for (const std::string& name : QuarantineContents()) {
    const std::filesystem::path path = QuarantineFolder() / name;
    if (path.extension() != ".xml") continue;
    std::string why;
    if (std::optional<FileFacts> restored = RestoredCopyOf(path, &why)) {
      entries.push_back(std::move(*restored));
      accounted.push_back(path.stem().string() + ".zrq");
    } else {
      *wrong += "a descriptor of no complete entry: " + why + "; ";
    }
    accounted.push_back(name);
  }
  for (const std::string& name : QuarantineContents()) {
    if (std::find(accounted.begin(), accounted.end(), name) == accounted.end())
      *wrong += "a piece of no entry: " + name + "; ";
  }
  return entries;
}

bool FaultTest::RestoresTo(const std::filesystem::path& descriptor, const FileFacts& original,
                           std::string* why) {
  const std::optional<FileFacts> restored = RestoredCopyOf(descriptor, why);
  if (restored && !(*restored == original)) {
    *why = descriptor.filename().string() + " restores to " + Describe(restored) + " instead of " + Describe(original);
    return false;
  }
  return restored.has_value();
}

FaultTest::FolderVerdict FaultTest::JudgeFolder(const FileFacts& original) {
  // The judgement runs a restore itself, and a fault still armed would strike that one.
  posix::faults::Reset();
  FolderVerdict verdict;
  std::vector<std::string> accounted;
  for (const std::string& name : QuarantineContents()) {
    const std::filesystem::path path = QuarantineFolder() / name;
    if (path.extension() != ".xml") continue;
    std::string why;
    if (RestoresTo(path, original, &why)) {
      ++verdict.completeEntries;
      accounted.push_back(name);
      accounted.push_back(path.stem().string() + ".zrq");
    } else {
      ++verdict.brokenDescriptors;
      verdict.notes += why + "; ";
      // Only the descriptor is accounted for, so its data file counts as a stray too: a broken
      // a.xml beside a.zrq gives one broken descriptor and one other file.
      accounted.push_back(name);
    }
  }
  for (const std::string& name : QuarantineContents()) {
    if (std::find(accounted.begin(), accounted.end(), name) != accounted.end()) continue;
    ++verdict.otherFiles;
    verdict.notes += "left: " + name + "; ";
  }
  return verdict;
}

std::string FaultTest::QuarantineViolation(ResultCode result, const FileFacts& original, Leftovers leftovers) {
  const FolderVerdict folder = JudgeFolder(original);
  const std::optional<FileFacts> source = FactsOf(SourcePath());
  std::ostringstream wrong;
  if (folder.brokenDescriptors != 0) wrong << "a descriptor of no complete entry; ";
  // Stray pieces are tolerated only after a failed deletion, and even then not beside a complete
  // entry.
  if (folder.otherFiles != 0 && (leftovers == Leftovers::None || folder.completeEntries != 0))
    wrong << "pieces of no entry; ";
  const bool entryMade = result == KESLET_ERROR_SUCCESS || result == KESLET_ERROR_NEED_REBOOT;
  if (entryMade && folder.completeEntries != 1) wrong << "result " << result << " without one complete entry; ";
  // A failed clean-up may leave the entry it was to take back, whole.
  if (!entryMade && folder.completeEntries > (leftovers == Leftovers::OrphansAllowed ? 1 : 0))
    wrong << "result " << result << " beside a complete entry; ";
  if (result == KESLET_ERROR_SUCCESS && source) wrong << "the source is still there; ";
  // This covers the reboot result too: the source must still be there unchanged, since its
  // deletion is merely scheduled.
  if (result != KESLET_ERROR_SUCCESS && !(source && *source == original))
    wrong << "result " << result << " and the source is " << Describe(source) << "; ";
  if (result == KESLET_ERROR_NEED_REBOOT &&
      (!std::filesystem::exists(m_machine.prefix() / "pending-deletes") ||
       ReadWholeFile(m_machine.prefix() / "pending-deletes").find(SourcePath().string()) == std::string::npos))
    wrong << "result 15 without the source's deletion at restart; ";
  if (!wrong.str().empty()) wrong << folder.notes;
  return wrong.str();
}

std::string FaultTest::RestoreViolation(ResultCode result, Leftovers leftovers) {
  posix::faults::Reset();
  const std::optional<FileFacts> target = FactsOf(SourcePath());
  const EntrySnapshot entry = SnapshotOf(m_kept.files);
  std::ostringstream wrong;
  if (result == KESLET_ERROR_SUCCESS) {
    const bool withoutSecurity = Logged().find(kWithoutSecurityLine) != std::string::npos;
    // Security is left out of the comparison only if the log admits that the restore dropped it;
    // otherwise a wrong owner or mode is a violation.
    const bool exact = target && (*target == m_original ||
                                  (withoutSecurity && WithoutSecurity(*target) == WithoutSecurity(m_original)));
    if (!exact) wrong << "success, and the target is " << Describe(target) << "; ";
    const bool entryGone = !entry.descriptor && !entry.dataFile;
    const bool entryKept = entry.descriptor == m_keptDescriptor && entry.dataFile == m_keptDataFile;
    // A failed deletion of the descriptor or the data file after success
    // leaves what a host can delete: the whole entry, or a data file alone.
    const bool leftoverAllowed = leftovers == Leftovers::OrphansAllowed && (entryKept || !entry.descriptor);
    if (!entryGone && !leftoverAllowed) wrong << "success, and the entry is neither gone nor whole; ";
    if (entry.descriptor && !entry.dataFile) wrong << "a descriptor without its data file; ";
  } else {
    if (entry.descriptor != m_keptDescriptor || entry.dataFile != m_keptDataFile)
      wrong << "result " << result << " and the entry changed; ";
    if (target && leftovers == Leftovers::None) wrong << "result " << result << " and a target is left; ";
  }
  // Without permitted leftovers the folder holds the descriptor and data file, or nothing after a
  // success. This also catches extra files, which the snapshot of the kept entry would not show.
  if (leftovers == Leftovers::None && QuarantineContents().size() != 2 &&
      !(result == KESLET_ERROR_SUCCESS && QuarantineContents().empty()))
    wrong << "the quarantine folder holds " << QuarantineContents().size() << " files; ";
  return wrong.str();
}

// Looser than QuarantineViolation, since a killed process returns no result and cannot clean up.
// Stray pieces are no violation, nor is a whole source beside one complete entry; a missing source
// demands exactly one.
std::string FaultTest::KilledQuarantineViolation(const FileFacts& original) {
  const FolderVerdict folder = JudgeFolder(original);
  const std::optional<FileFacts> source = FactsOf(SourcePath());
  std::ostringstream wrong;
  if (folder.brokenDescriptors != 0) wrong << "a descriptor of no complete entry; ";
  if (folder.completeEntries > 1) wrong << folder.completeEntries << " entries of one source; ";
  if (!source && folder.completeEntries != 1) wrong << "the source is gone without a complete entry; ";
  if (source && !(*source == original)) wrong << "the source is " << Describe(source) << "; ";
  if (!wrong.str().empty()) wrong << folder.notes;
  return wrong.str();
}

// While the descriptor exists, the entry must be unchanged and the target may be in any state,
// even half written. Once it is gone, the target must match the original exactly, and a data file
// left alone is accepted.
std::string FaultTest::KilledRestoreViolation() {
  const std::optional<FileFacts> target = FactsOf(SourcePath());
  const EntrySnapshot entry = SnapshotOf(m_kept.files);
  const bool entryKept = entry.descriptor == m_keptDescriptor && entry.dataFile == m_keptDataFile;
  std::ostringstream wrong;
  if (entry.descriptor && !entryKept) wrong << "the entry changed; ";
  if (!entry.descriptor && !(target && *target == m_original))
    wrong << "the descriptor is gone and the target is " << Describe(target) << "; ";
  if (entry.descriptor && !entry.dataFile) wrong << "a descriptor without its data file; ";
  return wrong.str();
}

}  // namespace keslet::testing
