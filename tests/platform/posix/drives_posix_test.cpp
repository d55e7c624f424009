// Windows paths onto POSIX paths and back: the drive table, the working
// directory, Windows' lexical normalisation and the paths Windows refuses.
#include "platform/posix/drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

using keslet::posix::ToPosixPath;
using keslet::posix::ToWindowsPath;
using keslet::testing::ScopedWorkingDirectory;
using keslet::testing::TempDir;
using keslet::testing::TestMachine;

// Both pointers are borrowed. Callers may pass the c_str() of a temporary string, since it lives
// until the end of the full expression that calls ExpectMappings; a table kept beyond that call
// would dangle.
struct MappingCase {
  const char16_t* windows;
  const char* posix;
};

// A path that fails to map ends this helper through ASSERT_TRUE, because an empty optional must
// not be dereferenced. The remaining rows are skipped, but the calling test goes on. A mapping to
// the wrong text is reported and the loop continues.
void ExpectMappings(std::initializer_list<MappingCase> cases) {
  for (const MappingCase& c : cases) {
    // A marker no row expects: if the failure message shows it (3735928559 in decimal),
    // ToPosixPath refused the path without setting an error.
    SetLastError(0xdeadbeef);
    std::optional<std::string> posix = ToPosixPath(c.windows);
    ASSERT_TRUE(posix.has_value()) << keslet::testing::ToUtf8(c.windows) << " error " << GetLastError();
    EXPECT_EQ(*posix, c.posix) << keslet::testing::ToUtf8(c.windows);
  }
}

struct RefusalCase {
  const char16_t* windows;
  DWORD error;
};

// Checks both halves of a refusal, the empty result and the exact error code. Neither check stops
// the loop, so one run reports every wrong row.
void ExpectRefusals(std::initializer_list<RefusalCase> cases) {
  for (const RefusalCase& c : cases) {
    // Reset for each row. Neighbouring rows often expect the same code, and one left over from the
    // row before would hide a call that sets none.
    SetLastError(0xdeadbeef);
    std::optional<std::string> posix = ToPosixPath(c.windows);
    EXPECT_FALSE(posix.has_value()) << keslet::testing::ToUtf8(c.windows) << " -> " << posix.value_or("");
    EXPECT_EQ(GetLastError(), c.error) << keslet::testing::ToUtf8(c.windows);
  }
}

// With no drive configured, Z: stands for /. The drive letter matches in either case while the
// names after it keep theirs, and runs of separators shrink to one.
TEST(ToPosixPath, DefaultDriveZIsTheRoot) {
  TestMachine machine;
  ExpectMappings({
      {u"Z:\\", "/"},
      {u"z:\\tmp\\a b\\c.txt", "/tmp/a b/c.txt"},
      {u"Z:/tmp/mixed\\seps", "/tmp/mixed/seps"},
      {u"Z:\\Tmp\\CASE", "/Tmp/CASE"},
      {u"Z:\\tmp\\\\double\\", "/tmp/double/"},
      {u"Z:\\tmp\\a:b", "/tmp/a:b"},
      {u"Z:\\tmp\\\u00e9t\u00e9", "/tmp/\xc3\xa9t\xc3\xa9"},
      {u"\\\\.\\Z:\\tmp\\x", "/tmp/x"},
      {u"//?/Z:/tmp/x", "/tmp/x"},
  });
}

