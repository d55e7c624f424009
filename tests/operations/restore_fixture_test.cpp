// An entry that the Linux build wrote, kept as it was written: it restores
// on every target to the same bytes, so that neither the stored format nor
// either build can drift without this test seeing it. It holds the unnamed
// data stream (70,000 bytes, over one chunk), an alternate stream from a
// user.* attribute and the security record of the Linux build, made as
// fixture_entry.h says. Never regenerate it.
#include <filesystem>
#include <string>

#include "tests/operations/fixture_entry.h"
#include "tests/support/file_helpers.h"
#include "tests/support/restore_test.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

namespace keslet::testing {
namespace {

TEST_F(RestoreTest, AnEntryWrittenByTheLinuxBuildRestoresToTheSameBytes) {
  for (const char* extension : {".xml", ".zrq"}) {
    const std::string name = kFixtureEntry + std::string(extension);
    std::filesystem::copy_file(std::filesystem::path(KESLET_FIXTURES_DIR) / name, QuarantineFolder() / name);
  }
  std::filesystem::create_directory(m_dir.native("out"));
  const WideString descriptor = WindowsPathOf(QuarantineFolder() / (kFixtureEntry + std::string(".xml")));
  const WideString destination = m_dir.windows("out");

  ASSERT_EQ(KesletDecryptAndRestore(descriptor.c_str(), TEXT("fixture.bin"), TEXT("Z:\\tmp\\keslet-fixture\\"),
                                    destination.c_str(), 0, 0),
            KESLET_ERROR_SUCCESS);
  EXPECT_TRUE(ReadWholeFile(m_dir.native("out/fixture.bin")) == FixtureContents());
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  ASSERT_TRUE(GetFileAttributesExW(m_dir.windows("out\\fixture.bin").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), kFixtureTime);
  EXPECT_EQ(QuarantineContents(), std::vector<std::string>{});
#ifndef _WIN32
  // Its other streams, which the Windows tests' BackupWrite leaves out.
  const std::filesystem::path restored = m_dir.native("out/fixture.bin");
  char origin[64] = {};
  EXPECT_EQ(getxattr(restored.c_str(), "user.origin", origin, sizeof origin), 16);
  EXPECT_STREQ(origin, kFixtureOrigin);
  struct stat status = {};
  ASSERT_EQ(stat(restored.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, mode_t(kFixtureMode));
#endif
}

}  // namespace
}  // namespace keslet::testing
