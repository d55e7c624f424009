// Small helpers that open and fill files through the Win32 calls under test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

namespace keslet::testing {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline UniqueHandle OpenFile(const WideString& path, DWORD access, DWORD share = kShareAll,
                             DWORD disposition = OPEN_EXISTING, DWORD flags = 0) {
  return UniqueHandle(
      CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

// A file with `bytes` in it, written through the API under test.
inline void MakeFile(const WideString& path, const std::string& bytes) {
  UniqueHandle file = OpenFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(file.valid()) << "cannot create " << ToUtf8(path) << ": " << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
}

// Clears the read-only attribute when the test ends, so that the temporary
// directory can be removed on Windows too.
class ReadOnlyCleanup {
 public:
  explicit ReadOnlyCleanup(WideString path) : m_path(std::move(path)) {}
  ReadOnlyCleanup(const ReadOnlyCleanup&) = delete;
  ReadOnlyCleanup& operator=(const ReadOnlyCleanup&) = delete;
  ~ReadOnlyCleanup() { SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL); }

 private:
  WideString m_path;
};

inline uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME MakeFileTime(uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace keslet::testing
