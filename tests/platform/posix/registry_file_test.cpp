// registry.reg: what the parser accepts and what it refuses, and how the
// registry calls treat the file (read at each open, ERROR_BADDB when malformed).
#include "platform/posix/registry_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "platform/posix/clock.h"
#include "platform/posix/faults.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"
#include "tests/support/user_process.h"

namespace {

using keslet::posix::FoldRegistryName;
using keslet::posix::FoldRegistryPath;
using keslet::posix::ParseRegistryText;
using keslet::posix::RegistryHive;
using keslet::posix::RegistryValue;
using keslet::testing::TestMachine;
using keslet::testing::WriteWholeFile;

// Looks up a value by the spelling a caller would use. The hive stores folded names and expects
// folded ones, so key and name are folded first. The pointer leads into the hive and is valid only
// as long as the hive is; null means not found.
const RegistryValue* Find(const RegistryHive& hive, std::u16string_view key, std::u16string_view name) {
  return hive.FindValue(FoldRegistryPath(key), FoldRegistryName(name));
}

// The bytes a REG_SZ is expected to hold: each unit low byte first, then a two-byte terminator.
// The text x gives 78 00 00 00, and an empty text gives just 00 00.
std::vector<BYTE> Utf16Le(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

struct AcceptedCase {
  const char* what;
  std::string text;
  const char16_t* key;
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

TEST(RegistryFile, AcceptedForms) {
  // Ends inside an open section, so a case that starts with it adds only its value lines.
  // Backslashes are doubled twice: once for C++ and, within quoted values, once more for the
  // file's own escapes.
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\r\n";
  // Dwords are stored low byte first, so 0000abCD becomes cd ab 00 00. In hex(n) the n is the
  // value type in hexadecimal, so hex(7) is REG_MULTI_SZ and hex(b), eleven, is REG_QWORD. The
  // case that sets A twice, in different case, expects 2, the later value.
  const AcceptedCase cases[] = {
      {"string", head + "\"QuarantineFolder\"=\"Z:\\\\var\\\\q\"\r\n", u"SOFTWARE\\Corvane",
       u"QuarantineFolder", REG_SZ, Utf16Le(u"Z:\\var\\q")},
      {"escaped quote", head + "\"A\"=\"say \\\"hi\\\"\"\n", u"SOFTWARE\\Corvane", u"A", REG_SZ,
       Utf16Le(u"say \"hi\"")},
      {"empty string", head + "\"A\"=\"\"\n", u"SOFTWARE\\Corvane", u"A", REG_SZ, {0, 0}},
      {"UTF-8 text", head + "\"A\"=\"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\"\n", u"SOFTWARE\\Corvane", u"A",
       REG_SZ, Utf16Le(u"\u00e9t\u00e9 \U0001F600")},
      {"dword", head + "\"MaxLogSize\"=dword:0000abCD\n", u"SOFTWARE\\Corvane", u"MaxLogSize", REG_DWORD,
       {0xcd, 0xab, 0, 0}},
      {"binary", head + "\"B\"=hex:00,ff,10\n", u"SOFTWARE\\Corvane", u"B", REG_BINARY, {0x00, 0xff, 0x10}},
      {"empty binary", head + "\"B\"=hex:\n", u"SOFTWARE\\Corvane", u"B", REG_BINARY, {}},
      {"typed hex", head + "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n", u"SOFTWARE\\Corvane", u"Q", REG_QWORD,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"multi string", head + "\"M\"=hex(7):61,00,00,00,00,00\n", u"SOFTWARE\\Corvane", u"M", REG_MULTI_SZ,
       {0x61, 0, 0, 0, 0, 0}},
      {"continued lines", head + "\"B\"=hex:00,01,\\\r\n  02,03,\\\n\t04\n", u"SOFTWARE\\Corvane", u"B",
       REG_BINARY, {0, 1, 2, 3, 4}},
      {"default value", head + "@=\"standard\"\n", u"SOFTWARE\\Corvane", u"", REG_SZ, Utf16Le(u"standard")},
      {"value names ignore case", head + "\"MaxLogSize\"=dword:00000001\n", u"software\\CORVANE",
       u"maxlogsize", REG_DWORD, {1, 0, 0, 0}},
      {"a later value replaces", head + "\"A\"=dword:00000001\n\"a\"=dword:00000002\n", u"SOFTWARE\\Corvane",
       u"A", REG_DWORD, {2, 0, 0, 0}},
      {"sections merge", head + "\"A\"=dword:00000001\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
                                "[hkey_local_machine\\software\\corvane]\n\"B\"=dword:00000002\n",
       u"SOFTWARE\\Corvane", u"A", REG_DWORD, {1, 0, 0, 0}},
      {"REGEDIT4, comments, blanks, blanks around =",
       "REGEDIT4\n; a comment\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n  ; indented comment\n"
       "\"A\" = dword:00000003   \n",
       u"SOFTWARE\\Corvane", u"A", REG_DWORD, {3, 0, 0, 0}},
      {"byte order mark, no header", "\xEF\xBB\xBF[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n\"A\"=\"x\"",
       u"SOFTWARE\\Corvane", u"A", REG_SZ, Utf16Le(u"x")},
      {"byte order mark and header",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n\"A\"=\"x\"\n",
       u"SOFTWARE\\Corvane", u"A", REG_SZ, Utf16Le(u"x")},
      {"trailing backslash in a section", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\]\n\"A\"=\"x\"\n",
       u"SOFTWARE\\Corvane", u"A", REG_SZ, Utf16Le(u"x")},
      {"values of the root", "[HKEY_LOCAL_MACHINE]\n\"A\"=\"x\"\n", u"", u"A", REG_SZ, Utf16Le(u"x")},
      {"drive key", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keslet\\Drives\\C:]\n\"Path\"=\"/srv/c\"\n",
       u"SOFTWARE\\Keslet\\Drives\\c:", u"PATH", REG_SZ, Utf16Le(u"/srv/c")},
      {"a value named @", head + "\"@\"=\"named\"\n@=\"default\"\n", u"SOFTWARE\\Corvane", u"@", REG_SZ,
       Utf16Le(u"named")},
  };
  for (const AcceptedCase& c : cases) {
    size_t errorLine = 0;
    std::optional<RegistryHive> hive = ParseRegistryText(c.text, &errorLine);
    ASSERT_TRUE(hive.has_value()) << c.what << ": refused at line " << errorLine;
    const RegistryValue* value = Find(*hive, c.key, c.name);
    ASSERT_NE(value, nullptr) << c.what;
    EXPECT_EQ(value->type, c.type) << c.what;
    EXPECT_EQ(value->data, c.data) << c.what;
  }
}

TEST(RegistryFile, KeysExistThroughTheirSectionsAndTheSectionsBelow) {
  // Only the deepest key has a section, yet its ancestors must exist. The section of the other
  // root is read without an error but its contents are not kept, as this hive is for
  // HKEY_LOCAL_MACHINE.
  std::optional<RegistryHive> hive = ParseRegistryText(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Corvane Quarantine]\n"
      "[HKEY_CURRENT_USER\\Software\\Elsewhere]\n\"A\"=\"dropped\"\n");
  ASSERT_TRUE(hive.has_value());
  for (std::u16string_view key : {u"", u"SOFTWARE", u"software\\corvane", u"SOFTWARE\\Corvane\\Corvane Quarantine"}) {
    EXPECT_TRUE(hive->HasKey(FoldRegistryPath(key))) << keslet::testing::ToUtf8(key);
  }
  // A text prefix of an existing key but not one of its ancestors, so a search by plain string
  // prefix would wrongly find it.
  EXPECT_FALSE(hive->HasKey(FoldRegistryPath(u"SOFTWARE\\Corvane\\Corvane")));
  EXPECT_FALSE(hive->HasKey(FoldRegistryPath(u"Software\\Elsewhere")));
  EXPECT_EQ(Find(*hive, u"Software\\Elsewhere", u"A"), nullptr);
}

