// Names that Win32 normalisation would change, and the private-use
// characters that stand for the bytes Windows forbids in names: each form
// names exactly its own file, beside the file a plain form would name. The
// Win32 contract, run against the stand-in and against Wine.
#include <gtest/gtest.h>

#include <string>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

struct FormCase {
  const char* what;
  WideString name;  // in the directory of the literal path
  WideString neighbour;
};

DWORD AttributesError(const WideString& path) {
  SetLastError(0xdeadbeef);
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
}

TEST(NameFormContract, EachFormNamesOnlyItsOwnFile) {
  const FormCase cases[] = {
      {"trailing dot", TEXT("report.pdf."), TEXT("report.pdf")},
      {"trailing space", TEXT("notes "), TEXT("notes")},
      {"dots and spaces", TEXT("notes. ."), TEXT("notes")},
      {"only dots", TEXT("..."), TEXT("x")},
      {"question mark", TEXT("a\uF03Fb"), TEXT("ab")},
      {"colon", TEXT("c\uF03Ad"), TEXT("c")},
      {"backslash", TEXT("e\uF05Cf"), TEXT("ef")},
      {"control character", TEXT("g\uF001"), TEXT("g")},
      {"a byte that is not UTF-8", TEXT("\uF0FF"), TEXT("\u00FF")},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const WideString literal = TEXT("\\\\?\\") + dir.windows() + TEXT("\\");
    MakeFile(dir.windows() + TEXT("\\") + c.neighbour, "neighbour");
    MakeFile(literal + c.name, "own");
    EXPECT_EQ(AttributesError(literal + c.name), static_cast<DWORD>(ERROR_SUCCESS));

    SetLastError(0xdeadbeef);
    ASSERT_TRUE(DeleteFileW((literal + c.name).c_str())) << GetLastError();
    EXPECT_EQ(AttributesError(literal + c.name), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(AttributesError(dir.windows() + TEXT("\\") + c.neighbour), static_cast<DWORD>(ERROR_SUCCESS))
        << "the neighbour is still there";
  }
}

}  // namespace
