/*
 * Sends each debug message to the sink that the environment names at that moment. The global calls
 * wrap the unguarded ones, which drop a null string, turn UTF-16 into UTF-8 where needed and hand
 * the text to Emit; Emit then picks stderr, syslog or a file. Nothing tells the caller that a
 * message was lost.
 */
#include "platform/posix/debug_output.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/posix/impersonation.h"
#include "platform/posix/utf8.h"
#include "platform/posix/without_exceptions.h"

namespace {

// One write may take only part of the text, so the rest goes out in further writes; after an error
// other than EINTR the rest is dropped.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void Emit(std::string_view text) {
  const char* sink = getenv("KESLET_DEBUG_OUTPUT");
  if (sink == nullptr || *sink == '\0') return;
  std::string_view name(sink);
  // The match is exact: "STDERR" would be a file of that name in the working directory.
  if (name == "stderr") {
    WriteAll(STDERR_FILENO, text);
  } else if (name == "syslog") {
    // The text is an argument, so a percent sign in it is not read as a format.
    syslog(LOG_DEBUG, "%.*s", static_cast<int>(text.size()), text.data());
  } else {
    // The sink stands for the debugger, not for a file of the thread's: an
    // impersonating thread must not lose its messages to the user's rights.
    keslet::posix::ScopedOwnFileIdentity ownIdentity;
    int fd = open(sink, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // O_APPEND and a single write keep messages of concurrent writers whole.
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
  }
}

}  // namespace

namespace keslet::posix::unguarded {

/***********************************************************************
 *           OutputDebugStringW
 */
void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  // The system calls below may change errno, which the caller may still want to read after
  // logging.
  int savedErrno = errno;
  Emit(keslet::posix::Utf16ToUtf8(lpOutputString));
  errno = savedErrno;
}

/***********************************************************************
 *           OutputDebugStringA
 */
void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  int savedErrno = errno;
  Emit(lpOutputString);
  errno = savedErrno;
}

}  // namespace keslet::posix::unguarded

using keslet::posix::DropFailure;
using keslet::posix::WithoutExceptions;

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
  WithoutExceptions(DropFailure, keslet::posix::unguarded::OutputDebugStringW, lpOutputString);
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  WithoutExceptions(DropFailure, keslet::posix::unguarded::OutputDebugStringA, lpOutputString);
}