TEST(RegistryFile, EmptyTextIsAnEmptyHive) {
  for (std::string text : {"", "\n", "Windows Registry Editor Version 5.00\r\n", "; only a comment"}) {
    std::optional<RegistryHive> hive = ParseRegistryText(text);
    ASSERT_TRUE(hive.has_value()) << text;
    // The root exists even when no section names it.
    EXPECT_TRUE(hive->HasKey(u""));
    EXPECT_FALSE(hive->HasKey(u"SOFTWARE"));
  }
}

TEST(RegistryFile, MalformedFormsAreRefusedWithTheirLine) {
  const std::string head = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n";
  struct Case {
    const char* what;
    std::string text;
    size_t line;
  };
  // Both deletion forms of the .reg format, [-key] and =-, are refused and not ignored. A dword
  // needs exactly eight digits, so 5 and 000000001 both fail.
  const Case cases[] = {
      {"value before any section", "\"A\"=\"x\"\n", 1},
      {"header not on the first line", "\nREGEDIT4\n", 2},
      {"unknown root", "[HKEY_NOWHERE\\X]\n", 1},
      {"unclosed section", "[HKEY_LOCAL_MACHINE\\X\n", 1},
      {"text after a section", "[HKEY_LOCAL_MACHINE\\X] ; note\n", 1},
      {"empty component", "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 1},
      {"key deletion", "[-HKEY_LOCAL_MACHINE\\A]\n", 1},
      {"unquoted name", head + "A=\"x\"\n", 3},
      {"no =", head + "\"A\" \"x\"\n", 3},
      {"unterminated string", head + "\"A\"=\"x\n", 3},
      {"unknown escape", head + "\"A\"=\"a\\nb\"\n", 3},
      {"text after a string", head + "\"A\"=\"x\" y\n", 3},
      {"short dword", head + "\"A\"=dword:5\n", 3},
      {"long dword", head + "\"A\"=dword:000000001\n", 3},
      {"dword not hex", head + "\"A\"=dword:0000000g\n", 3},
      {"odd hex digit", head + "\"A\"=hex:0,01\n", 3},
      {"trailing comma", head + "\"A\"=hex:00,\n", 3},
      {"hex without colon", head + "\"A\"=hex 00\n", 3},
      {"bad hex type", head + "\"A\"=hex(z):00\n", 3},
      {"value deletion", head + "\"A\"=-\n", 3},
      {"unknown data", head + "\"A\"=qword:1\n", 3},
      {"continuation at the end", head + "\"A\"=hex:00,\\\n", 3},
      {"stray text", head + "garbage\n", 3},
      {"invalid UTF-8", head + "\"A\"=\"\xff\"\n", 3},
  };
  for (const Case& c : cases) {
    size_t errorLine = 0;
    EXPECT_FALSE(ParseRegistryText(c.text, &errorLine).has_value()) << c.what;
    EXPECT_EQ(errorLine, c.line) << c.what;
  }
}

TEST(RegistryFile, BoundsRefuseAbsurdInput) {
  // A comment one byte over the bound: the length counts even where the content would be ignored.
  std::string line(keslet::posix::kMaxRegistryLineBytes + 1, ';');
  EXPECT_FALSE(ParseRegistryText(line).has_value());
  // The bound holds for a line that arrives in pieces and for its continuations.
  keslet::posix::RegistryParser pieces;
  pieces.Feed("[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:");
  // 65533 zeros, a comma, a backslash and a line feed make 64 KiB. The backslash continues the
  // line, so each chunk adds to the same logical line and no single piece is near the bound.
  std::string chunk = std::string(64 * 1024 - 3, '0') + ",\\\n";
  bool refused = false;
  // Ends once more than the bound has been fed in continuations, so a parser that never refuses
  // gives a failed check and not an endless loop.
  for (size_t fed = 0; fed <= keslet::posix::kMaxRegistryLineBytes && !refused; fed += chunk.size()) {
    refused = !pieces.Feed(chunk);
  }
  EXPECT_TRUE(refused);
  // A refusal sticks: Finish gives no hive from the part that was read before it.
  EXPECT_FALSE(pieces.Finish().has_value());
}

TEST(RegistryFile, AKeyAMillionComponentsDeepCostsItsLengthOnly) {
  // One logical line of 1 MiB: half a million nested keys. Storing every
  // ancestor's path in full would take hundreds of GiB.
  const std::string section = "[HKEY_LOCAL_MACHINE";
  // Each level costs two bytes, \a, after the 19 bytes of the opening, and one byte is kept for
  // the closing bracket. With 1 MiB that is (1048576 - 20) / 2 = 524278 levels, and the line comes
  // out at exactly the bound.
  const size_t depth = (keslet::posix::kMaxRegistryLineBytes - section.size() - 1) / 2;
  std::string text = section;
  std::u16string deepest;
  for (size_t i = 0; i < depth; ++i) {
    text += "\\a";
    deepest += i == 0 ? u"A" : u"\\A";
  }
  text += "]\n\"Leaf\"=dword:00000007\n";
  ASSERT_LE(text.find('\n'), keslet::posix::kMaxRegistryLineBytes);
  size_t errorLine = 0;
  std::optional<RegistryHive> hive = ParseRegistryText(text, &errorLine);
  ASSERT_TRUE(hive.has_value()) << "refused at line " << errorLine;
  EXPECT_TRUE(hive->HasKey(deepest));
  EXPECT_TRUE(hive->HasKey(deepest.substr(0, deepest.size() / 2 + 1)));
  EXPECT_FALSE(hive->HasKey(deepest + u"\\A"));
  const RegistryValue* leaf = hive->FindValue(deepest, u"LEAF");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->data, (std::vector<BYTE>{7, 0, 0, 0}));
}

