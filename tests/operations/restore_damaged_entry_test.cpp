// Entries that are damaged or incomplete: each check fails where it should,
// with its result and message, the target is deleted, and the entry is left
// exactly as it was, so that the restore can be tried again.
#include <filesystem>
#include <string>

#include "platform/byte_order.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/restore_test.h"

namespace keslet::testing {
namespace {

const std::u16string kExtra = u":extra:$DATA";

// An unnamed data stream of three chunks and a later alternate stream, small
// enough for an extended attribute of any Linux file system.
HandmadeEntry TwoStreams(const OriginalFileRecord& record) {
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", PatternBytes(150000, 3)},
                          StreamSpec{BACKUP_ALTERNATE_DATA, kExtra, PatternBytes(2000, 4)}};
  handmade.records = {record};
  return handmade;
}

constexpr size_t kUnnamedRecord = 20 + 150000;

struct DamageCase {
  const char* what;
  // What happens to the data file's bytes (and the descriptor, through the
  // test), and what the restore then says.
  std::function<void(std::string& dataFile)> damage;
  ResultCode result;
  const char* message;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

std::string Header(DWORD id, LONGLONG size, DWORD nameSize) {
  std::string header(20, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(header.data());
  StoreLittleEndian32(id, bytes);
  StoreLittleEndian64(uint64_t(size), bytes + 8);
  StoreLittleEndian32(nameSize, bytes + 16);
  return header;
}

class RestoreDamageTest : public RestoreTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(RestoreDamageTest, FailsTheCheckAndLeavesTheEntry) {
  const DamageCase& c = GetParam();
  const QuarantinedFile file = WriteEntry("damaged", TwoStreams(RecordOf("damaged.bin")));
  std::string dataFile = ReadWholeFile(file.files.dataFile);
  c.damage(dataFile);
  WriteWholeFile(file.files.dataFile, dataFile);
  const EntrySnapshot before = SnapshotOf(file.files);

  EXPECT_EQ(Restore(file), c.result);
  EXPECT_EQ(Logged(), RestoreLines(file.path, {c.message}));
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("damaged.bin")));
  EXPECT_EQ(SnapshotOf(file.files), before);
}

INSTANTIATE_TEST_SUITE_P(
    DataFiles, RestoreDamageTest,
    ::testing::Values(
        // Cut inside the unnamed stream: its record ends there, without a read error.
        DamageCase{"CutInsideTheUnnamedStream", [](std::string& d) { d.resize(70000); },
                   KESLET_ERROR_FILE_SIZE_MISMATCH, "[KESLET] KESLET_ERROR_FILE_SIZE_MISMATCH"},
        DamageCase{"CutInsideALaterAlternateStream",
                   [](std::string& d) { d.resize(kUnnamedRecord + 20 + 24 + 100); },
                   KESLET_ERROR_ORIGINAL_MD5_MISMATCH, "[KESLET] KESLET_ERROR_ORIGINAL_MD5_MISMATCH"},
        DamageCase{"CutInsideAName", [](std::string& d) { d.resize(kUnnamedRecord + 20 + 10); },
                   KESLET_ERROR_ORIGINAL_MD5_MISMATCH, "[KESLET] KESLET_ERROR_ORIGINAL_MD5_MISMATCH"},
        // The same length, one stored byte changed: the original digest is checked first.
        DamageCase{"StoredByteChanged", [](std::string& d) { d[100000] = char(d[100000] ^ 0x40); },
                   KESLET_ERROR_ORIGINAL_MD5_MISMATCH, "[KESLET] KESLET_ERROR_ORIGINAL_MD5_MISMATCH"},
        // Bounded before anything is read or written for them.
        DamageCase{"HeaderCutToOneByte", [](std::string& d) { d += Header(BACKUP_ALTERNATE_DATA, 9, 0).substr(0, 1); },
                   KESLET_ERROR_CANNOT_READ_SOURCE, "[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"},
        DamageCase{"HeaderCutToNineteenBytes",
                   [](std::string& d) { d += Header(BACKUP_ALTERNATE_DATA, 9, 0).substr(0, 19); },
                   KESLET_ERROR_CANNOT_READ_SOURCE, "[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"},
        DamageCase{"NameLongerThanTheBuffer",
                   [](std::string& d) { d += Header(BACKUP_ALTERNATE_DATA, 0, 65536 - 20 + 1) + "xx"; },
                   KESLET_ERROR_CANNOT_READ_SOURCE, "[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"},
        DamageCase{"HugeNameLength",
                   [](std::string& d) { d += Header(BACKUP_ALTERNATE_DATA, 0, 0xFFFFFFFF); },
                   KESLET_ERROR_CANNOT_READ_SOURCE, "[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"},
        DamageCase{"NegativeSize",
                   [](std::string& d) { d.replace(kUnnamedRecord, 20, Header(BACKUP_ALTERNATE_DATA, -1, 24)); },
                   KESLET_ERROR_CANNOT_READ_SOURCE, "[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"},
        // A size beyond the end of the file is a file cut short: the unnamed
        // stream takes in what follows it.
        DamageCase{"SizeBeyondTheFile",
                   [](std::string& d) { d.replace(0, 20, Header(BACKUP_DATA, LONGLONG(1) << 62, 0)); },
                   KESLET_ERROR_FILE_SIZE_MISMATCH, "[KESLET] KESLET_ERROR_FILE_SIZE_MISMATCH"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RestoreTest, AChangedStoredDigestAloneFailsTheLastCheck) {
  const QuarantinedFile file = WriteEntry("qhash", TwoStreams(RecordOf("qhash.bin")));
  EditEntry(file, [](QuarantineEntry& entry) { (*entry.qhash)[0] = entry.qhash->at(0) == '0' ? '1' : '0'; });
  const EntrySnapshot before = SnapshotOf(file.files);
  EXPECT_EQ(Restore(file), KESLET_ERROR_CRYPTED_MD5_MISMATCH);
  EXPECT_EQ(Logged(), RestoreLines(file.path, {"[KESLET] KESLET_ERROR_CRYPTED_MD5_MISMATCH"}));
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("qhash.bin")));
  EXPECT_EQ(SnapshotOf(file.files), before);
}

// A file that failed a check goes even when its recorded attributes, set
// before the checks, make it read-only.
TEST_F(RestoreTest, AReadOnlyTargetThatFailsACheckIsDeleted) {
  HandmadeEntry handmade = TwoStreams(RecordOf("readonly.bin"));
  handmade.records[0].attr = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  const QuarantinedFile file = WriteEntry("readonly", handmade);
  EditEntry(file, [](QuarantineEntry& entry) { entry.size += 1; });
  EXPECT_EQ(Restore(file), KESLET_ERROR_FILE_SIZE_MISMATCH);
  EXPECT_EQ(GetFileAttributesW(m_dir.windows("readonly.bin").c_str()), INVALID_FILE_ATTRIBUTES);
}

struct EmptyDataFileCase {
  const char* what;
  LONGLONG size;
  const char* hash;
  const char* qhash;
  ResultCode result;
};
void PrintTo(const EmptyDataFileCase& c, std::ostream* os) { *os << c.what; }

class RestoreEmptyDataFileTest : public RestoreTest, public ::testing::WithParamInterface<EmptyDataFileCase> {};

TEST_P(RestoreEmptyDataFileTest, PassesOnlyForAnEmptyFileWithoutDigests) {
  const EmptyDataFileCase& c = GetParam();
  HandmadeEntry handmade;
  handmade.records = {RecordOf("empty.bin")};
  handmade.size = c.size;
  const QuarantinedFile file = WriteEntry("empty", handmade);
  EditEntry(file, [&](QuarantineEntry& entry) {
    entry.hash = FromUtf8(c.hash);
    entry.qhash = FromUtf8(c.qhash);
  });
  ASSERT_EQ(std::filesystem::file_size(file.files.dataFile), 0u);

  EXPECT_EQ(Restore(file), c.result);
  if (c.result == KESLET_ERROR_SUCCESS) {
    EXPECT_EQ(ReadWholeFile(m_dir.native("empty.bin")), "");
    EXPECT_FALSE(std::filesystem::exists(file.files.dataFile));
  } else {
    EXPECT_FALSE(std::filesystem::exists(m_dir.native("empty.bin")));
    EXPECT_TRUE(std::filesystem::exists(file.files.dataFile));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RestoreEmptyDataFileTest,
    ::testing::Values(EmptyDataFileCase{"SizeZeroNoDigests", 0, "", "", KESLET_ERROR_SUCCESS},
                      EmptyDataFileCase{"SizeFive", 5, "", "", KESLET_ERROR_FILE_SIZE_MISMATCH},
                      EmptyDataFileCase{"AnOriginalDigest", 0, "D41D8CD98F00B204E9800998ECF8427E", "",
                                        KESLET_ERROR_ORIGINAL_MD5_MISMATCH},
                      EmptyDataFileCase{"AStoredDigest", 0, "", "D41D8CD98F00B204E9800998ECF8427E",
                                        KESLET_ERROR_CRYPTED_MD5_MISMATCH}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RestoreTest, ANonDataBlockThatDoesNotDecodeIsLeftOut) {
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "data without its security"}};
  handmade.records = {RecordOf("nosec.bin")};
  handmade.records[0].sec_str = "not Base64 at all!\r\n";
  const QuarantinedFile file = WriteEntry("nosec", handmade);
  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(m_dir.native("nosec.bin")), "data without its security");
}

