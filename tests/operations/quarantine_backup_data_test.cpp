// Windows test executables: what the quarantine makes of backup data that a
// real BackupRead delivers rarely or never (a header or a name cut short, a
// stream that stops before its declared end, sizes no stream can have), and
// of a source with several streams, through a scripted BackupRead patched
// into this executable's imports for the test.
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "store/base64.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/import_patch.h"
#include "tests/support/operation_test.h"

namespace keslet::testing {
namespace {

// The pieces the scripted BackupRead hands out, one per call (each no longer
// than the call asks for); past the last piece it delivers 0 bytes.
struct Script {
  std::vector<std::string> pieces;
  size_t next = 0;
  int aborts = 0;
  bool tooLong = false;
};
Script gScript;

BOOL WINAPI ScriptedBackupRead(HANDLE, LPBYTE buffer, DWORD count, LPDWORD delivered, BOOL abort,
                               BOOL, LPVOID* context) {
  *delivered = 0;
  if (abort) {
    ++gScript.aborts;
    *context = nullptr;
    return TRUE;
  }
  *context = &gScript;
  if (gScript.next == gScript.pieces.size()) return TRUE;
  const std::string& piece = gScript.pieces[gScript.next++];
  if (piece.size() > count) gScript.tooLong = true;
  const DWORD size = std::min<DWORD>(count, DWORD(piece.size()));
  std::copy_n(piece.data(), size, buffer);
  *delivered = size;
  return TRUE;
}

std::string Header(DWORD id, LONGLONG size, DWORD nameSize) {
  BYTE bytes[20];
  StoreLittleEndian32(id, bytes);
  StoreLittleEndian32(0, bytes + 4);
  StoreLittleEndian64(uint64_t(size), bytes + 8);
  StoreLittleEndian32(nameSize, bytes + 16);
  return std::string(reinterpret_cast<char*>(bytes), 20);
}

std::string Utf16(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

class ScriptedBackupTest : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    gScript = Script{};
    m_previous = PatchImport(GetModuleHandleW(nullptr), "kernel32.dll", "BackupRead",
                             reinterpret_cast<void*>(&ScriptedBackupRead));
    ASSERT_NE(m_previous, nullptr);
  }
  void TearDown() override {
    if (m_previous != nullptr) PatchImport(GetModuleHandleW(nullptr), "kernel32.dll", "BackupRead", m_previous);
  }
  void* m_previous = nullptr;
};

struct MalformedCase {
  const char* what;
  std::vector<std::string> pieces;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.what; }

class MalformedBackupDataTest : public ScriptedBackupTest,
                                public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedBackupDataTest, IsAReadFailureThatLeavesNoEntry) {
  gScript.pieces = GetParam().pieces;
  const WideString source = MakeSource("source.bin", "untouched");
  EXPECT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Malformed"), 1), KESLET_ERROR_CANNOT_READ_SOURCE);
  EXPECT_EQ(Logged(), QuarantineLines(source, {"[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"}));
  EXPECT_EQ(QuarantineContents(), std::vector<std::string>{});
  EXPECT_EQ(ReadWholeFile(m_dir.native("source.bin")), "untouched");
  EXPECT_EQ(gScript.aborts, 1) << "the context is released once";
  EXPECT_FALSE(gScript.tooLong);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedBackupDataTest,
    ::testing::Values(
        MalformedCase{"ShortHeader", {Header(BACKUP_DATA, 4, 0).substr(0, 12)}},
        MalformedCase{"ShortName", {Header(BACKUP_ALTERNATE_DATA, 4, 10), Utf16(":a")}},
        MalformedCase{"NoNameAtAll", {Header(BACKUP_ALTERNATE_DATA, 4, 10), ""}},
        MalformedCase{"DataStopsBeforeItsEnd", {Header(BACKUP_DATA, 100, 0), std::string(40, 'd'), ""}},
        MalformedCase{"DataEndsEarly", {Header(BACKUP_DATA, 100, 0), std::string(40, 'd')}},
        MalformedCase{"NonDataStopsBeforeItsEnd", {Header(BACKUP_SECURITY_DATA, 50, 0), std::string(10, 's'), ""}},
        MalformedCase{"NameLongerThanTheBuffer", {Header(BACKUP_ALTERNATE_DATA, 4, 65536 - 19)}},
        MalformedCase{"NegativeSize", {Header(BACKUP_DATA, -1, 0)}}),
    [](const auto& info) { return std::string(info.param.what); });

// The streams of one file as a real BackupRead gives them: the security
// record goes whole into sec_str; each data stream is a record of its own,
// its digests among those of the others in ascending order.
TEST_F(ScriptedBackupTest, StreamsGoToTheDataFileOrTheNonDataBlockByTheirKind) {
  const std::string security = "security descriptor bytes";
  const std::string name = Utf16(":extra:$DATA");
  gScript.pieces = {Header(BACKUP_SECURITY_DATA, LONGLONG(security.size()), 0), security,
                    Header(BACKUP_DATA, 5, 0), "hello",
                    Header(BACKUP_ALTERNATE_DATA, 3, DWORD(name.size())), name, "abc",
                    Header(BACKUP_DATA, 0, 0)};
  const WideString source = MakeSource("source.bin", "hello");
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Streams"), 0), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(gScript.aborts, 1);
  EXPECT_FALSE(gScript.tooLong);

  const EntryFiles files = OnlyEntry();
  const ReadBackDataFile data = ReadDataFile(files.dataFile);
  ASSERT_EQ(data.records.size(), 3u);
  EXPECT_EQ(std::string(data.records[0].contents.begin(), data.records[0].contents.end()), "hello");
  EXPECT_EQ(StreamName(data.records[1]), ":extra:$DATA");
  EXPECT_EQ(std::string(data.records[1].contents.begin(), data.records[1].contents.end()), "abc");
  EXPECT_EQ(data.records[2].header.Size, 0);
  QuarantineEntry entry;
  LoadEntry(files.descriptor, entry);
  EXPECT_EQ(ToUtf8(*entry.hash), data.hash);
  EXPECT_EQ(ToUtf8(*entry.qhash), data.qhash);
  ASSERT_EQ(data.hash.size(), 96u);
  EXPECT_LE(data.hash.substr(0, 32), data.hash.substr(32, 32));
  EXPECT_LE(data.hash.substr(32, 32), data.hash.substr(64, 32));
  EXPECT_EQ(entry.size, 5);

  ASSERT_TRUE(entry.sec_str.has_value());
  std::vector<BYTE> block(entry.sec_str->size() + 1);
  CBase64 codec;
  block.resize(size_t(codec.Decode(entry.sec_str->c_str(), int(entry.sec_str->size()), block.data())));
  EXPECT_EQ(std::string(block.begin(), block.end()),
            Header(BACKUP_SECURITY_DATA, LONGLONG(security.size()), 0) + security);
}

}  // namespace
}  // namespace keslet::testing
