// Every POSIX name has a Windows form that names exactly its file: through
// the mapping both ways, and through the calls that act on the file.
#include "platform/posix/path_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

using keslet::posix::PosixNameOf;
using keslet::posix::ToPosixPath;
using keslet::posix::ToWindowsPath;
using keslet::posix::WindowsNameOf;
using keslet::testing::TempDir;
using keslet::testing::TestMachine;

// Names an attacker may give a file, each beside an innocent one that a
// careless mapping would take it for.
const char* const kHostileNames[] = {
    // What Win32 normalisation strips or refuses: reachable through \\?\ only.
    "report.pdf.", "report.pdf..", "notes ", "notes. .", " ", "...", "a.",
    // Characters Windows forbids in names.
    "a?b", "a*b", "a<b", "a>b", "a|b", "a\"b", "a:b", "a\\b", "con:stream",
    // Control characters; DEL is an ordinary character.
    "\x01", "tab\tname", "line\nfeed", "esc\x1b", "\x1f", "del\x7f",
    // Bytes that are not UTF-8: a stray byte, a truncated sequence, an
    // encoded surrogate, an overlong form, Latin-1 text.
    "\xff", "a\xc3", "\xc3(", "\xed\xa0\x80", "\xc0\xaf", "caf\xe9",
    // The private-use characters that stand for bytes, present as
    // themselves, and ones that stand for nothing.
    "\xef\x80\xbf", "\xef\x82\x80", "\xef\x83\xbf", "\xef\x80\xaf", "\xef\x80\x80", "\xef\x81\x81",
    // Ordinary names, which keep their plain form.
    "report.pdf", "notes", "a", "ab", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "a b", ".hidden", "name.",
};

TEST(PathNames, EveryNameRoundTrips) {
  for (const char* posix : kHostileNames) {
    std::u16string windows = WindowsNameOf(posix);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(PosixNameOf(windows), std::string(posix)) << testing::PrintToString(std::string(posix));
    for (char16_t c : windows) {
      EXPECT_TRUE(c >= 32 && c != u'\\' && c != u'/' && c != u':' && c != u'?' && c != u'*' && c != u'"' &&
                  c != u'<' && c != u'>' && c != u'|')
          << testing::PrintToString(std::string(posix)) << " holds " << static_cast<unsigned>(c);
    }
  }
}

TEST(PathNames, TheFormsOfEachKind) {
  struct Case {
    const char* posix;
    std::u16string windows;
  };
  const Case cases[] = {
      {"report.pdf", u"report.pdf"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"a?b", u"a\uF03Fb"},
      {"a:b", u"a\uF03Ab"},
      {"a\\b", u"a\uF05Cb"},
      {"\x01", u"\uF001"},
      {"caf\xe9", u"caf\uF0E9"},
      {"\xed\xa0\x80", u"\uF0ED\uF0A0\uF080"},
      // U+F03F itself: its three bytes, each as a byte.
      {"\xef\x80\xbf", u"\uF0EF\uF080\uF0BF"},
      // U+F041 and U+F02F stand for no byte: they are themselves.
      {"\xef\x81\x81", u"\uF041"},
      {"\xef\x80\xaf", u"\uF02F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsNameOf(c.posix), c.windows) << testing::PrintToString(std::string(c.posix));
  }
}

TEST(PathNames, NoWindowsNameMakesASeparatorOrATerminator) {
  // '/' and NUL have no escape: their private-use characters are themselves.
  EXPECT_EQ(PosixNameOf(u"a\uF02F..\uF02Fb"), "a\xef\x80\xaf..\xef\x80\xaf" "b");
  EXPECT_EQ(PosixNameOf(u"\uF000"), "\xef\x80\x80");
  for (std::u16string_view refused : {std::u16string_view(u"a?b"), std::u16string_view(u"a\0b", 3),
                                      std::u16string_view(u"\x1f"), std::u16string_view(u"\xD800")}) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(PosixNameOf(refused), std::nullopt);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  }
}

std::set<std::string> NamesIn(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(PathNames, TheMappedPathNamesExactlyItsFile) {
  TestMachine machine;
  TempDir dir;
  // A directory whose own name needs \\?\, so that the form holds for the
  // components on the way too.
  for (const std::filesystem::path& parent : {dir.native(), dir.native() / "inner."}) {
    std::filesystem::create_directories(parent);
    std::set<std::string> present;
    for (const char* name : kHostileNames) {
      keslet::testing::WriteWholeFile(parent / name, name);
      present.insert(name);
    }
    ASSERT_EQ(NamesIn(parent), present) << "the file system took every name as it is";
    for (const char* name : kHostileNames) {
      const std::string posix = (parent / name).string();
      SCOPED_TRACE(testing::PrintToString(posix));
      std::optional<std::u16string> windows = ToWindowsPath(posix);
      ASSERT_TRUE(windows.has_value());
      EXPECT_EQ(ToPosixPath(*windows), posix);
      EXPECT_NE(GetFileAttributesW(windows->c_str()), INVALID_FILE_ATTRIBUTES);
      // Its own contents, not its neighbour's.
      keslet::UniqueHandle file(CreateFileW(windows->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(file.valid()) << GetLastError();
      char contents[64] = {};
      DWORD got = 0;
      ASSERT_TRUE(ReadFile(file.get(), contents, sizeof contents, &got, nullptr));
      EXPECT_EQ(std::string(contents, got), name);
      file.reset();

      ASSERT_TRUE(DeleteFileW(windows->c_str())) << GetLastError();
      present.erase(name);
      EXPECT_EQ(NamesIn(parent), present) << "DeleteFileW removed exactly that file";
    }
  }
}

}  // namespace
