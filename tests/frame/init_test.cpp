// KesletInit and KesletUninit in a library that has been initialised before:
// the configuration read from the registry, the session prefix, the trace
// switches and the privilege steps.
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/module_state.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/everyone_writes.h"

namespace {

using namespace keslet;
using namespace keslet::testing;

// Low byte first, as the registry stores text: "Q7" without its terminator gives 51 00 37 00.
std::vector<uint8_t> Utf16Bytes(const WideString& text, bool terminated) {
  std::vector<uint8_t> bytes;
  for (WCHAR unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// A path of exactly `length` characters below `base`.
WideString PathOfLength(const WideString& base, size_t length) {
  // Pads with 'q' and puts a backslash at every index that is a multiple of 100, so that no padded
  // component passes the 255 characters a file name may have. `base` must be at least one
  // character shorter than `length`, because a longer path is not cut.
  WideString path = base + TEXT("\\");
  while (path.size() < length) path += (path.size() % 100 == 0) ? WCHAR('\\') : WCHAR('q');
  // A length such as 201 would end on the backslash at index 200. Replacing it keeps the length
  // and leaves a path without a trailing separator.
  if (path.back() == '\\') path.back() = 'q';
  return path;
}

using KesletInitTest = FrameTest;

TEST_F(KesletInitTest, ReadsTheFolderFormsTheSessionAndEnablesThePrivileges) {
  const WideString folder = m_dir.windows("quarantine");
  SetQuarantineFolder(folder);
  // A stale count, so that the zero checked below can only come from KesletInit.
  EntryCounter = 41;
  // The prefix holds the time of the call in seconds. Reading the clock before and after gives
  // bounds that hold even when the second changes in between.
  const unsigned long long before = static_cast<unsigned long long>(time(nullptr));
  ASSERT_EQ(KesletInit(1), KESLET_ERROR_SUCCESS);
  const unsigned long long after = static_cast<unsigned long long>(time(nullptr));

  EXPECT_EQ(WideString(QuarantineFolderPath), folder);
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.native("quarantine")));
  const std::string prefix = ToUtf8(SessionPrefix);
  // Fatal, because the number is parsed from index 5, right behind "ZRQF_", and stoull throws when
  // no digits are there.
  ASSERT_EQ(prefix.rfind("ZRQF_", 0), 0u) << prefix;
  const unsigned long long seconds = std::stoull(prefix.substr(5));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(EntryCounter, 0u);
  EXPECT_EQ(InitialisedFlag, 1);
  EXPECT_TRUE(ModuleLocksExist());
  EXPECT_EQ(Logged(), InitMessages());
}

TEST_F(KesletInitTest, ModeZeroLogsNothingAtAll) {
  SetQuarantineFolder(m_dir.windows("quarantine"));
  ASSERT_EQ(KesletInit(0), KESLET_ERROR_SUCCESS);
  UserInfo user = {};
  user.ProcessId = 0;
  EXPECT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
  // The raw text is compared, not Logged(), so that even the line opening a debug session would
  // count as output.
  EXPECT_EQ(m_output.Text(), "");
}

// The folder is compared as text: KesletInit neither trims the backslash nor adds one, so code
// that joins a name to this path meets both forms.
TEST_F(KesletInitTest, AStoredTrailingBackslashStays) {
  const WideString folder = m_dir.windows("quarantine") + TEXT("\\");
  SetQuarantineFolder(folder);
  ASSERT_EQ(KesletInit(0), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(WideString(QuarantineFolderPath), folder);
}

TEST_F(KesletInitTest, EachInitStartsANewSessionAtZero) {
  SetQuarantineFolder(m_dir.windows("quarantine"));
  ASSERT_EQ(KesletInit(0), KESLET_ERROR_SUCCESS);
  const WideString first = SessionPrefix;
  EntryCounter = 5;
  // Two calls within one second would form the same prefix, so the test waits for the clock to
  // move on before the second KesletInit.
  const time_t started = time(nullptr);
  while (time(nullptr) == started) Sleep(20);
  ASSERT_EQ(KesletInit(0), KESLET_ERROR_SUCCESS);
  EXPECT_NE(WideString(SessionPrefix), first);
  EXPECT_EQ(EntryCounter, 0u);
}

struct FolderValueCase {
  const char* what;
  size_t characters;  // of the path stored
  bool terminated;    // stored with its NUL
  ResultCode result;
};
// Keeps failure messages to the case's name.
void PrintTo(const FolderValueCase& c, std::ostream* os) { *os << c.what; }

class QuarantineFolderValueTest : public FrameTest,
                                  public ::testing::WithParamInterface<FolderValueCase> {};

TEST_P(QuarantineFolderValueTest, IsTakenWhenItFitsTheFieldWithItsTerminator) {
  // A configuration that works, so that a refused value is seen to change
  // nothing.
  InitialiseLibrary();
  const WideString configured = QuarantineFolderPath;
  const FolderValueCase& c = GetParam();
  // PathOfLength starts from the base folder and cannot give an empty path, so the case of length
  // 0 is made here.
  const WideString folder = c.characters == 0 ? WideString() : PathOfLength(m_dir.windows(), c.characters);
  m_machine.SetRaw(kQuarantineKey, kQuarantineValue, REG_SZ, Utf16Bytes(folder, c.terminated));

  EXPECT_EQ(KesletInit(1), c.result);
  if (c.result == KESLET_ERROR_SUCCESS) {
    EXPECT_EQ(WideString(QuarantineFolderPath), folder);
  } else {
    EXPECT_EQ(WideString(QuarantineFolderPath), configured);
    // InitialiseLibrary left tracing on and the capture empty, so silence here means that
    // KesletInit returned before its first message.
    EXPECT_EQ(m_output.Text(), "");
  }
}

// The limit is 260 units, terminator included. 259 characters with their NUL and 260 without one
// both take 520 bytes, so the size alone cannot decide: the second has no room left for a
// terminator. A short text without one is taken, since there is room to end it.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuarantineFolderValueTest,
    ::testing::Values(
        FolderValueCase{"FillsTheFieldWithItsTerminator", 259, true, KESLET_ERROR_SUCCESS},
        FolderValueCase{"FillsTheFieldWithoutTerminator", 260, false,
                        KESLET_ERROR_NO_QUARANTINE_FOLDER},
        FolderValueCase{"LongerThanTheField", 260, true, KESLET_ERROR_NO_QUARANTINE_FOLDER},
        FolderValueCase{"ShortWithoutTerminator", 120, false, KESLET_ERROR_SUCCESS},
        FolderValueCase{"Empty", 0, true, KESLET_ERROR_NO_QUARANTINE_FOLDER}),
    [](const auto& info) { return std::string(info.param.what); });

// The value is read without asking its type, as the bytes of a path. A
// number's bytes name no folder that anyone configured (0x00370051 reads as
// "Q7", a folder in the host's working directory), and a text that reaches
// the half code unit at the end of a value of odd length would be cut to
// another folder: both are refused as not configured, and nothing is made.
struct FolderTypeCase {
  const char* what;
  uint32_t type;
  // Builds the stored bytes from the folder's path; the two number cases ignore the path.
  std::vector<uint8_t> (*bytes)(const WideString& folder);
  bool taken;
};
void PrintTo(const FolderTypeCase& c, std::ostream* os) { *os << c.what; }

class QuarantineFolderTypeTest : public FrameTest, public ::testing::WithParamInterface<FolderTypeCase> {};

TEST_P(QuarantineFolderTypeTest, IsTakenOnlyAsTheWholeTextOfAPath) {
  InitialiseLibrary();
  const WideString configured = QuarantineFolderPath;
  const FolderTypeCase& c = GetParam();
  // Relative to the working directory, where a number's folder would go.
  ScopedWorkingDirectory here(m_dir.native());
  // Not the folder of the first configuration, so a taken value is seen both in the path and in
  // the new directory.
  const WideString folder = m_dir.windows("typed");
  m_machine.SetRaw(kQuarantineKey, kQuarantineValue, c.type, c.bytes(folder));

  if (c.taken) {
    EXPECT_EQ(KesletInit(1), KESLET_ERROR_SUCCESS);
    EXPECT_EQ(WideString(QuarantineFolderPath), folder);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.native("typed")));
    return;
  }
  EXPECT_EQ(KesletInit(1), KESLET_ERROR_NO_QUARANTINE_FOLDER);
  EXPECT_EQ(WideString(QuarantineFolderPath), configured);
  EXPECT_EQ(m_output.Text(), "");
  // The working directory is m_dir, which holds only "quarantine" by now. A "Q7" or "typed" folder
  // made from a refused value would raise the count to 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.native()),
                          std::filesystem::directory_iterator()),
            1)
      << "only the folder of the earlier configuration";
}

