// What becomes of the source once its entry is complete: deleted, deleted
// after its read-only attribute is gone, or left for deletion at the next
// restart with the entry kept.
#include <filesystem>
#include <string>

#include "tests/frame/frame_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/operation_test.h"

namespace keslet::testing {
namespace {

constexpr int kDeleteSource = 0x1;

TEST_F(OperationTest, AReadOnlySourceIsDeletedAtTheFirstAttempt) {
  const WideString source = MakeSource("readonly.bin", "read only");
  ReadOnlyCleanup cleanup(source);
  ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("RO"), kDeleteSource), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(GetFileAttributesW(source.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Logged(), QuarantineLines(source, {"[KESLET] KESLET_ERROR_SUCCESS"}));
  QuarantineEntry entry;
  LoadEntry(OnlyEntry().descriptor, entry);
  EXPECT_NE(entry.attr & FILE_ATTRIBUTE_READONLY, 0u);
}

// Open with read sharing only: neither deletion can take it, so the entry
// stays and the source is left to the next restart.
TEST_F(OperationTest, ASourceHeldOpenWithoutDeleteSharingNeedsARestart) {
  const WideString source = MakeSource("held.bin", "held open");
  UniqueHandle holder = OpenFile(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Held"), kDeleteSource), KESLET_ERROR_NEED_REBOOT);
  EXPECT_EQ(Logged(),
            QuarantineLines(source, {"[KESLET] EROARE: Nu am putut sterge fisierul original '" + ToUtf8(source) +
                                         "' GetLastError = 32",
                                     "[KESLET] Testam daca fisierul este pe retea",
                                     "[KESLET] Testam daca fisierul este pe un cd/dvd",
                                     "[KESLET] KESLET_ERROR_NEED_REBOOT"}));
  holder.reset();
  EXPECT_EQ(ReadWholeFile(m_dir.native("held.bin")), "held open");
  const EntryFiles files = OnlyEntry();
  EXPECT_EQ(ReadDataFile(files.dataFile).records.size(), 1u);
}

}  // namespace
}  // namespace keslet::testing