TEST(RegistryFile, AKeyNameHasAtMost255Characters) {
  struct Case {
    const char* what;
    std::string name;
    bool accepted;
  };
  // 255 accented letters are 510 bytes in UTF-8 but 255 UTF-16 units and pass; 128 emoji are 512
  // bytes and 256 units, one too many. So neither bytes nor visible characters are what is
  // counted.
  std::string accents;
  for (int i = 0; i < 255; ++i) accents += "\xc3\xa9";
  std::string faces;
  for (int i = 0; i < 128; ++i) faces += "\xf0\x9f\x98\x80";
  const Case cases[] = {
      {"255 letters", std::string(255, 'k'), true},
      {"256 letters", std::string(256, 'k'), false},
      {"255 two-byte characters", accents, true},
      {"128 characters outside the BMP are 256 UTF-16 units", faces, false},
  };
  for (const Case& c : cases) {
    // The name is tried as the only component and between two others, so that an ancestor is held
    // to the same bound.
    for (const std::string& path : {c.name, "SOFTWARE\\" + c.name + "\\below"}) {
      size_t errorLine = 0;
      std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + path + "]\n";
      EXPECT_EQ(ParseRegistryText(text, &errorLine).has_value(), c.accepted) << c.what;
      EXPECT_EQ(errorLine, c.accepted ? 0u : 3u) << c.what;
    }
  }
}

