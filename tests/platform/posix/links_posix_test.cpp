// Symbolic links, which every Linux user can plant where a privileged host
// works (on Windows it takes a privilege): the file calls see the link
// itself, and nothing is ever written, truncated or changed through one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

// Checks that Win32 file calls given the name of a symbolic link act on the link or refuse, and
// leave its target alone. The PlantedLink fixture lays out a fresh target and link for each test.
// Each name is used in two forms: m_dir.windows() for the call under test and m_dir.native() for
// the POSIX and std::filesystem calls that arrange and inspect the result. Tests store kNoError as
// the last error before a call, so a later match on GetLastError() shows that the call set the
// value itself.
constexpr DWORD kNoError = 0xdeadbeef;

// Uses lstat, since stat would follow the link and describe the target. A failed lstat is recorded
// but doesn't stop the test: the zeroed status comes back, so IsLink() gives false and ModeOf()
// gives 0.
struct stat LinkStatus(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool IsLink(const std::filesystem::path& path) { return S_ISLNK(LinkStatus(path).st_mode); }

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
mode_t ModeOf(const std::filesystem::path& path) { return LinkStatus(path).st_mode & 07777; }

// A directory with a file that a link points to, as an attacker leaves it:
// "target" holds "keep" with mode 0640, "link" points to it.
class PlantedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWholeFile(m_dir.native("target"), "keep");
    // The mode is set explicitly because the one a new file gets depends on the umask of the
    // process, and ExpectTargetUntouched() compares with exactly 0640.
    ASSERT_EQ(chmod(m_dir.native("target").c_str(), 0640), 0);
    std::filesystem::create_symlink(m_dir.native("target"), m_dir.native("link"));
  }

  // The target as it was planted: its bytes and its mode.
  void ExpectTargetUntouched() {
    EXPECT_EQ(ReadWholeFile(m_dir.native("target")), "keep");
    EXPECT_EQ(ModeOf(m_dir.native("target")), 0640u);
  }

  TempDir m_dir;
};

struct LinkOpenCase {
  const char* name;
  DWORD access;
  DWORD disposition;
  DWORD flags;
  // Compared with GetLastError() after the refused open.
  DWORD error;
};

TEST_F(PlantedLink, NoOpenGoesThroughIt) {
  const DWORD kSourceFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  // CREATE_NEW stands apart because the name being taken is enough to refuse it, whatever the name
  // refers to. The other dispositions would have to open what is there, and fail on the link, even
  // when only attributes are asked for.
  const LinkOpenCase cases[] = {
      {"CREATE_NEW finds it there", GENERIC_WRITE, CREATE_NEW, 0, ERROR_FILE_EXISTS},
      {"OPEN_ALWAYS for writing", GENERIC_WRITE, OPEN_ALWAYS, 0, ERROR_CANT_RESOLVE_FILENAME},
      {"OPEN_EXISTING for writing", GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_CANT_RESOLVE_FILENAME},
      {"TRUNCATE_EXISTING", GENERIC_WRITE, TRUNCATE_EXISTING, 0, ERROR_CANT_RESOLVE_FILENAME},
      {"OPEN_EXISTING for reading", GENERIC_READ, OPEN_EXISTING, 0, ERROR_CANT_RESOLVE_FILENAME},
      {"a quarantine source's open", GENERIC_READ, OPEN_EXISTING, kSourceFlags,
       ERROR_CANT_RESOLVE_FILENAME},
      {"attributes only", FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0, ERROR_CANT_RESOLVE_FILENAME},
  };
  // The cases share one link, so each ends by checking that link and target are intact. Otherwise
  // a case that replaced the link would leave the following ones testing a plain file.
  for (const LinkOpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(kNoError);
    UniqueHandle file = OpenFile(m_dir.windows("link"), c.access, kShareAll, c.disposition, c.flags);
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_TRUE(IsLink(m_dir.native("link")));
    ExpectTargetUntouched();
  }
}

