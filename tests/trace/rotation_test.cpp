// Rotation by size, with "DTRACEOLD" absent: the log moves to "<log>.old",
// which each rotation replaces. The size is looked at before each record.
#include "tests/trace/trace_test_support.h"

#include "trace/rotated_name.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

const std::string kMark = "\xEF\xBB\xBF";
constexpr size_t kMiB = 1048576;

// A log of exactly `size` bytes: the mark and filler.
std::string LogOfSize(size_t size) { return kMark + std::string(size - kMark.size(), 'x'); }

class Rotation : public ::testing::Test {
 protected:
  // One silent record, so that the session lines do not rotate on their own.
  void TraceOnce(const WCHAR* text, void (*configure)(CZRDebug&) = nullptr) {
    CZRDebug logger(1);
    logger.SetSilentMode(1);
    if (configure != nullptr) configure(logger);
    logger.SetOutputFile(m_log.c_str());
    logger.Trace(text);
  }
  bool HasOld() const { return std::filesystem::exists(m_dir.native("trace.log.old")); }
  std::string Log() const { return ReadWholeFile(m_dir.native("trace.log")); }
  std::string Old() const { return ReadWholeFile(m_dir.native("trace.log.old")); }

  TempDir m_dir;
  WideString m_log = m_dir.windows("trace.log");
};

TEST_F(Rotation, FiveMebibytesAreKeptOneByteMoreIsRotated) {
  struct {
    size_t size;
    bool rotates;
  } const cases[] = {{5 * kMiB, false}, {5 * kMiB + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::filesystem::remove(m_dir.native("trace.log.old"));
    std::string before = LogOfSize(c.size);
    WriteWholeFile(m_dir.native("trace.log"), before);
    TraceOnce(TEXT("next"));
    EXPECT_EQ(HasOld(), c.rotates);
    if (c.rotates) {
      EXPECT_EQ(Old(), before);
      EXPECT_EQ(TextsOf(ParseLog(Log())), (std::vector<std::string>{"next"}));
    } else {
      std::string after = Log();
      ASSERT_GT(after.size(), before.size());
      EXPECT_EQ(after.substr(0, before.size()), before);
      EXPECT_EQ(after.substr(after.size() - 6), "next\r\n");
    }
  }
}

TEST_F(Rotation, EachRotationReplacesTheOneEarlierLog) {
  WriteWholeFile(m_dir.native("trace.log"), LogOfSize(5 * kMiB + 1));
  TraceOnce(TEXT("first"));
  std::string first = Log();
  WriteWholeFile(m_dir.native("trace.log"), first + std::string(5 * kMiB, 'y'));
  TraceOnce(TEXT("second"));
  EXPECT_EQ(Old(), first + std::string(5 * kMiB, 'y'));
  EXPECT_EQ(TextsOf(ParseLog(Log())), (std::vector<std::string>{"second"}));
}

TEST_F(Rotation, ALogThatCannotMoveIsDeletedAndBegunAgain) {
  // A folder in the way of the move.
  std::filesystem::create_directory(m_dir.native("trace.log.old"));
  WriteWholeFile(m_dir.native("trace.log"), LogOfSize(5 * kMiB + 1));
  TraceOnce(TEXT("fresh"));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.native("trace.log.old")));
  EXPECT_EQ(TextsOf(ParseLog(Log())), (std::vector<std::string>{"fresh"}));
}

TEST_F(Rotation, ALimitOfZeroOrLessIsOneMebibyte) {
  for (int limit : {0, -3}) {
    for (size_t size : {kMiB, kMiB + 1}) {
      SCOPED_TRACE(::testing::Message() << "limit " << limit << ", size " << size);
      std::filesystem::remove(m_dir.native("trace.log.old"));
      WriteWholeFile(m_dir.native("trace.log"), LogOfSize(size));
      static int gLimit;
      gLimit = limit;
      TraceOnce(TEXT("x"), [](CZRDebug& logger) { logger.SetMaxFileSize(gLimit); });
      EXPECT_EQ(HasOld(), size > kMiB);
    }
  }
}