// The calls on top of the file.
class RegistryFileCalls : public ::testing::Test {
 protected:
  // Each call is a fresh open through the registry API, and so the point at which the tests expect
  // the file to be looked at again. The handle goes into the caller's owner object.
  LSTATUS OpenCorvane(keslet::UniqueRegKey* key) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Corvane"), 0, KEY_READ, key->receive());
  }
  TestMachine m_machine;
};

TEST_F(RegistryFileCalls, AMissingFileIsAnEmptyHive) {
  std::filesystem::remove(m_machine.registryFile());
  keslet::UniqueRegKey key;
  EXPECT_EQ(OpenCorvane(&key), ERROR_FILE_NOT_FOUND);
  // A predefined root needs no open, so a query on it has to look at the file by itself.
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, TEXT("A"), nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryFileCalls, AMalformedFileFailsTheOpen) {
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 5);
  // Opened while the file is still good, to show later that the handle outlives the damage.
  keslet::UniqueRegKey before;
  ASSERT_EQ(OpenCorvane(&before), ERROR_SUCCESS);

  WriteWholeFile(m_machine.registryFile(), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n\"MaxLogSize\"=dword:5\n");
  keslet::UniqueRegKey key;
  size_t open = keslet::posix::OpenRegistryKeyCount();
  // Registry calls report through their return value; the marker must still be there afterwards,
  // as the last error is not theirs to set.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenCorvane(&key), ERROR_BADDB);
  EXPECT_EQ(key.get(), nullptr);
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);
  EXPECT_EQ(keslet::posix::OpenRegistryKeyCount(), open);
  // Going through a handle that is already open does not avoid the check: the file is looked at
  // again and refused.
  EXPECT_EQ(RegOpenKeyExW(before.get(), nullptr, 0, KEY_READ, key.receive()), ERROR_BADDB);
  EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, TEXT("A"), nullptr, nullptr, nullptr, nullptr), ERROR_BADDB);

  // A key opened before keeps what it read.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(before.get(), TEXT("MaxLogSize"), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
}

