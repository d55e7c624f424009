/*
 * Turns a format and its arguments into one line of text, trying the fixed buffer first. When that
 * is too small, the length is counted, a heap block is allocated and the formatting runs again.
 * The returned pointer refers to memory of the TraceText object, so it must not outlive it.
 */
#include "trace/trace_text.h"

#include <algorithm>

namespace keslet::trace {
namespace {

constexpr const WCHAR* kFailureNotice =
    TEXT("Debug:TraceImpl: Failed logging a debug message. Causes might include a really invalid ")
    TEXT("character in output probably caused by invalid arguments.");
constexpr const WCHAR* kOutOfMemoryFormat = TEXT("Debug:TraceImpl: %ul bytes out of mem");

// A text of `length` characters with room behind it for two more.
void EndWithLineFeed(WCHAR* text, size_t length) {
  if (length > 0 && text[length - 1] == TEXT('\n')) return;
  text[length] = TEXT('\n');
  text[length + 1] = 0;
}

// Bounded formatting that cuts the text and returns -1 when it does not fit
// in capacity - 1 characters.
int FormatInto(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list args) {
  // Formatting uses up an argument list, and one trace may need it three times, so each pass walks
  // its own copy.
  va_list pass;
  va_copy(pass, args);
  int length = _vsnwprintf_s(buffer, capacity, _TRUNCATE, format, pass);
  va_end(pass);
  return length;
}

int CountCharacters(const WCHAR* format, va_list args) {
  va_list pass;
  va_copy(pass, args);
  int length = _vscwprintf(format, pass);
  va_end(pass);
  return length;
}

}  // namespace

const WCHAR* TraceText::Format(const WCHAR* format, va_list args, const TraceCounters& counters) {
  // The capacity of 255 keeps one slot back: 254 characters fill 0 to 253, the line feed goes to
  // 254 and the terminator to 255.
  int length = FormatInto(m_default, kDefaultBufferLength - 1, format, args);
  if (length >= 0) {
    ++*counters.logged;
    EndWithLineFeed(m_default, static_cast<size_t>(length));
    return m_default;
  }

  int needed = CountCharacters(format, args);
  if (needed < 0) {
    OutputDebugStringW(kFailureNotice);
    ++*counters.failed;
    return nullptr;
  }
  // A count of 300 leads to 608 bytes; a count of 10000 is held to 8192, or 16392 bytes, and the
  // second pass then cuts the text.
  size_t capacity = std::min(static_cast<size_t>(needed), kMaxTraceLength);
  // The characters, the terminator and the line feed, with room to spare.
  size_t bytes = 2 * capacity + 8;
  m_heap.reset(LocalAlloc(LMEM_FIXED, bytes));
  if (!m_heap) {
    _snwprintf_s(m_default, kDefaultBufferLength - 1, _TRUNCATE, kOutOfMemoryFormat,
                 static_cast<unsigned>(bytes));
    OutputDebugStringW(m_default);
    ++*counters.failed;
    return nullptr;
  }
  ++*counters.reallocated;
  WCHAR* text = static_cast<WCHAR*>(m_heap.get());
  length = FormatInto(text, capacity + 1, format, args);
  if (length >= 0) {
    ++*counters.logged;
  } else {
    OutputDebugStringW(kFailureNotice);
    ++*counters.failed;
    // The cut text is still returned, so its length comes from the terminator rather than from the
    // -1.
    length = static_cast<int>(wcslen(text));
  }
  EndWithLineFeed(text, static_cast<size_t>(length));
  return text;
}

}  // namespace keslet::trace
