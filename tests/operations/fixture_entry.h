// The entry kept in fixtures/, as an earlier Linux build wrote it, and the
// source it was made from. Never change either: later builds must read the
// entry as it is and write it again from that source.
#pragma once

#include <string>

#include "platform/win32.h"

namespace keslet::testing {

// KesletCopyAndCrypt(kFixtureSource, u"Fixture", 0), with the clock at
// kFixtureSeconds, on a file of kFixtureMode with the attribute user.origin
// holding kFixtureOrigin and both times at kFixtureTime.
inline constexpr char kFixtureEntry[] = "ZRQF_1797967022_0";
inline constexpr const WCHAR* kFixtureSource = TEXT("Z:\\tmp\\keslet-fixture\\fixture.bin");
inline constexpr long long kFixtureSeconds = 1797967022;
inline constexpr unsigned kFixtureMode = 0640;
inline constexpr char kFixtureOrigin[] = "written on Linux";
inline constexpr ULONGLONG kFixtureTime = 133537700961234567;  // 2024-03-01 12:34:56.1234567 UTC

// The source's 70,000 bytes, over one transfer buffer.
inline std::string FixtureContents() {
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31 + i / 256) & 0xFF);
  return bytes;
}

}  // namespace keslet::testing