TEST_F(RegistryFileCalls, AKeyNameOverTheBoundFailsEveryOpen) {
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 5);
  // The long name is in a section that the open does not ask for; it still fails, because the file
  // is accepted or refused as a whole.
  m_machine.SetDword("SOFTWARE\\" + std::string(256, 'k'), "A", 1);
  keslet::UniqueRegKey key;
  EXPECT_EQ(OpenCorvane(&key), ERROR_BADDB);
}

TEST_F(RegistryFileCalls, WhatIsNotARegularFileIsRefused) {
  std::filesystem::remove(m_machine.registryFile());
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  ASSERT_EQ(mkfifo(m_machine.registryFile().c_str(), 0600), 0);
  keslet::UniqueRegKey key;
  EXPECT_EQ(OpenCorvane(&key), ERROR_BADDB) << "a FIFO must neither hang nor be read";
  std::filesystem::remove(m_machine.registryFile());
  std::filesystem::create_directory(m_machine.registryFile());
  EXPECT_EQ(OpenCorvane(&key), ERROR_BADDB);
}

TEST_F(RegistryFileCalls, AnOversizedFileIsRefusedWithoutReadingIt) {
  // Sparse: the size alone refuses it.
  int fd = open(m_machine.registryFile().c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(keslet::posix::kMaxRegistryFileBytes) + 1), 0);
  close(fd);
  keslet::UniqueRegKey key;
  EXPECT_EQ(OpenCorvane(&key), ERROR_BADDB);
}

TEST_F(RegistryFileCalls, AnUnreadableFileIsAccessDenied) {
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 5);
  ASSERT_EQ(chmod(m_machine.registryFile().c_str(), 0), 0);
  // Capabilities belong to a thread: this one gives up reading past
  // permissions, and the process is unchanged when it ends.
  LSTATUS status = ERROR_SUCCESS;
  bool dropped = false;
  std::thread reader([&] {
    cap_t caps = cap_get_proc();
    // Either of these lets root read a file of mode 0, and then the test would see success.
    // Clearing them from the effective set is enough, since permission checks use that set.
    cap_value_t bypass[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    dropped = caps != nullptr && cap_set_flag(caps, CAP_EFFECTIVE, 2, bypass, CAP_CLEAR) == 0 &&
              cap_set_proc(caps) == 0;
    if (caps != nullptr) cap_free(caps);
    keslet::UniqueRegKey key;
    status = OpenCorvane(&key);
  });
  reader.join();
  // Without this a thread that kept its capabilities would show up only as a confusing status
  // below.
  ASSERT_TRUE(dropped);
  EXPECT_EQ(status, ERROR_ACCESS_DENIED);
}

// Gives 0 when the value cannot be read, so only the status tells a missing value from a stored 0.
// The size goes in as the room in the buffer and must be set before each call.
DWORD QueryDword(HKEY key, const WCHAR* name, LSTATUS* status) {
  DWORD value = 0;
  DWORD size = sizeof value;
  *status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  return value;
}