TEST_F(Rotation, MaxLogSizeIsReadBySetMode) {
  // What the value holds, and whether a 100-byte log then rotates (the limit
  // stays 5 unless the value is taken).
  struct {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    bool rotates;
  } const cases[] = {
      {"dword 0", REG_DWORD, {0, 0, 0, 0}, true},
      {"dword -1", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, true},
      {"dword 5", REG_DWORD, {5, 0, 0, 0}, false},
      {"two bytes of 0", REG_BINARY, {0, 0}, true},
      {"eight bytes", REG_BINARY, {0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine machine;
    machine.SetRaw(kSettingsKey, "MaxLogSize", c.type, c.data);
    std::filesystem::remove(m_dir.native("trace.log.old"));
    WriteWholeFile(m_dir.native("trace.log"), LogOfSize(100));
    TraceOnce(TEXT("x"), [](CZRDebug& logger) { logger.SetMode(1); });
    EXPECT_EQ(HasOld(), c.rotates);
  }
}

// A text is no size: the limit it would give (the text "5" read as 53 MiB,
// an empty one as 0, which rotates at every record and loses all but the
// last two) is not taken, and the one set before stays.
TEST_F(Rotation, ATextValueKeepsTheLimitAndLosesNoRecord) {
  struct {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  } const cases[] = {
      {"text 5", REG_SZ, {'5', 0, 0, 0}},
      {"empty text", REG_SZ, {0, 0}},
      {"expandable text 0", REG_EXPAND_SZ, {'0', 0, 0, 0}},
      {"empty texts", REG_MULTI_SZ, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine machine;
    machine.SetRaw(kSettingsKey, "MaxLogSize", c.type, c.data);
    const std::string full = LogOfSize(kMiB + 1);
    WriteWholeFile(m_dir.native("trace.log"), full);
    std::filesystem::remove(m_dir.native("trace.log.old"));
    {
      CZRDebug logger(0);
      logger.SetMaxFileSize(1);
      logger.SetMode(1);
      logger.SetSilentMode(1);
      logger.SetOutputFile(m_log.c_str());
      for (const WCHAR* text : {TEXT("one"), TEXT("two"), TEXT("three")}) logger.Trace(text);
    }
    EXPECT_TRUE(Old() == full) << "a log over the limit of 1 MiB rotates, once";
    EXPECT_EQ(TextsOf(ParseLog(Log())), (std::vector<std::string>{"one", "two", "three"}));
  }
}

TEST_F(Rotation, WithALimitOfZeroEveryTraceRotates) {
  TestMachine machine;
  machine.SetDword(kSettingsKey, "MaxLogSize", 0);
  {
    CZRDebug logger(0);
    logger.SetMode(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(m_log.c_str());
    // A new file holds its mark before the first record: it rotates too.
    logger.Trace(TEXT("one"));
    EXPECT_EQ(Old(), kMark);
    logger.Trace(TEXT("two"));
  }
  EXPECT_EQ(TextsOf(ParseLog(Old())), (std::vector<std::string>{"one"}));
  EXPECT_EQ(TextsOf(ParseLog(Log())), (std::vector<std::string>{"two"}));
}

TEST(RotatedName, ANameThatDoesNotFitFallsBackOrFails) {
  WCHAR name[MAX_PATH];
  struct {
    size_t length;
    bool keepOld;
    bool fits;
    std::string suffix;
  } const cases[] = {
      {255, false, true, ".old"},
      {256, false, false, ""},
      {255, true, true, ".old"},  // no room for the time stamp: ".old" keeps the log
      {200, true, true, ".old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << (c.keepOld ? " keeping old logs" : ""));
    WideString path = TEXT("C:\\") + WideString(c.length - 3, TEXT('a'));
    EXPECT_EQ(keslet::trace::BuildRotatedName(path.c_str(), c.keepOld, name), c.fits);
    if (!c.fits) continue;
    std::string built = ToUtf8(name);
    EXPECT_EQ(built.substr(0, c.length), ToUtf8(path));
    EXPECT_EQ(built.substr(built.size() - 4), c.suffix);
    if (c.keepOld && c.length == 200) {
      EXPECT_GT(built.size(), c.length + 4) << built;
    }
  }
}

}  // namespace