// Components are resolved on the text alone, so none of these directories has to exist. In
// Z:\a\b\..\..\..\.. the first two steps up remove b and a, and the other two have nothing left to
// remove, which leaves /.
TEST(ToPosixPath, NormalisesAsWindowsDoes) {
  TestMachine machine;
  ExpectMappings({
      {u"Z:\\a\\..\\b", "/b"},
      {u"Z:\\a\\.\\b\\.", "/a/b"},
      {u"Z:\\..\\..\\etc", "/etc"},
      {u"Z:\\a\\b\\..\\..\\..\\..", "/"},
      // Trailing dots and spaces of the last component go, one trailing dot of
      // an inner one.
      {u"Z:\\tmp\\name. . ", "/tmp/name"},
      {u"Z:\\tmp.\\name", "/tmp/name"},
      {u"Z:\\tmp \\name", "/tmp /name"},
      // A final separator stays: only a directory may match.
      {u"Z:\\tmp\\name\\", "/tmp/name/"},
      {u"Z:\\tmp\\name.\\", "/tmp/name/"},
      {u"Z:\\tmp\\..\\", "/"},
  });
}

TEST(ToPosixPath, LiteralPathsAreNotNormalised) {
  TestMachine machine;
  ExpectMappings({
      {u"\\\\?\\Z:\\tmp\\name.", "/tmp/name."},
      {u"\\\\?\\z:\\tmp\\name \\", "/tmp/name /"},
      {u"\\\\?\\Z:\\", "/"},
      {u"\\??\\Z:\\tmp", "/tmp"},
  });
  // What an ordinary path would have cleaned up is refused here: \\?\Z:\tmp\..\etc is an invalid
  // name, where Z:\tmp\..\etc would give /etc. A forward slash is no separator either, so
  // \\?\Z:/tmp does not even name a drive's root and gets a different error.
  ExpectRefusals({
      {u"\\\\?\\Z:\\tmp\\..\\etc", ERROR_INVALID_NAME},
      {u"\\\\?\\Z:\\tmp\\.\\x", ERROR_INVALID_NAME},
      {u"\\\\?\\Z:\\tmp\\\\x", ERROR_INVALID_NAME},
      {u"\\\\?\\Z:\\tmp/x", ERROR_INVALID_NAME},
      {u"\\\\?\\", ERROR_INVALID_NAME},
      {u"\\\\?\\Z:/tmp", ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\Volume{0}\\x", ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\Z:", ERROR_ACCESS_DENIED},
      {u"\\\\?\\Q:\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\UNC\\server\\share\\x", ERROR_BAD_NETPATH},
  });
}

