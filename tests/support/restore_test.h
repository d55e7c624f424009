// What the tests of the restore share: entries made by the library's own
// quarantine or written here record by record (so that a test can hold
// alternate streams, several file records or damage on every target), the
// restore called on them, the lines it logs, and the entry's files compared
// before and after.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/operation_test.h"

namespace keslet::testing {

// One entry's file as a restore names it.
struct QuarantinedFile {
  WideString descriptor;  // the descriptor's Windows path
  WideString name;        // the record's name
  WideString path;        // the record's directory, ending in a backslash
  EntryFiles files;       // the entry's two files, natively
};

// A backup stream record in clear: header, name and contents.
struct StreamSpec {
  DWORD id = BACKUP_DATA;
  std::u16string name;  // ":NAME:$DATA" for an alternate data stream
  std::string contents;
  DWORD attributes = 0;
};

Bytes StreamRecordBytes(const StreamSpec& stream);

// What a handmade entry holds. `dataStreams` go into the data file,
// scrambled; `nonData` is the non-data block as its Base64 text.
struct HandmadeEntry {
  std::vector<StreamSpec> dataStreams;
  std::vector<StreamSpec> nonData;
  // The records; the first is the one the tests restore. Its `size` is that
  // of the first data stream unless set.
  std::vector<OriginalFileRecord> records;
  std::optional<LONGLONG> size;
};

// The files' bytes, to tell whether an entry is as it was.
struct EntrySnapshot {
  std::optional<std::string> descriptor;
  std::optional<std::string> dataFile;
  bool operator==(const EntrySnapshot&) const = default;
};
EntrySnapshot SnapshotOf(const EntryFiles& files);

class RestoreTest : public OperationTest {
 protected:
  // The library ready as for a quarantine, no user registered; under Wine,
  // the tests' BackupWrite in place too.
  void SetUp() override;

  // `relative` below the test's directory with `contents`, quarantined with
  // the source's deletion; the test fails when the quarantine does.
  QuarantinedFile Quarantine(const std::string& relative, const std::string& contents);
  // The entry whose descriptor a quarantine just wrote: the one in the
  // folder that is not in `before`.
  QuarantinedFile NewEntry(const std::vector<std::string>& before) const;

  // Writes `entry` into the quarantine folder as `baseName`.zrq and
  // `baseName`.xml, with the entry-wide digests the data file gives.
  QuarantinedFile WriteEntry(const std::string& baseName, const HandmadeEntry& entry) const;
  // Reads the descriptor of `file`, lets `edit` change the entry and writes
  // it back, as a tool that is not the library might.
  void EditEntry(const QuarantinedFile& file, const std::function<void(QuarantineEntry&)>& edit) const;
  // A plain record of `name` in the test's directory `directory`.
  OriginalFileRecord RecordOf(const std::string& name, const std::string& directory = "") const;

  ResultCode Restore(const QuarantinedFile& file, const WCHAR* destPath = nullptr,
                     bool keepEntry = false, bool overwrite = false) const;

  // The lines of a restore that logged the target directory `directory` as
  // given and then ended as `ending`.
  static std::string RestoreLines(const WideString& directory, std::initializer_list<std::string> ending);
};

}  // namespace keslet::testing