TEST_F(RegistryFileCalls, TheNextOpenSeesAnEditThatTheTimeStampsHide) {
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 1);
  struct stat before {};
  ASSERT_EQ(stat(m_machine.registryFile().c_str(), &before), 0);
  keslet::UniqueRegKey key;
  ASSERT_EQ(OpenCorvane(&key), ERROR_SUCCESS);
  LSTATUS status = ERROR_SUCCESS;
  EXPECT_EQ(QueryDword(key.get(), TEXT("MaxLogSize"), &status), 1u);

  // The same size, the same file, and its modification time set back.
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 2);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, m_machine.registryFile().c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(stat(m_machine.registryFile().c_str(), &after), 0);
  // These check the arrangement and not the registry: size, inode and modification time must not
  // give the edit away.
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_ino, before.st_ino);
  keslet::UniqueRegKey edited;
  ASSERT_EQ(OpenCorvane(&edited), ERROR_SUCCESS);
  EXPECT_EQ(QueryDword(edited.get(), TEXT("MaxLogSize"), &status), 2u);
  EXPECT_EQ(QueryDword(key.get(), TEXT("MaxLogSize"), &status), 1u) << "an open key keeps what it read";

  // Another file with the first bytes again.
  std::string first = keslet::testing::ReadWholeFile(m_machine.registryFile());
  first.replace(first.find("00000002"), 8, "00000001");
  const std::filesystem::path replacement = m_machine.prefix() / "registry.new";
  WriteWholeFile(replacement, first);
  std::filesystem::rename(replacement, m_machine.registryFile());
  keslet::UniqueRegKey replaced;
  ASSERT_EQ(OpenCorvane(&replaced), ERROR_SUCCESS);
  EXPECT_EQ(QueryDword(replaced.get(), TEXT("MaxLogSize"), &status), 1u);
}

// Until a read began long enough after the file's last change (50 ms where
// the change time shows a fine-grained file system, 3 s elsewhere), a later
// change could carry the same change time.
void SleepUntilSettled(const std::filesystem::path& file) {
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  // Digits below a millisecond show a fine-grained clock: 123456789 ns leaves 456789, so 60 ms
  // will do, while 120000000 ns leaves 0 and waits 3100 ms. Both are a little over the limits
  // named above. A fine-grained time that happens to fall on a whole millisecond only waits
  // longer.
  const auto margin = status.st_ctim.tv_nsec % 1'000'000 != 0 ? std::chrono::milliseconds(60)
                                                              : std::chrono::milliseconds(3100);
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
  std::this_thread::sleep_until(changed + margin);
}

TEST_F(RegistryFileCalls, ASettledFileIsTakenByItsStateAndAnEditIsSeenAtTheNextCall) {
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 1);
  const std::filesystem::path file = m_machine.registryFile();
  // Opens the key a number of times, checks the value at each open and gives back how often the
  // file's content was read meanwhile. The counter runs on from test to test, so only its
  // difference says anything.
  const auto readsOf = [&](int opens, DWORD expected) {
    const size_t before = keslet::posix::RegistryContentReads();
    for (int i = 0; i < opens; ++i) {
      keslet::UniqueRegKey key;
      LSTATUS status = OpenCorvane(&key);
      EXPECT_EQ(status, ERROR_SUCCESS);
      EXPECT_EQ(QueryDword(key.get(), TEXT("MaxLogSize"), &status), expected);
    }
    return keslet::posix::RegistryContentReads() - before;
  };
  {
    // Just written, and the stand-in's clock held there: its change time is
    // too recent to stand for its bytes, so every call reads them.
    keslet::posix::faults::ScopedFaults faults;
    // The clock is held at the present, so the margin cannot run out between these opens however
    // slow the machine is.
    keslet::posix::faults::SetAnswer("clock.UnixTime100ns",
                                     static_cast<uint64_t>(keslet::posix::CurrentUnixTime100ns()));
    EXPECT_EQ(readsOf(3, 1), 3u);
  }

  // Later, one read settles it, and from then on its state alone says that
  // it holds the bytes read.
  SleepUntilSettled(file);
  EXPECT_EQ(readsOf(1, 1), 1u);
  EXPECT_EQ(readsOf(100, 1), 0u);

  // An edit in place that keeps the size and puts the write time back: the
  // change time, which only root can set, has moved, so the next call reads
  // (a hash of its bytes, and a parse of the new ones).
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 2);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(readsOf(1, 2), 2u);
  SleepUntilSettled(file);
  // The reads just after the edit came too early to settle the file, so one more is needed; the
  // bytes are the same, so nothing is parsed.
  EXPECT_EQ(readsOf(1, 2), 1u);
  EXPECT_EQ(readsOf(10, 2), 0u);

  // A touch changes the state but not the bytes: read, not parsed.
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
  EXPECT_EQ(readsOf(1, 2), 1u);
  SleepUntilSettled(file);
  EXPECT_EQ(readsOf(1, 2), 1u);
  EXPECT_EQ(readsOf(10, 2), 0u);

  // Another file in its place, and another prefix.
  const std::string edited = keslet::testing::ReadWholeFile(file);
  std::string first = edited;
  first.replace(first.find("00000002"), 8, "00000001");
  const std::filesystem::path replacement = m_machine.prefix() / "registry.new";
  WriteWholeFile(replacement, first);
  std::filesystem::rename(replacement, file);
  EXPECT_EQ(readsOf(1, 1), 2u);
  {
    TestMachine other;
    WriteWholeFile(other.registryFile(), edited);
    // The other prefix has a file of its own, and nothing known about the first one may be used
    // for it.
    EXPECT_EQ(readsOf(1, 2), 2u);
  }
  // Back at the first prefix the count is 2 again and not 1, as it is for known bytes after a
  // touch: what was known of this file was not kept while the other was in use.
  EXPECT_EQ(readsOf(1, 1), 2u);
}

