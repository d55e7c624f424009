// The wide file streams of the log: _wfsopen with "at+, ccs=UTF-8" and
// deny-write sharing, run against the stand-in and against Wine's msvcrt.
// Both must leave the same bytes in the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

// Appends and may read. Text mode turns each line feed into CR LF, and the ccs part stores wide
// text as UTF-8.
constexpr const WCHAR* kLogMode = TEXT("at+, ccs=UTF-8");
// The UTF-8 byte order mark, 3 bytes long.
const std::string kMark = "\xEF\xBB\xBF";

// Returns null on failure. While the stream is open nobody else can open the file for writing, so
// a caller has to close it before the next OpenLog on the same path.
FILE* OpenLog(const WideString& path) { return _wfsopen(path.c_str(), kLogMode, _SH_DENYWR); }

// Writes `text` through a stream of its own, as the logger writes a record.
void AppendText(const WideString& path, const WCHAR* text) {
  FILE* stream = OpenLog(path);
  // A failed assertion leaves only this helper; the calling test goes on to its own checks.
  ASSERT_NE(stream, nullptr) << "errno " << errno;
  EXPECT_GE(fputws(text, stream), 0);
  EXPECT_EQ(fflush(stream), 0);
  EXPECT_EQ(fclose(stream), 0);
}

TEST(WideStreamContract, StoresUtf8WithOneMarkAndCrLf) {
  // What is in the file before, and what the two appends leave.
  struct {
    const char* name;
    // No value means the file does not exist; an empty string means it exists with zero bytes.
    std::optional<std::string> before;
    std::string after;
  } const cases[] = {
      {"new file", std::nullopt, kMark + "one\r\ntwo\r\n"},
      {"empty file", std::string(), kMark + "one\r\ntwo\r\n"},
      {"file without a mark", std::string("old"), "oldone\r\ntwo\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before) WriteWholeFile(dir.native("trace.log"), *c.before);
    AppendText(dir.windows("trace.log"), TEXT("one\n"));
    // The second stream finds a file with content and must not add another mark. For the same
    // reason the file holding "old" stays without one.
    AppendText(dir.windows("trace.log"), TEXT("two\n"));
    EXPECT_EQ(ReadWholeFile(dir.native("trace.log")), c.after);
  }
}

TEST(WideStreamContract, WritesTextBeyondAsciiAsUtf8) {
  TempDir dir;
  // These units take 1, 2 and 3 bytes in UTF-8. 0xD83D and 0xDE00 are a surrogate pair for one
  // character and must be joined into 4 bytes, not encoded one by one.
  const WCHAR text[] = {TEXT('a'), 0x00E9, 0x20AC, 0xD83D, 0xDE00, TEXT('\n'), 0};
  AppendText(dir.windows("trace.log"), text);
  EXPECT_EQ(ReadWholeFile(dir.native("trace.log")),
            kMark + "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n");
}

TEST(WideStreamContract, TellsTheSizeInBytesAtTheEnd) {
  TempDir dir;
  WriteWholeFile(dir.native("trace.log"), kMark + std::string(5000, 'x'));
  FILE* stream = OpenLog(dir.windows("trace.log"));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(_fseeki64(stream, 0, SEEK_END), 0);
  // The position counts bytes, mark included: 3 + 5000.
  EXPECT_EQ(_ftelli64(stream), 5003);
  fputws(TEXT("\n"), stream);
  fflush(stream);
  EXPECT_EQ(_fseeki64(stream, 0, SEEK_END), 0);
  // The one line feed was stored as CR LF, which adds 2 bytes.
  EXPECT_EQ(_ftelli64(stream), 5005);
  fclose(stream);
}

TEST(WideStreamContract, DenyWriteKeepsOtherWritersOut) {
  TempDir dir;
  const WideString path = dir.windows("trace.log");
  FILE* stream = OpenLog(path);
  ASSERT_NE(stream, nullptr);

  SetLastError(0xdeadbeef);
  errno = 0;
  EXPECT_EQ(OpenLog(path), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  SetLastError(0xdeadbeef);
  // This open shares everything itself, so the refusal can only come from the sharing of the
  // stream already open.
  EXPECT_FALSE(OpenFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  // Readers that let the writer go on are welcome.
  EXPECT_TRUE(OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).valid());

  EXPECT_EQ(fclose(stream), 0);
  // Closing the stream ends the denial, so the same path opens again.
  FILE* again = OpenLog(path);
  EXPECT_NE(again, nullptr);
  if (again != nullptr) fclose(again);
}

TEST(WideStreamContract, AFileHeldByAWriterRefusesTheStream) {
  TempDir dir;
  const WideString path = dir.windows("trace.log");
  // Shares reading only, while the stream wants to write. This is the conflict of the test above
  // with the roles turned round.
  UniqueHandle writer = OpenFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_TRUE(writer.valid());
  SetLastError(0xdeadbeef);
  errno = 0;
  EXPECT_EQ(OpenLog(path), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(WideStreamContract, AMissingFolderIsNotFound) {
  TempDir dir;
  SetLastError(0xdeadbeef);
  errno = 0;
  // The folder is missing and not just the file, which append mode would create.
  EXPECT_EQ(OpenLog(dir.windows("absent\\trace.log")), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
