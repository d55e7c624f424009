// The stand-in's own side of what the logger uses: the fixed clock and TZ
// rules, the prefix's ProgramData, the share entries and full disks of log
// streams, the POSIX ACLs that the access-list calls write, and the one
// module.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/owners.h"
#include "platform/posix/faults.h"
#include "platform/posix/share_modes.h"
#include "platform/win32.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;
namespace faults = keslet::posix::faults;

constexpr uint64_t k100nsPerSecond = 10'000'000;
constexpr __time64_t kJuly14th2009At0805Utc = 1247558700;
// Central European time with its rules, so that no zone files are needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for one scope and puts back what was there before; if TZ was not set at all, it is
// removed again. The environment belongs to the whole process, so without this a later test would
// run in the wrong zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied before setenv, because the pointer from getenv may not survive the
    // change.
    if (const char* old = getenv("TZ")) m_saved = old;
    setenv("TZ", zone, 1);
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (m_saved) {
      setenv("TZ", m_saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // localtime_r need not read TZ again by itself, so the restored zone is loaded here.
    tzset();
  }

 private:
  std::optional<std::string> m_saved;
};

// ---- clock -------------------------------------------------------------

TEST(StandInClock, TheSeamFixesEveryReading) {
  faults::ScopedFaults arranged;
  // 58'0000 ticks are 58 ms past the full second: _time64 must drop them, while the FILETIME below
  // must keep them.
  faults::SetAnswer("clock.UnixTime100ns", kJuly14th2009At0805Utc * k100nsPerSecond + 58'0000);
  EXPECT_EQ(_time64(nullptr), kJuly14th2009At0805Utc);
  FILETIME fileTime;
  GetSystemTimeAsFileTime(&fileTime);
  uint64_t ticks = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  // FILETIME counts from 1601, and the first term is the distance from there to 1970 in ticks. The
  // sum is 116444736000000000 + 12475587000580000 = 128920323000580000.
  EXPECT_EQ(ticks, 116444736000000000ULL + kJuly14th2009At0805Utc * k100nsPerSecond + 58'0000);
}

TEST(StandInClock, InstantsBefore1970CanBeFixedAndAreNotConverted) {
  faults::ScopedFaults arranged;
  // One day and one tick before 1970, carried as its unsigned bit pattern. In seconds that is
  // -86400.0000001, which must round down to -86401; plain integer division would cut towards zero
  // and give -86400.
  faults::SetAnswer("clock.UnixTime100ns", static_cast<uint64_t>(-int64_t{86400} * 10'000'000 - 1));
  __time64_t now = _time64(nullptr);
  EXPECT_EQ(now, -86401);
  struct tm local {};
  EXPECT_EQ(_localtime64_s(&local, &now), EINVAL);
}

TEST(StandInClock, LocalTimeFollowsTheRulesOfTz) {
  ScopedTimeZone zone(kCentralEurope);
  __time64_t summer = kJuly14th2009At0805Utc;
  // 180 days before 14 July is 15 January, when standard time holds: 08:05 UTC is 10:05 in summer
  // and 09:05 in winter.
  __time64_t winter = summer - 180 * 86400;
  struct tm local {};
  ASSERT_EQ(_localtime64_s(&local, &summer), 0);
  EXPECT_EQ(local.tm_hour, 10);
  EXPECT_EQ(local.tm_isdst, 1);
  ASSERT_EQ(_localtime64_s(&local, &winter), 0);
  EXPECT_EQ(local.tm_hour, 9);
  EXPECT_EQ(local.tm_isdst, 0);
  // A change of TZ is seen by the next call.
  setenv("TZ", "UTC0", 1);
  ASSERT_EQ(_localtime64_s(&local, &summer), 0);
  EXPECT_EQ(local.tm_hour, 8);
}

// ---- common application data ------------------------------------------

TEST(StandInCommonAppData, IsTheProgramDataOfThePrefixMadeWhenMissing) {
  TestMachine machine;
  std::filesystem::path prefix = machine.prefix() / "deeper" / "prefix";
  setenv("KESLET_PREFIX", prefix.c_str(), 1);  // the TestMachine puts its own back
  WCHAR path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(ToUtf8(path), ToUtf8(WindowsPathOf(prefix / "ProgramData")));
  EXPECT_TRUE(std::filesystem::is_directory(prefix / "ProgramData"));
}

TEST(StandInCommonAppData, FailsWhenTheFolderCannotBeHad) {
  TestMachine machine;
  WriteWholeFile(machine.prefix() / "file", "not a folder");
  // 250 characters still fit in one Linux file name of at most 255 bytes, but with \ProgramData
  // they come to 262, past MAX_PATH (260) before the rest of the prefix is counted.
  std::string deep(250, 'd');
  std::filesystem::create_directories(machine.prefix() / deep);
  struct {
    const char* name;
    std::filesystem::path prefix;
    HRESULT result;
  } const cases[] = {
      {"prefix below a file", machine.prefix() / "file" / "prefix",
       HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {"path past MAX_PATH", machine.prefix() / deep, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("KESLET_PREFIX", c.prefix.c_str(), 1);
    // Filled beforehand, so that the empty path checked below can only come from the failing call.
    WCHAR path[MAX_PATH] = {TEXT('?'), 0};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path),
              c.result);
    EXPECT_EQ(path[0], 0);
  }
}

TEST(StandInCommonAppData, IsRefusedWhenSomeoneElseCouldHaveMadeOrCanWriteIt) {
  TestMachine machine;
  const std::filesystem::path programData = machine.prefix() / "ProgramData";
  // Asks again for each arrangement and checks that a refusal also empties the path. It uses
  // EXPECT because ASSERT returns without a value and would not compile in a lambda that returns
  // an HRESULT.
  const auto result = [] {
    WCHAR path[MAX_PATH] = {TEXT('?'), 0};
    HRESULT got = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    if (got != S_OK) {
      EXPECT_EQ(path[0], 0);
    }
    return got;
  };
  ASSERT_EQ(result(), S_OK);
  ASSERT_EQ(chmod(programData.c_str(), 0777), 0);
  EXPECT_EQ(result(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << "others can write it";
  ASSERT_EQ(chmod(programData.c_str(), 0700), 0);
  ASSERT_EQ(chmod(machine.prefix().c_str(), 0770), 0);
  EXPECT_EQ(result(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << "the group can write the prefix";
  ASSERT_EQ(chmod(machine.prefix().c_str(), 0700), 0);
  std::filesystem::remove(programData);
  // The link leads to the prefix, a folder of the same owner with mode 0700, so being a link is
  // the only thing wrong with it.
  std::filesystem::create_symlink(machine.prefix(), programData);
  EXPECT_EQ(result(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << "a link in its place";
  std::filesystem::remove(programData);
  ASSERT_EQ(result(), S_OK);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  ASSERT_EQ(chown(programData.c_str(), 65534, 65534), 0);
  EXPECT_EQ(result(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << "another user owns it";
}

TEST(StandInVersion, ReportsWindows8ToProgramsWithoutAManifest) {
  // 284 bytes is the size of OSVERSIONINFOEXW: 20 bytes of numbers, 256 of service pack text, then
  // three WORDs, which puts the wProductType byte at 276 + 6 = 282. The size field tells
  // GetVersionExW that the longer form is wanted.
  BYTE record[284] = {};
  auto* version = reinterpret_cast<OSVERSIONINFOW*>(record);
  version->dwOSVersionInfoSize = 284;
  ASSERT_TRUE(GetVersionExW(version));
  EXPECT_EQ(version->dwMajorVersion, 6u);
  EXPECT_EQ(version->dwMinorVersion, 2u);
  EXPECT_EQ(version->dwBuildNumber, 9200u);
  EXPECT_EQ(record[282], 1);  // wProductType: a workstation
}

// ---- log streams -------------------------------------------------------

TEST(StandInWideStream, ItsShareEntryGoesWithFclose) {
  TempDir dir;
  // Only the difference is checked, so entries that something else in the process holds do not
  // matter.
  size_t before = keslet::posix::SharedFileCount();
  FILE* stream = _wfsopen(dir.windows("trace.log").c_str(), TEXT("at+, ccs=UTF-8"), _SH_DENYWR);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(keslet::posix::SharedFileCount(), before + 1);
  fclose(stream);
  EXPECT_EQ(keslet::posix::SharedFileCount(), before);
}

TEST(StandInWideStream, RefusesWhatIsNotInTheSubset) {
  TempDir dir;
  WriteWholeFile(dir.native("trace.log"), "x");
  for (const WCHAR* mode : {TEXT("r"), TEXT("rt, ccs=UTF-8"), TEXT("at+, ccs=UNICODE"), TEXT("ab, ccs=UTF-8"),
                            TEXT("aq"), TEXT("")}) {
    SCOPED_TRACE(ToUtf8(mode));
    errno = 0;
    EXPECT_EQ(_wfsopen(dir.windows("trace.log").c_str(), mode, _SH_DENYWR), nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(_wfsopen(dir.windows("trace.log").c_str(), TEXT("a"), 0x77), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(StandInWideStream, AReadOnlyFileKeepsEvenRootOut) {
  TempDir dir;
  WriteWholeFile(dir.native("trace.log"), "x");
  // Root may open a 0444 file for writing as far as the kernel is concerned, so the call has to
  // look at the mode itself to act as Windows does with a read-only file.
  chmod(dir.native("trace.log").c_str(), 0444);
  // 0xdeadbeef is a marker: the check below then proves that the call set the last error and did
  // not leave an older one.
  SetLastError(0xdeadbeef);
  errno = 0;
  EXPECT_EQ(_wfsopen(dir.windows("trace.log").c_str(), TEXT("at+, ccs=UTF-8"), _SH_DENYWR), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Every user may write the default log folder: a link planted under a log's
// name must not carry the records into the file it points at.
TEST(StandInWideStream, DoesNotFollowALinkInThePlaceOfTheLog) {
  TempDir dir;
  WriteWholeFile(dir.native("target"), "precious");
  std::filesystem::create_symlink(dir.native("target"), dir.native("trace.log"));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(_wfsopen(dir.windows("trace.log").c_str(), TEXT("at+, ccs=UTF-8"), _SH_DENYWR), nullptr);
  EXPECT_NE(GetLastError(), 0xdeadbeefu);
  EXPECT_EQ(ReadWholeFile(dir.native("target")), "precious");
}

TEST(StandInWideStream, AFullDiskFailsTheWritesAndStillCloses) {
  SmallTmpfs disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  size_t shared = keslet::posix::SharedFileCount();
  FILE* stream =
      _wfsopen(disk.dir().windows("trace.log").c_str(), TEXT("at+, ccs=UTF-8"), _SH_DENYWR);
  ASSERT_NE(stream, nullptr);
  // One line is 1002 bytes on disk, as the line feed becomes CR LF. The 64 lines and the
  // three-byte mark would need 64131 bytes, so the disk has to be smaller than that for the loop
  // to fail.
  std::u16string line(1000, u'x');
  line += u'\n';
  bool failed = false;
  for (int i = 0; i < 64 && !failed; ++i) {
    // The flush after each line brings a full disk to light inside the loop; otherwise the text
    // could wait in the buffer until fclose. The test takes 0 from fputws as success.
    failed = fputws(line.c_str(), stream) != 0 || fflush(stream) != 0;
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(ferror(stream));
  fclose(stream);
  EXPECT_EQ(keslet::posix::SharedFileCount(), shared);
  // What reached the file is the start of what was written, nothing twice,
  // each line feed stored as CR LF.
  std::string expected = "\xEF\xBB\xBF";
  for (int i = 0; i < 64; ++i) expected += std::string(1000, 'x') + "\r\n";
  std::string bytes = ReadWholeFile(disk.dir().native("trace.log"));
  ASSERT_GT(bytes.size(), 3u);
  // Where the disk ran full is not fixed, so the file is compared with as much of the expected
  // text as it holds. A block written twice would move the CR LF pairs and show here.
  EXPECT_EQ(bytes, expected.substr(0, bytes.size()));
}

TEST(StandInWideStream, ALogThatCannotTakeItsMarkOnAFullDiskIsNotLeftBehind) {
  SmallTmpfs disk;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  // Every block taken: a new name still fits, its first bytes do not.
  {
    std::ofstream fill(disk.dir().native("fill"), std::ios::binary);
    const std::string chunk(4096, 'f');
    // Each chunk is flushed so that the stream fails as soon as no block is left; the scope then
    // closes the file before the log is opened.
    while (fill.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && fill.flush()) {
    }
  }
  const size_t shared = keslet::posix::SharedFileCount();
  SetLastError(0xdeadbeef);
  errno = 0;
  EXPECT_EQ(_wfsopen(disk.dir().windows("trace.log").c_str(), TEXT("at+, ccs=UTF-8"), _SH_DENYWR),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(std::filesystem::exists(disk.dir().native("trace.log")));
  EXPECT_EQ(keslet::posix::SharedFileCount(), shared);
}

// ---- access lists ------------------------------------------------------

DWORD SetAccess(const WideString& path, std::initializer_list<EXPLICIT_ACCESS_W> entries) {
  PACL acl = nullptr;
  // No old list is passed, so the new one holds just these entries. The API takes a pointer to
  // non-const, hence the cast of the initializer list's const elements. If this step fails, its
  // error goes straight to the caller and nothing is applied.
  DWORD result = SetEntriesInAclW(static_cast<ULONG>(entries.size()),
                                  const_cast<EXPLICIT_ACCESS_W*>(entries.begin()), nullptr, &acl);
  if (result != ERROR_SUCCESS) return result;
  WideString target = path;
  result = SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, acl, nullptr);
  // The list came from SetEntriesInAclW, which leaves it to the caller to free with LocalFree;
  // this happens whether or not it could be applied.
  LocalFree(acl);
  return result;
}

// The entry keeps the trustee pointer and does not copy the name, so the string must outlive the
// entry; the callers here pass literals.
EXPLICIT_ACCESS_W Access(const WCHAR* trustee, DWORD rights, DWORD inheritance,
                         ACCESS_MODE mode = SET_ACCESS) {
  EXPLICIT_ACCESS_W access{};
  BuildExplicitAccessWithNameW(&access, const_cast<WCHAR*>(trustee), rights, mode, inheritance);
  return access;
}

// Passed on to files and folders below and, as INHERIT_ONLY_ACE is not set, in force on the folder
// itself too.
constexpr DWORD kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

class StandInAccessList : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getgrnam("users") == nullptr) GTEST_SKIP() << "this machine has no group users";
    // The expected ACL texts start from mode 0755 for the folder and 0644 for a file, which a
    // stricter umask would change.
    m_savedUmask = umask(022);
    ASSERT_EQ(mkdir(m_dir.native("logs").c_str(), 0755), 0);
  }
  void TearDown() override { umask(m_savedUmask); }

  TempDir m_dir;
  mode_t m_savedUmask = 022;
};

TEST_F(StandInAccessList, UsersFullAccessBecomesAnAccessAndADefaultEntry) {
  ASSERT_EQ(SetAccess(m_dir.windows("logs"), {Access(TEXT("Users"), FILE_ALL_ACCESS, kInherited)}),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The mask covers the owning group and the named groups together: r-x and rwx give m::rwx.
  EXPECT_EQ(AclText(m_dir.native("logs"), ACL_TYPE_ACCESS), "u::rwx,g::r-x,g:users:rwx,m::rwx,o::r-x");
  EXPECT_EQ(AclText(m_dir.native("logs"), ACL_TYPE_DEFAULT), "u::rwx,g::r-x,g:users:rwx,m::rwx,o::r-x");
  // What is made in the folder later gets the entry too.
  WriteWholeFile(m_dir.native("logs/trace.log"), "x");
  // The default ACL takes the place of the umask here. The file is asked for without execute bits,
  // so u, m and o lose their x; g::r-x stays as it is, but the mask takes the x away from it and
  // from users in effect.
  EXPECT_EQ(AclText(m_dir.native("logs/trace.log"), ACL_TYPE_ACCESS),
            "u::rw-,g::r-x,g:users:rwx,m::rw-,o::r--");
}

TEST_F(StandInAccessList, ANewListReplacesTheNamedEntries) {
  ASSERT_EQ(SetAccess(m_dir.windows("logs"), {Access(TEXT("Users"), FILE_ALL_ACCESS, kInherited)}),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(SetAccess(m_dir.windows("logs"), {Access(TEXT("root"), GENERIC_READ, NO_INHERITANCE)}),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(AclText(m_dir.native("logs"), ACL_TYPE_ACCESS), "u::rwx,g::r-x,g:root:r--,m::r-x,o::r-x");
  EXPECT_EQ(AclText(m_dir.native("logs"), ACL_TYPE_DEFAULT), "");
}

TEST_F(StandInAccessList, EachEntryGoesWhereItsInheritanceSays) {
  ASSERT_EQ(SetAccess(m_dir.windows("logs"),
                      {Access(TEXT("BUILTIN\\users"), FILE_WRITE_DATA, kInherited | INHERIT_ONLY_ACE),
                       Access(TEXT("root"), FILE_READ_DATA | FILE_EXECUTE, NO_INHERITANCE, GRANT_ACCESS)}),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The inherit-only entry does not show up here, and the NO_INHERITANCE one is missing from the
  // default list below, where r-x and -w- make the mask rwx.
  EXPECT_EQ(AclText(m_dir.native("logs"), ACL_TYPE_ACCESS), "u::rwx,g::r-x,g:root:r-x,m::r-x,o::r-x");
  EXPECT_EQ(AclText(m_dir.native("logs"), ACL_TYPE_DEFAULT), "u::rwx,g::r-x,g:users:-w-,m::rwx,o::r-x");
  // A file has no default ACL: its inheritable entries apply to it alone.
  WriteWholeFile(m_dir.native("file"), "x");
  ASSERT_EQ(SetAccess(m_dir.windows("file"), {Access(TEXT("Users"), GENERIC_ALL, kInherited)}),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(AclText(m_dir.native("file"), ACL_TYPE_ACCESS), "u::rw-,g::r--,g:users:rwx,m::rwx,o::r--");
}

TEST_F(StandInAccessList, RefusesWhatPosixCannotSay) {
  struct {
    const char* name;
    EXPLICIT_ACCESS_W entry;
    DWORD result;
  } const cases[] = {
      {"unknown trustee", Access(TEXT("keslet-no-such-group"), FILE_ALL_ACCESS, 0), ERROR_NONE_MAPPED},
      {"deny entry", Access(TEXT("Users"), FILE_ALL_ACCESS, 0, DENY_ACCESS), ERROR_NOT_SUPPORTED},
      {"audit entry", Access(TEXT("Users"), FILE_ALL_ACCESS, 0, SET_AUDIT_SUCCESS), ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetAccess(m_dir.windows("logs"), {c.entry}), c.result);
  }
  WideString logs = m_dir.windows("logs");
  // A null list means full access for everyone on Windows, which is different from an empty list;
  // it is refused rather than translated.
  EXPECT_EQ(SetNamedSecurityInfoW(logs.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr),
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // None of the refused calls touched the folder: it still has the plain entries of mode 0755,
  // without a mask.
  EXPECT_EQ(AclText(m_dir.native("logs"), ACL_TYPE_ACCESS), "u::rwx,g::r-x,o::r-x");
}

// ---- modules and local memory -------------------------------------------

TEST(StandInModules, CountsLoadsAndKnowsAdvapi32ByAnyName) {
  for (const WCHAR* name : {TEXT("ADVAPI32"), TEXT("C:\\Windows\\System32\\advapi32.dll"),
                            TEXT("advapi32.")}) {
    SCOPED_TRACE(ToUtf8(name));
    EXPECT_NE(LoadLibraryW(name), nullptr);
  }
  // With the three loads above this is the fourth, so four calls of FreeLibrary succeed and the
  // fifth finds the module gone.
  HMODULE advapi = LoadLibraryW(TEXT("advapi32.dll"));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(FreeLibrary(advapi));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(FreeLibrary(advapi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(advapi, "SetEntriesInAclW"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(StandInLocalMemory, HandsOutFixedBlocksAndFailsOnDemand) {
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0] | block[63], 0);
  EXPECT_EQ(LocalFree(block), nullptr);
  SetLastError(0xdeadbeef);
  // A movable block would be a handle and not a pointer, and only fixed blocks are handed out.
  EXPECT_EQ(LocalAlloc(0x0002 /* LMEM_MOVEABLE */, 64), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  faults::ScopedFaults arranged;
  faults::FailCall("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, 64), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

}  // namespace
