// The one errno table, and the path rule that tells a missing file from a
// missing directory on the way to it.
#include "platform/posix/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/path_errors.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::posix::ErrnoContext;
using keslet::posix::Win32ErrorForPath;
using keslet::posix::Win32ErrorFromErrno;

TEST(ErrnoTable, MapsAsAWindowsCallerExpects) {
  struct {
    int error;
    ErrnoContext context;
    DWORD expected;
  } const cases[] = {
      {0, ErrnoContext::Generic, ERROR_SUCCESS},
      {ENOENT, ErrnoContext::Generic, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ErrnoContext::Generic, ERROR_PATH_NOT_FOUND},
      {EACCES, ErrnoContext::Generic, ERROR_ACCESS_DENIED},
      {EPERM, ErrnoContext::Generic, ERROR_ACCESS_DENIED},
      {EISDIR, ErrnoContext::Generic, ERROR_ACCESS_DENIED},
      {EEXIST, ErrnoContext::CreateFile, ERROR_FILE_EXISTS},
      {EEXIST, ErrnoContext::CreateDirectory, ERROR_ALREADY_EXISTS},
      {ENOSPC, ErrnoContext::Write, ERROR_DISK_FULL},
      {EDQUOT, ErrnoContext::Write, ERROR_DISK_FULL},
      {ENOMEM, ErrnoContext::Generic, ERROR_NOT_ENOUGH_MEMORY},
      {ENAMETOOLONG, ErrnoContext::Generic, ERROR_FILENAME_EXCED_RANGE},
      {EROFS, ErrnoContext::Write, ERROR_WRITE_PROTECT},
      {EBUSY, ErrnoContext::Generic, ERROR_SHARING_VIOLATION},
      {ETXTBSY, ErrnoContext::Generic, ERROR_SHARING_VIOLATION},
      {EIO, ErrnoContext::Write, ERROR_WRITE_FAULT},
      {EIO, ErrnoContext::Read, ERROR_READ_FAULT},
      {ENOTEMPTY, ErrnoContext::Generic, ERROR_DIR_NOT_EMPTY},
      {EBADF, ErrnoContext::Generic, ERROR_INVALID_HANDLE},
      {EINVAL, ErrnoContext::Generic, ERROR_INVALID_PARAMETER},
      {EMFILE, ErrnoContext::Generic, ERROR_TOO_MANY_OPEN_FILES},
      {EXDEV, ErrnoContext::Generic, ERROR_NOT_SAME_DEVICE},
      {EHOSTDOWN, ErrnoContext::Generic, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Win32ErrorFromErrno(c.error, c.context), c.expected);
  }
}

TEST(ErrnoTable, FailSetsTheLastErrorAndReturnsFalse) {
  SetLastError(0xdeadbeef);
  EXPECT_EQ(keslet::posix::FailFromErrno(ENOSPC, ErrnoContext::Write), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(keslet::posix::FailForPath(ENOENT, "/"), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(PathErrors, AMissingDirectoryOnTheWayIsPathNotFound) {
  keslet::testing::TempDir dir;
  keslet::testing::WriteWholeFile(dir.native("file.txt"), "x");
  const std::string base = dir.native().string();
  struct {
    std::string path;
    DWORD expected;
  } const cases[] = {
      {base + "/absent.txt", ERROR_FILE_NOT_FOUND},
      {base + "/absent/inner.txt", ERROR_PATH_NOT_FOUND},
      {base + "/file.txt/inner.txt", ERROR_PATH_NOT_FOUND},
      {base + "/absent.txt/", ERROR_FILE_NOT_FOUND},
      {"/keslet-no-such-top", ERROR_FILE_NOT_FOUND},
      {"relative-name", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Win32ErrorForPath(ENOENT, c.path), c.expected);
  }
  // Other errors keep their table value.
  EXPECT_EQ(Win32ErrorForPath(EACCES, base + "/absent/inner.txt"),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
