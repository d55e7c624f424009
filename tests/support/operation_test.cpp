/*
 * Prepares the library for each test and takes its results apart again. Setup patches the backup
 * calls where Wine needs it, writes the quarantine folder to the test registry, initialises the
 * library and then empties the captured output. On the reading side, a data file is cut into
 * records by the sizes in their headers, and each record goes through the store's own pass, which
 * fills two digest lists shared by the whole file.
 */
#include "tests/support/operation_test.h"

#include <algorithm>

#include "store/digest_list.h"
#include "store/record_pass.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/under_wine.h"
#ifdef _WIN32
#include "tests/support/wine_backup_shim.h"
#endif

namespace keslet::testing {
namespace {

// Unscrambles one record's bytes as the restore does, a transfer buffer at a
// time, and enters both digests into the lists.
void PassRecord(Bytes stored, size_t clearBytes, StoredRecord& record, DigestList& original,
                DigestList& storedList) {
  // One pass serves the whole record, and its chunks must go through in file order. Only the first
  // chunk is told of the clear bytes, so header and name have to fit into one transfer buffer. The
  // digests are entered by Finish, after the last chunk.
  RecordPass pass;
  pass.Start();
  Bytes plain;
  plain.reserve(stored.size());
  size_t offset = 0;
  do {
    const size_t length = std::min(kTransferBufferSize, stored.size() - offset);
    std::span<BYTE> chunk = std::span<BYTE>(stored).subspan(offset, length);
    std::span<const BYTE> out = pass.Unscramble(chunk, offset == 0 ? clearBytes : 0);
    plain.insert(plain.end(), out.begin(), out.end());
    offset += length;
  } while (offset < stored.size());
  pass.Finish(original, storedList);
  record.headerAndName.assign(plain.begin(), plain.begin() + clearBytes);
  record.contents.assign(plain.begin() + clearBytes, plain.end());
}

}  // namespace

ReadBackDataFile ReadDataFile(const std::filesystem::path& path) {
  const std::string file = ReadWholeFile(path);
  const Bytes bytes(file.begin(), file.end());
  ReadBackDataFile result;
  DigestList original, stored;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kStreamHeaderSize) {
      result.complete = false;
      break;
    }
    StoredRecord record;
    record.header = StreamHeader::Parse(std::span<const BYTE, kStreamHeaderSize>(&bytes[at], kStreamHeaderSize));
    // Name sizes count bytes, not characters. A name of 4 UTF-16 units and contents of 100 bytes
    // give 20 + 8 = 28 clear bytes and a record of 128, so the next header is read 128 bytes
    // further on.
    const size_t clearBytes = kStreamHeaderSize + record.header.dwStreamNameSize;
    const uint64_t size = clearBytes + static_cast<uint64_t>(record.header.Size);
    // The sign is tested first because a Size of -1 would wrap the unsigned sum to clearBytes - 1
    // and pass the second test.
    if (record.header.Size < 0 || bytes.size() - at < size) {
      result.complete = false;
      break;
    }
    PassRecord(Bytes(bytes.begin() + at, bytes.begin() + at + size), clearBytes, record, original, stored);
    result.records.push_back(std::move(record));
    at += size;
  }
  // After an incomplete tail these cover just the whole records before it.
  result.hash = original.Join();
  result.qhash = stored.Join();
  return result;
}

std::string StreamName(const StoredRecord& record) {
  WideString name;
  // Each unit is stored low byte first, so 3A 00 becomes a colon. An odd last byte would be left
  // out.
  for (size_t i = kStreamHeaderSize; i + 1 < record.headerAndName.size(); i += 2)
    name += WCHAR(record.headerAndName[i] | record.headerAndName[i + 1] << 8);
  return ToUtf8(name);
}

std::string PatternBytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  // The same seed gives the same bytes, and a shorter pattern is the start of a longer one. The
  // arithmetic wraps at 32 bits. Output comes from bits 16 to 23 because the low bits of such a
  // generator repeat quickly; the lowest one merely alternates.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 16);
  }
  return bytes;
}

bool WineBackupShimsInPlace(bool write) {
#ifdef _WIN32
  // Once, before the first operation: the test executable links the
  // library's archives, so its own imports are the ones to patch.
  static const WineBackupShims shims = InstallWineBackupShim(GetModuleHandleW(nullptr));
  if (UnderWine()) return shims.read && (shims.write || !write);
#endif
  (void)write;
  return true;
}

void OperationTest::SetUp() {
  ASSERT_TRUE(WineBackupShimsInPlace(false)) << "the test BackupRead is not in place";
  UseQuarantineFolder(QuarantineFolderPath());
}

// The registry value has to be written before KesletInit runs. Clearing comes last, to drop what
// the initialisation traced.
void OperationTest::UseQuarantineFolder(const WideString& folder) {
  m_machine.SetString(kQuarantineKey, kQuarantineValue, ToUtf8(folder));
  ASSERT_EQ(KesletInit(1), KESLET_ERROR_SUCCESS);
  m_output.Clear();
}

WideString OperationTest::MakeSource(const std::string& name, const std::string& bytes) {
  WriteWholeFile(m_dir.native(name), bytes);
  return m_dir.windows(name);
}

std::vector<std::string> OperationTest::QuarantineContents() const {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  // Directory order is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(QuarantineFolder(), error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

EntryFiles OperationTest::OnlyEntry() const {
  EntryFiles files;
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(QuarantineFolder(), error)) {
    // Everything in the folder counts, so a leftover third file fails the test even when both
    // expected files are found.
    ++count;
    if (entry.path().extension() == ".zrq") files.dataFile = entry.path();
    if (entry.path().extension() == ".xml") files.descriptor = entry.path();
  }
  EXPECT_EQ(count, 2u) << "the quarantine folder should hold one entry";
  EXPECT_FALSE(files.dataFile.empty());
  EXPECT_FALSE(files.descriptor.empty());
  return files;
}

void OperationTest::LoadEntry(const std::filesystem::path& descriptor, QuarantineEntry& entry) const {
  ASSERT_TRUE(entry.LoadDescriptor(WindowsPathOf(descriptor).c_str())) << descriptor;
  EXPECT_EQ(entry.FileCount(), 1);
  entry.SelectFile(0);
}

std::string OperationTest::Logged() const { return WithoutSessionOpening(m_output.Text()); }

std::string OperationTest::QuarantineLines(const WideString& source,
                                           std::initializer_list<std::string> ending) const {
  std::string text = Lines({"[KESLET] Pune in carantina fisierul '" + ToUtf8(source) + "' "});
  return text + Lines(ending);
}

}  // namespace keslet::testing
