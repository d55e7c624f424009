// What the tests of the operations share: a test machine with its own
// registry and quarantine folder, the library initialised with its trace
// output captured, and readers that take a quarantine entry apart with the
// store's own code (the descriptor reader, the stream header parser and the
// record pass that recomputes both digest lists).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "keslet.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "store/quarantine_entry.h"
#include "store/stream_header.h"
#include "tests/support/debug_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace keslet::testing {

using Bytes = std::vector<BYTE>;

// One stream record of a data file as stored, and its contents unscrambled.
struct StoredRecord {
  StreamHeader header;
  Bytes headerAndName;  // the 20 header bytes and the name, in clear
  Bytes contents;       // unscrambled
};

// A data file split into its records; `hash` and `qhash` are the joined
// digest lists recomputed from its bytes. `complete` is false when the file
// ends inside a record.
struct ReadBackDataFile {
  std::vector<StoredRecord> records;
  std::string hash;
  std::string qhash;
  bool complete = true;
};

ReadBackDataFile ReadDataFile(const std::filesystem::path& path);

// The stream name of a record as text ("" for the unnamed data stream).
std::string StreamName(const StoredRecord& record);

// `count` bytes of a pattern that does not repeat within 64 KiB.
std::string PatternBytes(size_t count, unsigned seed = 1);

// Under Wine: whether the tests' BackupRead and, when `write`, BackupWrite
// are patched into this executable (tests/support/wine_backup_shim.h).
// Elsewhere always true.
bool WineBackupShimsInPlace(bool write);

// The entry's two files, found by their extensions in a quarantine folder.
struct EntryFiles {
  std::filesystem::path dataFile;
  std::filesystem::path descriptor;
};

class OperationTest : public ::testing::Test {
 protected:
  // The quarantine folder in the registry, KesletInit(1), nothing captured.
  void SetUp() override;

  // The folder the registry names, as the test and as the library see it.
  std::filesystem::path QuarantineFolder() const { return m_dir.native("quarantine"); }
  WideString QuarantineFolderPath() const { return m_dir.windows("quarantine"); }
  // Points the registry at another folder and initialises the library again.
  void UseQuarantineFolder(const WideString& folder);

  // A file below the test's directory with `bytes` in it; its Windows path.
  WideString MakeSource(const std::string& name, const std::string& bytes);

  // Every file and directory in the quarantine folder, by name.
  std::vector<std::string> QuarantineContents() const;
  // The one entry in the quarantine folder; fails the test when there is not
  // exactly one data file and one descriptor.
  EntryFiles OnlyEntry() const;
  // The descriptor read with the store's reader, its one record selected.
  void LoadEntry(const std::filesystem::path& descriptor, QuarantineEntry& entry) const;

  // What the library traced since SetUp or the last Clear, session opening
  // left out.
  std::string Logged() const;
  // The lines of a call that took a file into the quarantine and ended as
  // `ending` ("[KESLET] " and a result name, or the messages before it).
  std::string QuarantineLines(const WideString& source, std::initializer_list<std::string> ending) const;

  TestMachine m_machine;
  TempDir m_dir;
  DebugOutputCapture m_output;
};

}  // namespace keslet::testing