TEST_F(RestoreTest, AMissingDescriptorLoadsNothing) {
  QuarantinedFile file;
  file.descriptor = WindowsPathOf(QuarantineFolder() / "ZRQF_1_0.xml");
  file.name = TEXT("a.txt");
  file.path = m_dir.windows() + TEXT("\\");
  EXPECT_EQ(Restore(file), KESLET_ERROR_CANNOT_LOAD_XML);
  EXPECT_EQ(Logged(), "");
  EXPECT_EQ(KesletDecryptAndRestore(nullptr, file.name.c_str(), file.path.c_str(), nullptr, 0, 0),
            KESLET_ERROR_CANNOT_LOAD_XML);
}

struct DataFilePathCase {
  const char* what;
  // Below the quarantine folder, without the extension; where the data file
  // lies, with its extension; and the descriptor's extension.
  std::string entry;
  bool dataFileThere;
  const char* descriptorExtension;
};
void PrintTo(const DataFilePathCase& c, std::ostream* os) { *os << c.what; }

class RestoreDataFilePathTest : public RestoreTest, public ::testing::WithParamInterface<DataFilePathCase> {};

// The data file is found from the descriptor's path alone; where that path
// cannot name it, nothing is opened, and nothing changes.
TEST_P(RestoreDataFilePathTest, ThatCannotBeFormedOrOpenedIsNotRead) {
  const DataFilePathCase& c = GetParam();
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "never read"}};
  handmade.records = {RecordOf("unread.bin")};
  std::filesystem::create_directories((QuarantineFolder() / c.entry).parent_path());
  QuarantinedFile file = WriteEntry(c.entry, handmade);
  if (!c.dataFileThere) std::filesystem::remove(file.files.dataFile);
  const std::filesystem::path descriptor = QuarantineFolder() / (c.entry + c.descriptorExtension);
  if (descriptor != file.files.descriptor) std::filesystem::rename(file.files.descriptor, descriptor);
  file.files.descriptor = descriptor;
  file.descriptor = WindowsPathOf(descriptor);
  const EntrySnapshot before = SnapshotOf(file.files);

  EXPECT_EQ(Restore(file), KESLET_ERROR_CANNOT_READ_SOURCE);
  EXPECT_EQ(Logged(), RestoreLines(file.path, {"[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"}));
  EXPECT_EQ(SnapshotOf(file.files), before);
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("unread.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, RestoreDataFilePathTest,
    ::testing::Values(DataFilePathCase{"DataFileMissing", "missing", false, ".xml"},
                      // ".zrq" in the host's working directory is no entry's.
                      DataFilePathCase{"NoDotInTheName", "nodot", true, ""},
                      // Cut to fit, the path would name another file.
                      DataFilePathCase{"TooLongForItsBuffer", std::string(120, 'd') + "/" + std::string(120, 'e'),
                                       true, ".xml"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RestoreTest, AnEntryWithoutFileRecordsHasNothingToRestore) {
  HandmadeEntry handmade;
  handmade.records = {RecordOf("gone.bin")};
  const QuarantinedFile file = WriteEntry("norecords", handmade);
  EditEntry(file, [](QuarantineEntry& entry) { entry.RemoveFile(entry.SelectFile(0)); });
  const EntrySnapshot before = SnapshotOf(file.files);
  EXPECT_EQ(Restore(file), KESLET_ERROR_XML_NO_FILE_ENTRIES);
  EXPECT_EQ(Logged(), "");
  EXPECT_EQ(SnapshotOf(file.files), before);
}

}  // namespace
}  // namespace keslet::testing
