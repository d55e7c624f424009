// What the fault sweep, the crash test and the hostile-input tests share:
// one source file made afresh for every run, its entry kept aside so that
// every restore starts from the same bytes, and the invariants that must
// hold on disk whatever an operation met:
//
// - after a quarantine, either the source is as it was and no part of an
//   entry exists, or one complete entry exists that restores to the source
//   exactly, and the source is gone or kept as the result says;
// - after a restore, either the entry is as it was and no target is left,
//   or the target is the original file and the entry is gone;
// - every call leaves as many handles, descriptors and registry keys open as
//   it found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/faults/file_facts.h"
#include "tests/support/restore_test.h"

namespace keslet::testing {

// What may be left because the failure was in a clean-up (the deletion of a
// piece that an operation created): a piece without its entry.
enum class Leftovers { None, OrphansAllowed };

class FaultTest : public RestoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The source, made afresh with `contents`: its Windows path.
  WideString MakeFreshSource(SourceKind kind, const std::string& contents);
  std::filesystem::path SourcePath() const { return m_sourcePath; }
  // Through Z: unless a test puts the source on a drive of its own.
  WideString SourceWindowsPath() const { return m_sourceWindowsPath; }
  void PutSourceOnDrive(char letter, const std::string& type);
  // The source at `path` instead of the test's directory (its directory
  // must exist): the restores then go there too.
  void PutSourceAt(const std::filesystem::path& path);
  // The source made immutable (chattr +i) after it is made: no deletion of
  // it can succeed.
  bool m_undeletableSource = false;

  // Empties the quarantine folder and the pending deletions.
  void ClearQuarantine();

  // Quarantines a fresh source and keeps its entry's bytes: RestoreFromKept
  // puts them back for every run.
  void KeepEntryOf(SourceKind kind, const std::string& contents);
  void PutKeptEntryBack();
  // Into the recorded directory, or into `destPath`.
  ResultCode RestoreKept(const WCHAR* destPath = nullptr, bool overwrite = false) const;
  // The kept entry's files as they are now, and as they were kept.
  EntrySnapshot KeptEntryNow() const { return SnapshotOf(m_kept.files); }
  EntrySnapshot KeptEntry() const { return EntrySnapshot{m_keptDescriptor, m_keptDataFile}; }
  const std::filesystem::path& QuarantinedDescriptor() const { return m_kept.files.descriptor; }
  const std::filesystem::path& QuarantinedDataFile() const { return m_kept.files.dataFile; }

  // The invariants; empty when they hold, else what is wrong. `original`
  // is the source as it was before the quarantine.
  std::string QuarantineViolation(ResultCode result, const FileFacts& original, Leftovers leftovers);
  std::string RestoreViolation(ResultCode result, Leftovers leftovers);
  // After a process was killed: the same, without a result. A quarantine
  // may have left a complete entry beside a source it did not delete yet;
  // a restore a partial target beside an entry it did not change.
  std::string KilledQuarantineViolation(const FileFacts& original);
  std::string KilledRestoreViolation();

  // What the process has open, to compare before and after a call.
  struct OpenResources {
    size_t handles, descriptors, registryKeys;
    bool operator==(const OpenResources&) const = default;
  };
  static OpenResources Open();

  // What the entry of `descriptor` restores to, as a copy (the entry kept);
  // nullopt with `why` set when it does not read or does not restore.
  std::optional<FileFacts> RestoredCopyOf(const std::filesystem::path& descriptor, std::string* why);
  // The complete entries of the quarantine folder, by what they restore to;
  // what else lies there is added to `wrong`.
  std::vector<FileFacts> CompleteEntries(std::string* wrong);

  FileFacts m_original;  // the source the kept entry was made from

 private:
  // Complete entries in the folder: descriptors that read and whose data
  // file restores (as a copy, the entry kept) to `original`. Also says
  // what else lies in the folder.
  struct FolderVerdict {
    int completeEntries = 0;
    int brokenDescriptors = 0;  // descriptors that do not read or do not restore
    int otherFiles = 0;         // data files and temporaries outside complete entries
    std::string notes;
  };
  FolderVerdict JudgeFolder(const FileFacts& original);
  bool RestoresTo(const std::filesystem::path& descriptor, const FileFacts& original, std::string* why);

  std::filesystem::path m_sourcePath;
  WideString m_sourceWindowsPath;
  QuarantinedFile m_kept;
  std::optional<std::string> m_keptDescriptor;
  std::optional<std::string> m_keptDataFile;
  bool m_withoutSecurityOk = false;
};

}  // namespace keslet::testing