TEST(ToPosixPath, RefusesWhatWindowsRefuses) {
  TestMachine machine;
  // The code tells the kinds of refusal apart: no such drive, a network path, a device, a drive
  // without a path below it, or a bad name. The control character literal is split because b is a
  // hex digit and would otherwise join the \x01 escape.
  ExpectRefusals({
      {u"", ERROR_PATH_NOT_FOUND},
      {u"Q:\\x", ERROR_PATH_NOT_FOUND},
      {u"q:x", ERROR_PATH_NOT_FOUND},
      {u"1:\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\x", ERROR_BAD_NETPATH},
      {u"//server/share/x", ERROR_BAD_NETPATH},
      {u"\\\\", ERROR_BAD_NETPATH},
      {u"\\\\.\\PhysicalDrive0", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\Z:", ERROR_ACCESS_DENIED},
      {u"Z:\\tmp\\a*b", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\a?b", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\a<b", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\a>b", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\a|b", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\a\"b", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\a\x01" u"b", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\...\\x", ERROR_INVALID_NAME},
      {u"Z:\\tmp\\\xd800", ERROR_INVALID_NAME},
  });
}

TEST(ToPosixPath, LengthIsBoundedByWindowsStringsOnly) {
  TestMachine machine;
  // No MAX_PATH limit (as Wine and long-path-aware Windows); the bound is the
  // 32767 characters of a Windows string.
  std::u16string longest = u"Z:\\" + std::u16string(32767 - 3, u'a');
  std::optional<std::string> posix = ToPosixPath(longest);
  ASSERT_TRUE(posix.has_value());
  EXPECT_EQ(posix->size(), 32767u - 2);

  SetLastError(0xdeadbeef);
  // One letter more makes 32768 characters, the first length over the bound.
  EXPECT_FALSE(ToPosixPath(longest + u"a").has_value());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(ToPosixPath, PathsWithoutADriveFollowTheWorkingDirectory) {
  TestMachine machine;
  TempDir dir;
  std::filesystem::create_directories(dir.native() / "sub");
  // The directory must exist before the process can enter it. Being declared after dir, cwd is
  // also destroyed before it.
  ScopedWorkingDirectory cwd(dir.native() / "sub");
  std::string base = dir.native().string();
  // The temporary directory is reached through Z:, so Z:file.txt and plain file.txt both start
  // from sub, and Z: alone is sub itself. A leading separator keeps just the drive of the working
  // directory and starts at its root.
  ExpectMappings({
      {u"file.txt", (base + "/sub/file.txt").c_str()},
      {u".\\a/b", (base + "/sub/a/b").c_str()},
      {u"..\\file.txt", (base + "/file.txt").c_str()},
      {u"Z:file.txt", (base + "/sub/file.txt").c_str()},
      {u"Z:", (base + "/sub").c_str()},
      {u"\\etc\\hosts", "/etc/hosts"},
      {u"/etc/hosts", "/etc/hosts"},
  });
  EXPECT_EQ(ToWindowsPath("rel/./x"), keslet::testing::WindowsPathOf(dir.native() / "sub" / "rel" / "x"));
  // ".." stops at the drive's root, however far up it asks.
  std::u16string up;
  for (int i = 0; i < 64; ++i) up += u"..\\";
  ExpectMappings({{(up + u"etc").c_str(), "/etc"}});
}

TEST(ToWindowsPath, DefaultDriveZ) {
  TestMachine machine;
  EXPECT_EQ(ToWindowsPath("/"), u"Z:\\");
  EXPECT_EQ(ToWindowsPath("/tmp/a b/c.txt"), u"Z:\\tmp\\a b\\c.txt");
  // The doubled slash and the dot vanish, x is taken back by the two dots, and the final separator
  // is dropped, unlike in ToPosixPath, which keeps it.
  EXPECT_EQ(ToWindowsPath("//tmp/./x/../y/"), u"Z:\\tmp\\y");
  EXPECT_EQ(ToWindowsPath(""), std::nullopt);
  // Names that a plain Windows name could not hold (more in path_names_test.cpp).
  EXPECT_EQ(ToWindowsPath("/tmp/back\\slash"), u"Z:\\tmp\\back\uF05Cslash");
  // A byte that is not valid UTF-8 is carried as one character at 0xF000 plus its value, so 0xFF
  // becomes U+F0FF. The backslash above follows the same sum: 0x5C gives U+F05C.
  EXPECT_EQ(ToWindowsPath("/tmp/\xff"), u"Z:\\tmp\\\uF0FF");
  // ToPosixPath strips a trailing dot from an ordinary path, so the result takes the literal
  // prefix, under which the dot survives the way back.
  EXPECT_EQ(ToWindowsPath("/tmp/report.pdf."), u"\\\\?\\Z:\\tmp\\report.pdf.");
}

TEST(ToPosixPath, ConfiguredDrives) {
  TestMachine machine;
  TempDir c;
  TempDir d;
  machine.AddDrive('C', c.native());
  // The lower-case letter and the slash at the end of the path are deliberate: D: must still be
  // found, and D:\a must not come out with a doubled slash.
  machine.AddDrive('d', d.native().string() + "/", "cdrom");
  std::string cRoot = c.native().string();
  std::string dRoot = d.native().string();
  // Steps up stop at the directory of the drive, not at the machine's root: C:\..\..\..\etc\passwd
  // stays below cRoot.
  ExpectMappings({
      {u"C:\\", cRoot.c_str()},
      {u"c:\\Data\\report.doc", (cRoot + "/Data/report.doc").c_str()},
      {u"C:/Data/../x", (cRoot + "/x").c_str()},
      {u"C:\\..\\..\\..\\etc\\passwd", (cRoot + "/etc/passwd").c_str()},
      {u"D:\\a", (dRoot + "/a").c_str()},
      {u"\\\\?\\C:\\Data", (cRoot + "/Data").c_str()},
      // Z: is still /.
      {u"Z:\\etc", "/etc"},
  });
  ExpectRefusals({{u"E:\\a", ERROR_PATH_NOT_FOUND}, {u"\\\\?\\E:\\a", ERROR_PATH_NOT_FOUND}});
}

TEST(ToPosixPath, ZCanBeConfiguredOtherwise) {
  TestMachine machine;
  TempDir z;
  machine.AddDrive('Z', z.native());
  ExpectMappings({{u"Z:\\etc\\passwd", (z.native().string() + "/etc/passwd").c_str()}});
  // The way back looks for a drive whose directory contains the path. Z: now covers just the
  // temporary directory, so /etc/passwd has no Windows name.
  EXPECT_EQ(ToWindowsPath("/etc/passwd"), std::nullopt) << "no drive holds /etc any more";
}

TEST(ToPosixPath, ADriveWithoutAnAbsolutePathIsNoDrive) {
  TestMachine machine;
  // Three ways to have a key but no usable path: a relative one, a value of the wrong type, and no
  // Path value at all.
  machine.SetString("SOFTWARE\\Keslet\\Drives\\C:", "Path", "relative/dir");
  machine.SetDword("SOFTWARE\\Keslet\\Drives\\D:", "Path", 1);
  machine.SetString("SOFTWARE\\Keslet\\Drives\\E:", "Type", "cdrom");
  ExpectRefusals({{u"C:\\a", ERROR_PATH_NOT_FOUND}, {u"D:\\a", ERROR_PATH_NOT_FOUND}, {u"E:\\a", ERROR_PATH_NOT_FOUND}});
  // Nor is Z: then: a broken configuration must not fall back to /.
  machine.SetString("SOFTWARE\\Keslet\\Drives\\Z:", "Path", "relative/dir");
  ExpectRefusals({{u"Z:\\etc", ERROR_PATH_NOT_FOUND}});
  // A Z: key with a type and no path keeps / as its path.
  machine.DeleteValue("SOFTWARE\\Keslet\\Drives\\Z:", "Path");
  machine.SetString("SOFTWARE\\Keslet\\Drives\\Z:", "Type", "remote");
  ExpectMappings({{u"Z:\\etc", "/etc"}});
  // Shows that the type is read even though the path comes from the default.
  EXPECT_TRUE(PathIsNetworkPathW(u"Z:\\etc"));
}

// Lays out each UTF-16 unit low byte first, whatever the host's byte order, and appends no
// terminator. U+D800 becomes 00 D8, and a NUL inside the text becomes two zero bytes like any
// other unit.
std::vector<uint8_t> Utf16LeBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

TEST(ToPosixPath, ADriveWhosePathNamesNoDirectoryIsNoDrive) {
  TestMachine machine;
  TempDir dir;
  // This file serves the last two cases: it is no directory itself, and nothing can lie below it.
  keslet::testing::WriteWholeFile(dir.native() / "file", "x");
  const std::u16string base = keslet::testing::FromUtf8(dir.native().string());
  struct Case {
    const char* what;
    std::u16string path;
  };
  const Case cases[] = {
      // Cut short at the NUL by every system call, so D:\victim.exe would
      // name the directory itself.
      {"a NUL inside", base + std::u16string(1, u'\0') + u"evil"},
      {"an unpaired surrogate", base + u"/" + std::u16string(1, char16_t(0xD800))},
      {"a regular file", base + u"/file"},
      {"a file on the way", base + u"/file/below"},
  };
  for (const Case& c : cases) {
    // Stored without a terminator, so that the text is exactly this.
    machine.SetRaw("SOFTWARE\\Keslet\\Drives\\D:", "Path", REG_SZ, Utf16LeBytes(c.path));
    SetLastError(0xdeadbeef);
    std::optional<std::string> posix = ToPosixPath(u"D:\\victim.exe");
    // Printed through PrintToString, which escapes a NUL or a stray byte instead of sending it raw
    // to the log.
    EXPECT_EQ(posix, std::nullopt) << c.what << ": " << testing::PrintToString(posix.value_or(""));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << c.what;
    EXPECT_EQ(GetDriveTypeW(u"D:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR)) << c.what;
    // An unusable D: must not spoil the other drives, so the way back still answers with Z:.
    EXPECT_EQ(ToWindowsPath(dir.native().string() + "/file"), keslet::testing::WindowsPathOf(dir.native() / "file"))
        << c.what << ": Z: holds it";
  }
}

TEST(ToPosixPath, ADriveWhoseDirectoryIsMissingWaitsForIt) {
  // As a drive without its medium: the calls fail as for a missing directory.
  TestMachine machine;
  TempDir dir;
  machine.AddDrive('D', dir.native() / "later");
  // Mapping succeeds although the directory is not there yet. That differs from a path that runs
  // into a regular file, which makes the drive itself invalid.
  ExpectMappings({{u"D:\\x", (dir.native().string() + "/later/x").c_str()}});
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesW(u"D:\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The configuration stays untouched from here on: the directory appearing is enough for the same
  // path to work.
  std::filesystem::create_directory(dir.native() / "later");
  keslet::testing::WriteWholeFile(dir.native() / "later" / "x", "x");
  EXPECT_NE(GetFileAttributesW(u"D:\\x"), INVALID_FILE_ATTRIBUTES);
}

TEST(ToPosixPath, PathsWithoutADriveNeedTheWorkingDirectoryOnOne) {
  TestMachine machine;
  TempDir z;
  TempDir outside;
  std::filesystem::create_directories(z.native() / "etc");
  std::filesystem::create_directories(outside.native() / "a" / "b");
  // Z: now covers z alone, which leaves the working directory entered below on no drive at all.
  machine.AddDrive('Z', z.native());
  ScopedWorkingDirectory cwd(outside.native() / "a" / "b");
  // Resolved from a working directory on no drive, these would reach the
  // machine's own /etc.
  ExpectRefusals({
      {u"\\etc\\passwd", ERROR_PATH_NOT_FOUND},
      {u"/etc/passwd", ERROR_PATH_NOT_FOUND},
      {u"..\\..\\..\\..\\etc\\passwd", ERROR_PATH_NOT_FOUND},
      {u"etc\\passwd", ERROR_PATH_NOT_FOUND},
      {u".", ERROR_PATH_NOT_FOUND},
  });
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesW(u"\\etc\\passwd"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A null argument asks about the root of the current directory, and here there is no drive to
  // give one.
  EXPECT_EQ(GetDriveTypeW(nullptr), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  // A drive-relative path has the drive's root to go by.
  ExpectMappings({{u"Z:etc", (z.native().string() + "/etc").c_str()}});
}

TEST(ToPosixPath, ThreadsMapWhileTheDrivesChange) {
  // Every mapping follows one whole version of registry.reg.
  TestMachine machine;
  TempDir first;
  TempDir second;
  machine.AddDrive('D', first.native());
  // The initialisers run in order: the first reads the file while D: is first, then the lambda
  // points D: at second and reads it again. Swapping them would pair the versions with the wrong
  // expected paths.
  const std::string versions[2] = {keslet::testing::ReadWholeFile(machine.registryFile()), [&] {
                                     machine.AddDrive('D', second.native());
                                     return keslet::testing::ReadWholeFile(machine.registryFile());
                                   }()};
  const std::string expected[2] = {first.native().string() + "/x", second.native().string() + "/x"};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread maps without pause until told to stop. A refusal counts as bad just like a wrong
    // path, since D: exists in both versions; the shared counter is atomic and checked after the
    // threads have joined.
    threads.emplace_back([&] {
      while (!stop) {
        std::optional<std::string> posix = ToPosixPath(u"D:\\x");
        if (!posix || (*posix != expected[0] && *posix != expected[1])) ++bad;
      }
    });
  }
  const std::filesystem::path replacement = machine.prefix() / "registry.new";
  for (int i = 0; i < 200; ++i) {
    keslet::testing::WriteWholeFile(replacement, versions[i % 2]);
    // Renaming replaces the registry file in one step, so a reader opens either the old or the new
    // version. Writing over the file in place would expose half-written contents.
    std::filesystem::rename(replacement, machine.registryFile());
  }
  // Must come before the joins, as the threads loop until they see it.
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad, 0);
  // The last round has i = 199, which is odd, so versions[1] stays in place and D: must lead to
  // second.
  EXPECT_EQ(ToPosixPath(u"D:\\x"), expected[1]);
}

TEST(ToPosixPath, AMalformedRegistryFailsEveryMapping) {
  TestMachine machine;
  keslet::testing::WriteWholeFile(machine.registryFile(), "this is not a registry file\n");
  // Even the built-in Z: is refused: a registry that cannot be parsed is not treated as one
  // without drives. The error differs from that of an unknown drive.
  ExpectRefusals({{u"Z:\\etc", ERROR_BADDB}, {u"relative", ERROR_BADDB}});
  EXPECT_EQ(ToWindowsPath("/etc"), std::nullopt);
}

TEST(ToPosixPath, TheWorkingDirectoryOnAConfiguredDrive) {
  TestMachine machine;
  TempDir c;
  TempDir d;
  std::filesystem::create_directories(c.native() / "work" / "deep");
  machine.AddDrive('C', c.native());
  machine.AddDrive('D', d.native());
  ScopedWorkingDirectory cwd(c.native() / "work" / "deep");
  std::string cRoot = c.native().string();
  ExpectMappings({
      {u"file", (cRoot + "/work/deep/file").c_str()},
      {u"..\\..\\..\\..\\..\\file", (cRoot + "/file").c_str()},
      {u"\\file", (cRoot + "/file").c_str()},
      {u"C:file", (cRoot + "/work/deep/file").c_str()},
      // Another drive's current directory is its root.
      {u"D:file", (d.native().string() + "/file").c_str()},
  });
}

// Drives may nest or share a directory. Z: at / contains every path here, so it answers just when
// no deeper drive does.
TEST(ToWindowsPath, TheDriveWithTheLongestPathWins) {
  TestMachine machine;
  TempDir outer;
  std::filesystem::create_directories(outer.native() / "inner");
  machine.AddDrive('C', outer.native());
  machine.AddDrive('D', outer.native() / "inner");
  // The same directory as D:, to make a tie in length.
  machine.AddDrive('E', outer.native() / "inner");
  std::string base = outer.native().string();
  EXPECT_EQ(ToWindowsPath(base), u"C:\\");
  EXPECT_EQ(ToWindowsPath(base + "/file"), u"C:\\file");
  EXPECT_EQ(ToWindowsPath(base + "/innerfile"), u"C:\\innerfile") << "a prefix of a name is no prefix";
  EXPECT_EQ(ToWindowsPath(base + "/inner/a/b"), u"D:\\a\\b") << "the first letter among equals";
  EXPECT_EQ(ToWindowsPath("/etc"), u"Z:\\etc");
  // Back and forth.
  std::optional<std::u16string> windows = ToWindowsPath(base + "/inner/x y/z");
  ASSERT_TRUE(windows.has_value());
  // The drive chosen on the way out must lead back to the very same file, the space in its name
  // included.
  EXPECT_EQ(ToPosixPath(*windows), base + "/inner/x y/z");
}

}  // namespace
