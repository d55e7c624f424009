// What the tests of the library frame share: the machine with its
// quarantine folder value, the captured debugger output, and the exact
// messages of KesletInit.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/owners.h"
#include "keslet.h"
#include "platform/win32.h"
#include "tests/support/debug_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"
#ifndef _WIN32
#include "platform/posix/handles.h"
#endif

namespace keslet::testing {

inline const char kQuarantineKey[] = "SOFTWARE\\Corvane\\Corvane Quarantine";
inline const char kQuarantineValue[] = "QuarantineFolder";
inline const char kSessionOpening[] = "Debug:StartSession:[Intern] Opening debug session\n";

// The logger ends every message with a line feed; the expected texts are
// written as the code passes them.
inline std::string Lines(std::initializer_list<std::string> messages) {
  std::string text;
  for (const std::string& message : messages) {
    text += message;
    if (message.empty() || message.back() != '\n') text += '\n';
  }
  return text;
}

// KesletInit's messages when every step succeeds; also when the process does
// not hold the privileges, which is the platform's partial success.
inline std::string InitMessages() {
  return Lines({"[KESLET] Am obtinut handle catre procesul curent:D\n",
                "[KESLET] Am obtinut handle catre token-ul procesului curent:D\n",
                "[KESLET] Am gasit privileghiul SE_RESTORE_NAME :D\n",
                "[KESLET] Am activat privilegiul SE_RESTORE_NAME  ",
                "[KESLET] Am gasit privileghiul SE_BACKUP_NAME :D\n",
                "[KESLET] Am activat privilegiul SE_BACKUP_NAME "});
}

// The logger opens its session with the first trace of the process; which
// test traces first depends on the order the tests run in.
inline std::string WithoutSessionOpening(std::string text) {
  const std::string opening = kSessionOpening;
  for (size_t at; (at = text.find(opening)) != std::string::npos;) text.erase(at, opening.size());
  return text;
}

// Kernel handles the process holds: no call may leave one behind.
inline size_t OpenHandles() {
#ifdef _WIN32
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
#else
  return keslet::posix::OpenHandleCount();
#endif
}

class FrameTest : public ::testing::Test {
 protected:
  void SetQuarantineFolder(const WideString& folder) {
    m_machine.SetString(kQuarantineKey, kQuarantineValue, ToUtf8(folder));
  }
  // The library Ready, with its trace output on and nothing captured yet.
  void InitialiseLibrary() {
    SetQuarantineFolder(m_dir.windows("quarantine"));
    ASSERT_EQ(KesletInit(1), KESLET_ERROR_SUCCESS);
    m_output.Clear();
  }
  std::string Logged() const { return WithoutSessionOpening(m_output.Text()); }

  TestMachine m_machine;
  TempDir m_dir;
  DebugOutputCapture m_output;
};

}  // namespace keslet::testing