std::vector<uint8_t> Terminated(const WideString& folder) { return Utf16Bytes(folder, true); }
// A list of one text: the path, its NUL, then the NUL that ends the list. Reading up to the first
// NUL gives the whole path.
std::vector<uint8_t> MultiText(const WideString& folder) {
  std::vector<uint8_t> bytes = Utf16Bytes(folder, true);
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}
// The half unit lies behind the NUL, so the path before it is complete and the value is taken.
std::vector<uint8_t> OddByteAfterTerminator(const WideString& folder) {
  std::vector<uint8_t> bytes = Utf16Bytes(folder, true);
  bytes.push_back('x');
  return bytes;
}
// No NUL comes before the half unit, so the text runs into it and nothing shows where the path was
// meant to end.
std::vector<uint8_t> OddByteAfterText(const WideString& folder) {
  std::vector<uint8_t> bytes = Utf16Bytes(folder, false);
  bytes.push_back('x');
  return bytes;
}
// An even number of bytes without a NUL, the same shape as a short unterminated path, so a check
// for odd length does not catch it.
std::vector<uint8_t> DwordQ7(const WideString&) { return {'Q', 0, '7', 0}; }
std::vector<uint8_t> QwordQ7x9(const WideString&) { return {'Q', 0, '7', 0, 'x', 0, '9', 0}; }

