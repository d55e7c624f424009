// The inputs a host meets: file names of every kind, a quarantine folder
// where someone replaced an entry's files, a folder on a full disk. Each
// ends in a clear result code, nothing lost, nothing written where it
// should not be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix/to_windows_path.h"
#include "tests/faults/fault_test.h"
#include "tests/support/linux_conditions.h"

namespace {

using namespace keslet;
using namespace keslet::testing;

class HostileInputTest : public FaultTest {};

struct NameCase {
  const char* what;
  std::string posixName;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

// 255 bytes of UTF-8 (85 euro signs): the longest name Linux allows.
std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class HostileNameTest : public HostileInputTest, public ::testing::WithParamInterface<NameCase> {};

// A POSIX file of any name has a Windows path (docs/platform.md); through it
// the file is quarantined and restored to exactly its name and bytes.
TEST_P(HostileNameTest, AFileOfAnyNameGoesAndComesBackUnderItsName) {
  const std::filesystem::path path = m_dir.native() / GetParam().posixName;
  const std::string contents = PatternBytes(70000, 3);
  WriteWholeFile(path, contents);
  const std::optional<std::u16string> windows = posix::ToWindowsPath(path.string());
  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(KesletCopyAndCrypt(windows->c_str(), TEXT("Names"), 1), KESLET_ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(path));
  const QuarantinedFile entry = NewEntry({});
  ASSERT_EQ(Restore(entry), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(path), contents);
  EXPECT_TRUE(QuarantineContents().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(NameCase{"control", "a\x01" "b\x1f" "c"}, NameCase{"forbidden", "a?b*c|d<e>f\"g:h\\i"},
                      NameCase{"not_utf8", "caf\xe9 \xff"}, NameCase{"private_use", "\xef\x80\xbf"},
                      NameCase{"con", "CON"}, NameCase{"nul", "NUL.txt"}, NameCase{"com1", "COM1"},
                      NameCase{"trailing_dot_and_space", "report. "}, NameCase{"dots", "..."},
                      NameCase{"longest", Repeated("\xe2\x82\xac", 85)}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

TEST_F(HostileInputTest, AnUnpairedSurrogateNamesNoFileAndCreatesNothing) {
  WideString path = m_dir.windows() + TEXT("\\a");
  path += WCHAR(0xD800);
  EXPECT_EQ(KesletCopyAndCrypt(path.c_str(), TEXT("Names"), 1), KESLET_ERROR_SOURCE_NOT_FOUND);
  EXPECT_TRUE(QuarantineContents().empty());
}

// What someone left in the place of the kept entry's descriptor or data file.
enum class Replacement { DescriptorLink, DescriptorFifo, DataFileDirectory };

class ReplacedEntryTest : public HostileInputTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedEntryTest, ARestoreRefusesAReplacedFileAndChangesNothing) {
  KeepEntryOf(SourceKind::DataOnly, PatternBytes(5000, 9));
  PutKeptEntryBack();
  const std::filesystem::path elsewhere = m_dir.native("elsewhere.xml");
  std::filesystem::path replaced;
  ResultCode expected = KESLET_ERROR_CANNOT_LOAD_XML;
  switch (GetParam()) {
    case Replacement::DescriptorLink:
      // A valid descriptor, but not where the quarantine folder's owner put it.
      std::filesystem::rename(QuarantinedDescriptor(), elsewhere);
      std::filesystem::create_symlink(elsewhere, QuarantinedDescriptor());
      replaced = QuarantinedDescriptor();
      break;
    case Replacement::DescriptorFifo:
      std::filesystem::remove(QuarantinedDescriptor());
      ASSERT_EQ(mkfifo(QuarantinedDescriptor().c_str(), 0600), 0);
      break;
    case Replacement::DataFileDirectory:
      std::filesystem::remove(QuarantinedDataFile());
      std::filesystem::create_directory(QuarantinedDataFile());
      expected = KESLET_ERROR_CANNOT_READ_SOURCE;
      break;
  }
  const std::vector<std::string> before = QuarantineContents();
  EXPECT_EQ(RestoreKept(), expected);
  EXPECT_EQ(QuarantineContents(), before);
  EXPECT_FALSE(std::filesystem::exists(SourcePath())) << "no target was made";
  if (!replaced.empty()) {
    EXPECT_TRUE(std::filesystem::is_symlink(replaced));
    EXPECT_TRUE(std::filesystem::exists(elsewhere)) << "the link's target is untouched";
  }
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedEntryTest,
                         ::testing::Values(Replacement::DescriptorLink, Replacement::DescriptorFifo,
                                           Replacement::DataFileDirectory),
                         [](const ::testing::TestParamInfo<Replacement>& info) {
                           switch (info.param) {
                             case Replacement::DescriptorLink: return std::string("DescriptorLink");
                             case Replacement::DescriptorFifo: return std::string("DescriptorFifo");
                             case Replacement::DataFileDirectory: return std::string("DataFileDirectory");
                           }
                           return std::string();
                         });

// A quarantine folder on a volume too small for the file: a space or write
// result, the source untouched, nothing left in the folder.
TEST_F(HostileInputTest, AQuarantineFolderOnAFullDiskLeavesTheSourceAsItWas) {
  SmallTmpfs volume("64k");
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  UseQuarantineFolder(volume.dir().windows());
  // Fits the space check of a nearly empty volume, not the volume itself
  // once the descriptor and the data file's blocks are counted.
  const WideString source = MakeFreshSource(SourceKind::StreamsAndAcl, PatternBytes(60 * 1024, 5));
  const std::optional<FileFacts> before = FactsOf(SourcePath());
  const ResultCode result = KesletCopyAndCrypt(source.c_str(), TEXT("Full"), 1);
  if (result == KESLET_ERROR_SUCCESS) GTEST_SKIP() << "the entry fitted after all";
  EXPECT_TRUE(result == KESLET_ERROR_NOT_ENOUGH_SPACE || result == KESLET_ERROR_CANNOT_WRITE_DESTINATION ||
              result == KESLET_ERROR_CANNOT_SAVE_XML)
      << result;
  EXPECT_EQ(FactsOf(SourcePath()), before);
  EXPECT_TRUE(std::filesystem::is_empty(volume.dir().native()));
}

}  // namespace
