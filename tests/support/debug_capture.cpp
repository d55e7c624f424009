/*
 * Collects debugger output as text that a test can read back or empty. On Windows the handler
 * appends to one buffer shared by the whole process, under the lock that Text and Clear also take,
 * so only one capture may live at a time: a second would empty the buffer and overwrite the
 * handler's handle. Elsewhere the text stays in a file that is read afresh on each call.
 */
#include "tests/support/debug_capture.h"

#include <cstdlib>
#include <mutex>

namespace keslet::testing {

#ifdef _WIN32
namespace {

constexpr DWORD kDebugPrintNarrow = 0x40010006;  // DBG_PRINTEXCEPTION_C
constexpr DWORD kDebugPrintWide = 0x4001000A;    // DBG_PRINTEXCEPTION_WIDE_C

std::mutex gLock;
std::string gCaptured;
PVOID gHandler = nullptr;
bool gLastWasWide = false;

LONG CALLBACK TakeDebugPrint(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == kDebugPrintWide && record->NumberParameters >= 2) {
    const wchar_t* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
    std::lock_guard guard(gLock);
    // The length counts the terminating null, so "abc" arrives as 4 and 3 characters are kept.
    gCaptured += ToUtf8(WideStringView(text, record->ExceptionInformation[0] - 1));
    // Windows follows the wide exception with a narrow one for old debuggers.
    gLastWasWide = true;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (record->ExceptionCode == kDebugPrintNarrow && record->NumberParameters >= 2) {
    std::lock_guard guard(gLock);
    // A narrow print right after a wide one repeats its text and is dropped; without a wide one
    // before it, it is the message itself.
    if (gLastWasWide) {
      gLastWasWide = false;
    } else {
      const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
      gCaptured.append(text, record->ExceptionInformation[0] - 1);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  // Other exceptions go on to the handlers that expect them.
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

DebugOutputCapture::DebugOutputCapture() {
  std::lock_guard guard(gLock);
  gCaptured.clear();
  gLastWasWide = false;
  gHandler = AddVectoredExceptionHandler(1, TakeDebugPrint);
}

DebugOutputCapture::~DebugOutputCapture() {
  RemoveVectoredExceptionHandler(gHandler);
  gHandler = nullptr;
}

std::string DebugOutputCapture::Text() const {
  std::lock_guard guard(gLock);
  return gCaptured;
}

void DebugOutputCapture::Clear() {
  std::lock_guard guard(gLock);
  gCaptured.clear();
}

#else

DebugOutputCapture::DebugOutputCapture() {
  setenv("KESLET_DEBUG_OUTPUT", m_dir.native("debug.txt").c_str(), 1);
}

// The body runs before m_dir is destroyed, so the variable never outlives the directory it names.
DebugOutputCapture::~DebugOutputCapture() { unsetenv("KESLET_DEBUG_OUTPUT"); }

std::string DebugOutputCapture::Text() const { return ReadWholeFile(m_dir.native("debug.txt")); }

void DebugOutputCapture::Clear() {
  std::error_code error;
  std::filesystem::remove(m_dir.native("debug.txt"), error);
}

#endif

}  // namespace keslet::testing