TEST_F(PlantedLink, CreateAlwaysReplacesTheLinkItself) {
  SetLastError(kNoError);
  // The read-only attribute is meant for the file being made, not for this handle: the write below
  // must still succeed through it.
  UniqueHandle file = OpenFile(m_dir.windows("link"), GENERIC_WRITE, 0, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(file.valid()) << GetLastError();
  // A successful CREATE_ALWAYS also sets the last error when it replaces something, so this value
  // is no sign of failure.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the name was taken";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), "new", 3, &written, nullptr));
  // The handle is closed before the new file's bytes and mode are examined.
  file.reset();
  EXPECT_FALSE(IsLink(m_dir.native("link")));
  EXPECT_EQ(ReadWholeFile(m_dir.native("link")), "new");
  // Read-only means no write bit for owner, group or others. The read bits aren't compared.
  EXPECT_EQ(ModeOf(m_dir.native("link")) & 0222, 0u) << "the new file has the attribute asked for";
  ExpectTargetUntouched();
  chmod(m_dir.native("link").c_str(), 0644);
}

TEST_F(PlantedLink, ADanglingLinkCreatesNothingWhereItPoints) {
  std::filesystem::create_symlink(m_dir.native("nowhere"), m_dir.native("dangling"));
  // The order matters: CREATE_ALWAYS must come last because it turns the link into a file, and the
  // refusals before it need the link in place. Its ERROR_ALREADY_EXISTS shows that the link's own
  // name counts as taken though its target is missing.
  const struct {
    DWORD disposition;
    bool opens;
    DWORD error;
  } cases[] = {
      {CREATE_NEW, false, ERROR_FILE_EXISTS},
      {OPEN_ALWAYS, false, ERROR_CANT_RESOLVE_FILENAME},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    SetLastError(kNoError);
    UniqueHandle file = OpenFile(m_dir.windows("dangling"), GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(file.valid(), c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(std::filesystem::exists(m_dir.native("nowhere")));
  }
  EXPECT_FALSE(IsLink(m_dir.native("dangling"))) << "CREATE_ALWAYS made a file in its place";
}

TEST_F(PlantedLink, ALinkToADirectoryDoesNotOpenEither) {
  std::filesystem::create_directory(m_dir.native("sub"));
  std::filesystem::create_directory_symlink(m_dir.native("sub"), m_dir.native("sublink"));
  SetLastError(kNoError);
  // The temporary handle is destroyed at the end of this statement, so the error checked next must
  // also survive the destruction of an invalid UniqueHandle.
  EXPECT_FALSE(OpenFile(m_dir.windows("sublink"), GENERIC_READ, kShareAll, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS)
                   .valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  // A path that ends in a separator names the directory, as on Windows.
  EXPECT_TRUE(OpenFile(m_dir.windows("sublink\\"), GENERIC_READ, kShareAll, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS)
                  .valid())
      << GetLastError();
}

TEST_F(PlantedLink, ItsAttributesAreItsOwn) {
  std::filesystem::create_directory(m_dir.native("sub"));
  std::filesystem::create_directory_symlink(m_dir.native("sub"), m_dir.native("sublink"));
  std::filesystem::create_symlink(m_dir.native("nowhere"), m_dir.native(".hidden"));
  // A read-only target makes a followed link visible, since the attributes reported would then
  // include READONLY.
  ASSERT_EQ(chmod(m_dir.native("target").c_str(), 0444), 0);
  // "sublink" must not report the directory attribute either, and ".hidden" is hidden by its own
  // leading dot although it points to nothing.
  const struct {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"link", FILE_ATTRIBUTE_REPARSE_POINT},  // not the target's READONLY | ARCHIVE
      {"sublink", FILE_ATTRIBUTE_REPARSE_POINT},
      {".hidden", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(kNoError);
    EXPECT_EQ(GetFileAttributesW(m_dir.windows(c.name).c_str()), c.attributes);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(m_dir.windows(c.name).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, c.attributes);
    // lstat gives a link's size as the length of the path it holds, so that number must not be
    // passed on here.
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.nFileSizeLow, 0u) << "a link has no data";
  }
  // The times are the link's, not the target's.
  const struct timespec linkTimes[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, m_dir.native("link").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(m_dir.windows("link").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), 116444736000000000ULL + 11000000000000000ULL);
  EXPECT_EQ(FileTimeValue(data.ftLastAccessTime), 116444736000000000ULL + 10000000000000000ULL);
  chmod(m_dir.native("target").c_str(), 0640);
}

TEST_F(PlantedLink, SettingAttributesNeverReachesTheTarget) {
  // With no write bit on the target, a call that followed the link to clear READONLY would have to
  // add one, and the mode check would catch it.
  ASSERT_EQ(chmod(m_dir.native("target").c_str(), 0440), 0);  // read-only
  for (DWORD attributes : {0u, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL),
                           static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE)}) {
    SCOPED_TRACE(attributes);
    SetLastError(kNoError);
    EXPECT_TRUE(SetFileAttributesW(m_dir.windows("link").c_str(), attributes))
        << "a link is never read-only: nothing to clear";
    EXPECT_EQ(ModeOf(m_dir.native("target")), 0440u);
  }
  // Back to the planted mode, so that ExpectTargetUntouched() applies and setting READONLY through
  // the link would visibly remove the owner's write bit.
  ASSERT_EQ(chmod(m_dir.native("target").c_str(), 0640), 0);
  SetLastError(kNoError);
  EXPECT_FALSE(SetFileAttributesW(m_dir.windows("link").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED))
      << "a link has no mode to keep the attribute in";
  ExpectTargetUntouched();
}

TEST_F(PlantedLink, DeletingOrMovingItTakesTheLink) {
  SetLastError(kNoError);
  EXPECT_TRUE(MoveFileExW(m_dir.windows("link").c_str(), m_dir.windows("moved").c_str(), 0));
  EXPECT_TRUE(IsLink(m_dir.native("moved")));
  SetLastError(kNoError);
  EXPECT_TRUE(DeleteFileW(m_dir.windows("moved").c_str()));
  // symlink_status looks at the name itself. A plain exists() follows links, so a link left behind
  // after its target was deleted would pass for gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_dir.native("moved"))));
  ExpectTargetUntouched();
}

}  // namespace