TEST_F(RegistryFileCalls, ARegistryThatSomeoneElseCouldHaveWrittenIsRefused) {
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 5);
  const std::filesystem::path file = m_machine.registryFile();
  const auto refused = [&](const char* what) {
    keslet::UniqueRegKey key;
    EXPECT_EQ(OpenCorvane(&key), ERROR_ACCESS_DENIED) << what;
    // Every path is mapped through it: none is guessed.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesW(TEXT("Z:\\")), INVALID_FILE_ATTRIBUTES) << what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << what;
  };
  const auto accepted = [&](const char* what) {
    keslet::UniqueRegKey key;
    EXPECT_EQ(OpenCorvane(&key), ERROR_SUCCESS) << what;
  };
  accepted("as written");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  refused("others can write it");
  // Others have no access and the group may read: reading does not count against the file, only
  // writing does.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  accepted("its mode put right");
  // The file's own mode is good here, but whoever can write the folder can rename another file
  // into its place.
  ASSERT_EQ(chmod(m_machine.prefix().c_str(), 0777), 0);
  refused("others can write the prefix");
  ASSERT_EQ(chmod(m_machine.prefix().c_str(), 0700), 0);
  accepted("the prefix put right");

  // A link in its place is never followed, not even to a file that counts;
  // a dangling one makes nothing where it points.
  const std::filesystem::path real = m_machine.prefix() / "real.reg";
  // A rename keeps the owner and mode, so the target would be accepted under the right name and
  // only the link is at fault.
  std::filesystem::rename(file, real);
  std::filesystem::create_symlink(real, file);
  refused("a link to a file that counts");
  std::filesystem::remove(file);
  const std::filesystem::path nowhere = m_machine.prefix() / "nowhere.reg";
  std::filesystem::create_symlink(nowhere, file);
  refused("a dangling link");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
  std::filesystem::remove(file);
  std::filesystem::rename(real, file);
  accepted("the file back");

  if (!keslet::testing::RunningAsRoot()) GTEST_SKIP() << "needs root to give the file to another user";
  ASSERT_EQ(chown(file.c_str(), keslet::testing::kNobodyUid, keslet::testing::kNobodyGid), 0);
  refused("another user owns it");
  ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
  // The file belongs to root again, so the refusal is for the folder's owner alone, who could
  // replace the file.
  ASSERT_EQ(chown(m_machine.prefix().c_str(), keslet::testing::kNobodyUid, keslet::testing::kNobodyGid), 0);
  refused("another user owns the prefix");
  ASSERT_EQ(chown(m_machine.prefix().c_str(), 0, 0), 0);
  accepted("both put right");
}

