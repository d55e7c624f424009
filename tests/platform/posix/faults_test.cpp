// The fault seam itself: which call fails, how often, and answers to queries.
#include "platform/posix/faults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace keslet::posix;

// With nothing arranged, InjectedFailure returns false on each of the three calls and Answer holds
// no value, so code that asks the seam just carries on.
TEST(FaultSeam, NothingArrangedNeverFails) {
  faults::ScopedFaults scope;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(faults::InjectedFailure("WriteFile"));
  EXPECT_FALSE(faults::Answer("GetDiskFreeSpaceExW.FreeBytesAvailable").has_value());
}

TEST(FaultSeam, TheNthCallFailsForTheGivenNumberOfCalls) {
  faults::ScopedFaults scope;
  // With nth 2 and times 2, four calls give pass, fail, fail, pass: the failing window covers
  // calls 2 and 3 and is then used up.
  faults::FailCall("CreateFileW", ERROR_SHARING_VIOLATION, /*nth=*/2, /*times=*/2);
  SetLastError(0);
  EXPECT_FALSE(faults::InjectedFailure("CreateFileW"));
  EXPECT_EQ(GetLastError(), 0u) << "an untouched call leaves the last error alone";
  EXPECT_TRUE(faults::InjectedFailure("CreateFileW"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(faults::InjectedFailure("CreateFileW"));
  EXPECT_FALSE(faults::InjectedFailure("CreateFileW"));
}

TEST(FaultSeam, OtherFunctionsAreNotCounted) {
  faults::ScopedFaults scope;
  faults::FailCall("WriteFile", ERROR_NOT_ENOUGH_MEMORY);
  // Asking under another name must not use up the failure. With no nth or times given, the first
  // WriteFile call is the one that fails.
  EXPECT_FALSE(faults::InjectedFailure("ReadFile"));
  EXPECT_TRUE(faults::InjectedFailure("WriteFile"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(FaultSeam, AnswersAndReset) {
  {
    faults::ScopedFaults scope;
    faults::SetAnswer("GetDiskFreeSpaceExW.FreeBytesAvailable", 4096);
    EXPECT_EQ(faults::Answer("GetDiskFreeSpaceExW.FreeBytesAvailable"), 4096u);
    faults::ClearAnswer("GetDiskFreeSpaceExW.FreeBytesAvailable");
    EXPECT_FALSE(faults::Answer("GetDiskFreeSpaceExW.FreeBytesAvailable").has_value());
    // This answer and the failure below are still pending when the inner scope ends, so the two
    // checks after it show that the scope's end drops both kinds.
    faults::SetAnswer("clock.UnixTime100ns", 1);
    faults::FailCall("DeleteFileW", ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(faults::Answer("clock.UnixTime100ns").has_value());
  EXPECT_FALSE(faults::InjectedFailure("DeleteFileW"));
}

TEST(FaultSeam, CountingNamesEveryCallThatAsksInOrder) {
  faults::ScopedFaults scope;
  faults::StartCounting();
  faults::InjectedFailure("CreateFileW");
  faults::InjectedFailure("WriteFile");
  // InjectedErrno writes to the same list as InjectedFailure, and a repeated name is listed again
  // rather than merged.
  faults::InjectedErrno("BackupWrite.fsetxattr");
  faults::InjectedFailure("WriteFile");
  EXPECT_EQ(faults::StopCounting(),
            (std::vector<std::string>{"CreateFileW", "WriteFile", "BackupWrite.fsetxattr", "WriteFile"}));
  faults::InjectedFailure("DeleteFileW");
  EXPECT_TRUE(faults::StopCounting().empty()) << "nothing is written down once counting stopped";
}

TEST(FaultSeam, CountingDoesNotChangeWhichCallFails) {
  faults::ScopedFaults scope;
  faults::FailCall("WriteFile", ERROR_DISK_FULL, /*nth=*/2);
  faults::StartCounting();
  // Both calls are listed, the passing one and the failing one, hence the size of 2.
  EXPECT_FALSE(faults::InjectedFailure("WriteFile"));
  EXPECT_TRUE(faults::InjectedFailure("WriteFile"));
  EXPECT_EQ(faults::StopCounting().size(), 2u);
}

TEST(FaultSeam, AStepFailsWithItsErrno) {
  faults::ScopedFaults scope;
  // For InjectedErrno the second argument is an errno, not a Win32 code; a return of 0 means go
  // on.
  faults::FailCall("BackupWrite.pwrite", ENOSPC, /*nth=*/2);
  EXPECT_EQ(faults::InjectedErrno("BackupWrite.pwrite"), 0);
  EXPECT_EQ(faults::InjectedErrno("BackupWrite.pwrite"), ENOSPC);
  EXPECT_EQ(faults::InjectedErrno("BackupWrite.pwrite"), 0);
}

TEST(FaultSeam, TheNthCallIsShortenedForTheGivenNumberOfCalls) {
  faults::ScopedFaults scope;
  faults::ShortenCall("ReadFile", 7, /*nth=*/2, /*times=*/2);
  EXPECT_FALSE(faults::ShortTransfer("ReadFile").has_value());
  // This query falls between the first and second ReadFile; if it were counted, the window of
  // calls 2 and 3 would shift.
  EXPECT_FALSE(faults::ShortTransfer("WriteFile").has_value());
  EXPECT_EQ(faults::ShortTransfer("ReadFile"), 7u);
  EXPECT_EQ(faults::ShortTransfer("ReadFile"), 7u);
  EXPECT_FALSE(faults::ShortTransfer("ReadFile").has_value());
}

TEST(FaultSeam, AKillTakesTheProcessAsTheNthCallBegins) {
  // The child reports, through a pipe, each call it got past.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    faults::KillAtCall(3);
    for (char call = '1'; call <= '5'; ++call) {
      faults::InjectedFailure("WriteFile");
      // The child leaves through _exit, since it is a copy of the test process and must not run
      // the parent's exit handlers or flush its buffered output a second time.
      if (write(pipeFds[1], &call, 1) != 1) _exit(2);
    }
    _exit(0);
  }
  // The read loop ends when no write end is open. If the parent kept its own, it would wait for
  // itself after the child died.
  close(pipeFds[1]);
  std::string passed;
  char c;
  while (read(pipeFds[0], &c, 1) == 1) passed += c;
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(passed, "12") << "two calls completed, the third never began";
}

}  // namespace