// The same odd bytes are refused as REG_BINARY and as REG_SZ, while REG_BINARY with a terminated
// path is taken: for these the content decides, not the type.
INSTANTIATE_TEST_SUITE_P(
    Types, QuarantineFolderTypeTest,
    ::testing::Values(FolderTypeCase{"ExpandableText", REG_EXPAND_SZ, Terminated, true},
                      FolderTypeCase{"MultipleTexts", REG_MULTI_SZ, MultiText, true},
                      FolderTypeCase{"BinaryText", REG_BINARY, Terminated, true},
                      FolderTypeCase{"OddByteAfterTheTerminator", REG_BINARY, OddByteAfterTerminator, true},
                      FolderTypeCase{"OddByteAfterTheText", REG_BINARY, OddByteAfterText, false},
                      FolderTypeCase{"TextOfOddLength", REG_SZ, OddByteAfterText, false},
                      FolderTypeCase{"Dword", REG_DWORD, DwordQ7, false},
                      FolderTypeCase{"Qword", REG_QWORD, QwordQ7x9, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(KesletInitTest, AFolderThatEveryoneCanChangeIsNoQuarantineFolder) {
  InitialiseLibrary();
  const WideString prefix = SessionPrefix;
  const WideString configured = QuarantineFolderPath;
  const WideString folder = m_dir.windows("open");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(LetEveryoneChange(folder));
  SetQuarantineFolder(folder);
  EXPECT_EQ(KesletInit(1), KESLET_ERROR_NO_QUARANTINE_FOLDER);
  // Said once, naming the folder and what is wrong with it.
  const std::string expected = "[KESLET] refused: " + ToUtf8(folder) + " can be changed by S-1-1-0 (rights ";
  EXPECT_EQ(Logged().find(expected), 0u) << Logged();
  EXPECT_EQ(Logged().find('\n'), Logged().size() - 1) << Logged();
  EXPECT_EQ(WideString(SessionPrefix), prefix) << "no new session";
  EXPECT_EQ(WideString(QuarantineFolderPath), configured) << "the earlier folder stays";

  // A folder that does not exist yet stands where only its owners could make it.
  SetQuarantineFolder(m_dir.windows("not\\yet\\there"));
  EXPECT_EQ(KesletInit(0), KESLET_ERROR_SUCCESS);
  SetQuarantineFolder(folder + TEXT("\\not\\yet"));
  EXPECT_EQ(KesletInit(0), KESLET_ERROR_NO_QUARANTINE_FOLDER);
}

// The deliberate override for a file system without permissions: the
// refusal says how, and the folder it names is taken as it is, with what is
// below it; another folder is not.
TEST_F(KesletInitTest, AFolderNamedAsUncheckedIsTakenAsItIs) {
  InitialiseLibrary();
  const WideString folder = m_dir.windows("stick");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(LetEveryoneChange(folder));
  SetQuarantineFolder(folder);
  EXPECT_EQ(KesletInit(1), KESLET_ERROR_NO_QUARANTINE_FOLDER);
  EXPECT_NE(Logged().find(" (rights 0x"), std::string::npos) << Logged();
  EXPECT_NE(Logged().find("; to use it all the same, as on a file system without permissions (everyone who "
                          "may change it then decides what a restore writes, and where), name it in the value "
                          "\"UncheckedQuarantineFolder\" of HKEY_LOCAL_MACHINE\\SOFTWARE\\Keslet\n"),
            std::string::npos)
      << Logged();
  EXPECT_EQ(Logged().find('\n'), Logged().size() - 1) << "one line: " << Logged();

  m_machine.SetString("SOFTWARE\\Keslet", "UncheckedQuarantineFolder", ToUtf8(folder));
  EXPECT_EQ(KesletInit(0), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(WideString(QuarantineFolderPath), folder);
  const WideString other = m_dir.windows("other");
  ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
  ASSERT_TRUE(LetEveryoneChange(other));
  SetQuarantineFolder(other);
  EXPECT_EQ(KesletInit(0), KESLET_ERROR_NO_QUARANTINE_FOLDER);
}

// The value goes first, while its key still exists, and then the key, so that both lookups fail
// once. Tracing is on from the first KesletInit, which gives the empty output its meaning.
TEST_F(KesletInitTest, AMissingValueOrKeyIsNoQuarantineFolder) {
  InitialiseLibrary();
  m_machine.DeleteValue(kQuarantineKey, kQuarantineValue);
  EXPECT_EQ(KesletInit(1), KESLET_ERROR_NO_QUARANTINE_FOLDER);
  m_machine.DeleteKey(kQuarantineKey);
  EXPECT_EQ(KesletInit(1), KESLET_ERROR_NO_QUARANTINE_FOLDER);
  EXPECT_EQ(m_output.Text(), "");
}

// "MaxLogSize" reaches the library's logger unchanged: with 0 or less every
// trace to a non-empty log rotates it first.
class MaxLogSizeTest : public FrameTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  // TraceLog is module-wide and outlives the test, while its file lies in this test's m_dir.
  // TearDown runs before the fixture's members are destroyed.
  void TearDown() override { TraceLog.SetOutputFile(nullptr); }
};

TEST_P(MaxLogSizeTest, IsStoredUnchanged) {
  // Must be stored before InitialiseLibrary, whose KesletInit reads it. -1 is stored as
  // 0xFFFFFFFF; taken as unsigned it would be a limit of about 4 GB, and the second trace would
  // not rotate.
  m_machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", static_cast<uint32_t>(GetParam()));
  InitialiseLibrary();
  const WideString log = m_dir.windows("trace.log");
  TraceLog.SetOutputFile(log.c_str());
  // The log is still empty, so this trace rotates nothing. The next one finds a record and moves
  // it to trace.log.old before writing its own.
  TraceLog.Trace(TEXT("first record"));
  TraceLog.Trace(TEXT("second record"));
  TraceLog.SetOutputFile(nullptr);

  const std::string current = ReadWholeFile(m_dir.native("trace.log"));
  const std::string rotated = ReadWholeFile(m_dir.native("trace.log.old"));
  EXPECT_NE(current.find("second record"), std::string::npos);
  EXPECT_EQ(current.find("first record"), std::string::npos);
  EXPECT_NE(rotated.find("first record"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Values, MaxLogSizeTest, ::testing::Values(0, -1),
                         [](const auto& info) {
                           // A test name may not contain '-', so the values are spelled out.
                           return info.param == 0 ? std::string("Zero") : std::string("Negative");
                         });

TEST_F(KesletInitTest, UninitDeletesTheLocksAndKeepsTheRest) {
  InitialiseLibrary();
  const WideString prefix = SessionPrefix;
  EXPECT_EQ(KesletUninit(), KESLET_ERROR_SUCCESS);
  // The flag stays 1 after KesletUninit, so it does not tell whether the locks exist;
  // ModuleLocksExist does.
  EXPECT_EQ(InitialisedFlag, 1);
  EXPECT_FALSE(ModuleLocksExist());
  EXPECT_EQ(WideString(SessionPrefix), prefix);
  // An export called anyway does not enter the deleted lock.
  UserInfo user = {};
  user.ProcessId = 77;
  EXPECT_EQ(KesletSetUserInfo(&user), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(RegisteredUser.ProcessId, 77u);
  // A second KesletUninit finds no locks to delete and still succeeds.
  EXPECT_EQ(KesletUninit(), KESLET_ERROR_SUCCESS);
  // The library can be set up again.
  ASSERT_EQ(KesletInit(0), KESLET_ERROR_SUCCESS);
  EXPECT_TRUE(ModuleLocksExist());
}

}  // namespace