TEST_F(RegistryFileCalls, ThreadsReadWhileTheFileIsReplaced) {
  // Every read sees one whole version of the file, never a failure or a mix.
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 1);
  // A braced list is evaluated from left to right, so the first version is read before the lambda
  // edits the file. Version 0 has MaxLogSize 1 and no Extra; version 1 has MaxLogSize 2 and Extra
  // 3.
  const std::string versions[2] = {keslet::testing::ReadWholeFile(m_machine.registryFile()),
                                   [&] {
                                     m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 2);
                                     m_machine.SetDword("SOFTWARE\\Corvane", "Extra", 3);
                                     return keslet::testing::ReadWholeFile(m_machine.registryFile());
                                   }()};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        keslet::UniqueRegKey key;
        LSTATUS status = OpenCorvane(&key);
        if (status != ERROR_SUCCESS) {
          ++bad;
          continue;
        }
        LSTATUS extraStatus = ERROR_SUCCESS;
        DWORD size = QueryDword(key.get(), TEXT("MaxLogSize"), &status);
        DWORD extra = QueryDword(key.get(), TEXT("Extra"), &extraStatus);
        // The two values must come from the same version: 2 without Extra, or 1 with it, would be
        // a mix of the files and counts as bad.
        bool first = status == ERROR_SUCCESS && size == 1 && extraStatus == ERROR_FILE_NOT_FOUND;
        bool second = status == ERROR_SUCCESS && size == 2 && extraStatus == ERROR_SUCCESS && extra == 3;
        if (!first && !second) ++bad;
      }
    });
  }
  const std::filesystem::path replacement = m_machine.prefix() / "registry.new";
  // The last round is i = 199, which writes version 1; the check at the end relies on that for its
  // 2.
  for (int i = 0; i < 200; ++i) {
    // Written beside the file and renamed over it, as a rename swaps the name in one step; writing
    // in place would let a reader meet half a file.
    WriteWholeFile(replacement, versions[i % 2]);
    std::filesystem::rename(replacement, m_machine.registryFile());
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
  keslet::UniqueRegKey key;
  ASSERT_EQ(OpenCorvane(&key), ERROR_SUCCESS);
  LSTATUS status = ERROR_SUCCESS;
  EXPECT_EQ(QueryDword(key.get(), TEXT("MaxLogSize"), &status), 2u) << "the last version written";
}

TEST_F(RegistryFileCalls, AStringWithoutItsTerminatorGetsOneWhenThereIsRoom) {
  m_machine.SetRaw("SOFTWARE\\Corvane", "Bare", REG_SZ, {'a', 0, 'b', 0});
  keslet::UniqueRegKey key;
  ASSERT_EQ(OpenCorvane(&key), ERROR_SUCCESS);
  // Room for 4 or 5 bytes leaves less than the two that a terminator needs after the four bytes of
  // text, so nothing is added; from 6 on it fits.
  for (DWORD room : {4u, 5u, 6u}) {
    // Longer than the stated room and filled with a marker, so a write past the room or half a
    // terminator would show.
    std::vector<BYTE> buffer(8, 0xcc);
    DWORD size = room;
    ASSERT_EQ(RegQueryValueExW(key.get(), TEXT("Bare"), nullptr, nullptr, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u) << "the terminator is not counted";
    std::vector<BYTE> expected = {'a', 0, 'b', 0, 0xcc, 0xcc, 0xcc, 0xcc};
    if (room >= 6) expected[4] = expected[5] = 0;
    EXPECT_EQ(buffer, expected) << room;
  }
}

TEST_F(RegistryFileCalls, KeysAreNeitherLeakedNorConfusedWithOtherValues) {
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 5);
  size_t before = keslet::posix::OpenRegistryKeyCount();
  {
    keslet::UniqueRegKey a;
    keslet::UniqueRegKey b;
    ASSERT_EQ(OpenCorvane(&a), ERROR_SUCCESS);
    // A null subkey opens the same key once more; the new handle is counted and closed on its own.
    ASSERT_EQ(RegOpenKeyExW(a.get(), nullptr, 0, KEY_READ, b.receive()), ERROR_SUCCESS);
    EXPECT_EQ(keslet::posix::OpenRegistryKeyCount(), before + 2);
    // A pointer that is not a key, next to real keys.
    int local = 0;
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&local)), ERROR_INVALID_HANDLE);
    // One byte into a real key's address: a handle must match exactly, and being near one is not
    // enough.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(reinterpret_cast<uintptr_t>(a.get()) + 1)),
              ERROR_INVALID_HANDLE);
  }
  // Both owners closed their keys at the end of the block, and the refused closes took nothing off
  // the count.
  EXPECT_EQ(keslet::posix::OpenRegistryKeyCount(), before);
  // The other roots are empty hives.
  keslet::UniqueRegKey user;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("SOFTWARE\\Corvane"), 0, KEY_READ, user.receive()),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
