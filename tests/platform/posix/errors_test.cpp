// The one errno table, by what a Windows caller sees, and the path rule that
// tells a missing file from a missing directory on the way to it. What
// Windows states for a condition is also made for real on both targets, by
// tests/platform/error_conditions_test.cpp and the file tests.
#include "platform/posix/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/path_errors.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::posix::ErrnoContext;
using keslet::posix::Win32ErrorForPath;
using keslet::posix::Win32ErrorFromErrno;

constexpr ErrnoContext kEveryContext[] = {ErrnoContext::Generic, ErrnoContext::CreateFile,
                                          ErrnoContext::CreateDirectory, ErrnoContext::Read,
                                          ErrnoContext::Write};

// Each error with the errno values that mean it, whatever the call was doing.
TEST(ErrnoTable, EachErrorAndTheValuesThatMeanIt) {
  struct {
    DWORD expected;
    std::vector<int> errors;
  } const cases[] = {
      {ERROR_SUCCESS, {0}},
      {ERROR_FILE_NOT_FOUND, {ENOENT}},
      {ERROR_PATH_NOT_FOUND, {ENOTDIR}},
      {ERROR_ACCESS_DENIED, {EACCES, EPERM, EISDIR}},
      {ERROR_DISK_FULL, {ENOSPC, EDQUOT, EFBIG}},
      {ERROR_NOT_ENOUGH_MEMORY, {ENOMEM}},
      {ERROR_FILENAME_EXCED_RANGE, {ENAMETOOLONG}},
      {ERROR_WRITE_PROTECT, {EROFS}},
      {ERROR_SHARING_VIOLATION, {EBUSY, ETXTBSY}},
      {ERROR_DIR_NOT_EMPTY, {ENOTEMPTY}},
      {ERROR_INVALID_HANDLE, {EBADF}},
      {ERROR_INVALID_PARAMETER, {EINVAL, ESRCH}},
      {ERROR_TOO_MANY_OPEN_FILES, {EMFILE, ENFILE}},
      {ERROR_NOT_SAME_DEVICE, {EXDEV}},
      {ERROR_CANT_RESOLVE_FILENAME, {ELOOP}},
      {ERROR_NOT_SUPPORTED, {ENOTSUP}},
      {ERROR_NOT_FOUND, {ENODATA}},
      {ERROR_INSUFFICIENT_BUFFER, {ERANGE}},
      {ERROR_LOCK_VIOLATION, {EAGAIN}},
      {ERROR_DEV_NOT_EXIST, {ENXIO, ENODEV}},
      // A value the table does not know.
      {ERROR_GEN_FAILURE, {EHOSTDOWN}},
  };
  for (const auto& c : cases) {
    for (int error : c.errors) {
      for (ErrnoContext context : kEveryContext) {
        SCOPED_TRACE(testing::Message() << "errno " << error << ", context "
                                        << static_cast<int>(context));
        EXPECT_EQ(Win32ErrorFromErrno(error, context), c.expected);
      }
    }
  }
}

// An existing name is a file's unless a directory was being made; an I/O
// error is a write fault when writing and a read fault otherwise.
TEST(ErrnoTable, TheCallDecidesWhatSomeValuesMean) {
  struct {
    int error;
    ErrnoContext context;
    DWORD expected;
  } const cases[] = {
      {EEXIST, ErrnoContext::Generic, ERROR_FILE_EXISTS},
      {EEXIST, ErrnoContext::CreateFile, ERROR_FILE_EXISTS},
      {EEXIST, ErrnoContext::CreateDirectory, ERROR_ALREADY_EXISTS},
      {EEXIST, ErrnoContext::Read, ERROR_FILE_EXISTS},
      {EEXIST, ErrnoContext::Write, ERROR_FILE_EXISTS},
      {EIO, ErrnoContext::Generic, ERROR_READ_FAULT},
      {EIO, ErrnoContext::CreateFile, ERROR_READ_FAULT},
      {EIO, ErrnoContext::CreateDirectory, ERROR_READ_FAULT},
      {EIO, ErrnoContext::Read, ERROR_READ_FAULT},
      {EIO, ErrnoContext::Write, ERROR_WRITE_FAULT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.error << ", context "
                                    << static_cast<int>(c.context));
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
