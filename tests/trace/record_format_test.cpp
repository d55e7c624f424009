// The bytes of a log file: one byte-order mark, then one record per trace,
// "2009-07-14 10:05:00.058 [1234] [ 567] " and the text, lines ending in CR LF.
#include "tests/trace/trace_test_support.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

class RecordFormat : public ::testing::Test {
 protected:
  TempDir m_dir;
  // Built from m_dir, so it must stay declared after it: members are initialised in declaration
  // order.
  WideString m_log = m_dir.windows("trace.log");
};

TEST_F(RecordFormat, EachRecordCarriesTheLocalTimeAndTheIds) {
  std::string before = LocalStampNow();
  {
    // The inner block ends the logger before the log is read, since its closing line is written
    // only then.
    CZRDebug logger(0);
    logger.SetFileMode(1);
    logger.SetOutputFile(m_log.c_str());
    logger.Trace(TEXT("first %s %d"), TEXT("text"), 7);
    logger.Trace(TEXT("second\n"));
  }
  std::string after = LocalStampNow();
  std::vector<LogRecord> records = ReadLog(m_dir.native("trace.log"));
  // The closing line counts 3: the opening line and the two traces. The line feed that ends
  // "second\n" adds no empty line.
  EXPECT_EQ(TextsOf(records), (std::vector<std::string>{kOpeningLine, "first text 7", "second",
                                                        ClosingLine(3, 0, 0)}));
  for (const LogRecord& record : records) {
    // Comparing the stamps as strings follows time order because their fields are zero-padded,
    // with the largest unit first.
    EXPECT_LE(before, record.stamp);
    EXPECT_LE(record.stamp, after);
    EXPECT_EQ(record.prefix.substr(record.stamp.size() + 1), IdsField());
    EXPECT_EQ(record.processId, static_cast<int>(GetCurrentProcessId()));
  }
}

TEST_F(RecordFormat, AFixedInstantGivesTheExactPrefix) {
#ifdef _WIN32
  GTEST_SKIP() << "the fixed clock is the stand-in's seam; the test above covers Windows";
#else
  // 180 days before 14 July is 15 January, 08:05 UTC; 3661 seconds more make 09:06:01, which is
  // 10:06:01 at winter time's one hour ahead. Without a local time the date and time fields are
  // zeros, but the milliseconds stay.
  struct {
    const char* name;
    long long seconds;
    int milliseconds;
    std::string stamp;
  } const cases[] = {
      {"summer time", kJuly14th2009At0805Utc, 58, "2009-07-14 10:05:00.058"},
      {"winter time", kJuly14th2009At0805Utc - 180 * 86400 + 3661, 999, "2009-01-15 10:06:01.999"},
      {"before 1970, no local time", -86400, 7, "0000-00-00 00:00:00.007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FixedInstant instant(c.seconds, c.milliseconds, kCentralEurope);
    CZRDebug logger(0);
    logger.SetFileMode(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(dir.windows("trace.log").c_str());
    logger.Trace(TEXT("x"));
    // Read while the logger still lives: the record must be in the file once Trace returns.
    EXPECT_EQ(ReadWholeFile(dir.native("trace.log")),
              "\xEF\xBB\xBF" + c.stamp + " " + IdsField() + "x\r\n");
  }
#endif
}

TEST_F(RecordFormat, OneMarkAndCrLfThroughManyOpens) {
  // The second round appends to the first one's file, where a new logger must not write another
  // mark.
  for (int round = 0; round < 2; ++round) {
    CZRDebug logger(0);
    logger.SetFileMode(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(m_log.c_str());
    logger.Trace(TEXT("a\nb"));
    logger.Trace(TEXT("%s\n"), TEXT("c"));
  }
  std::string bytes = ReadWholeFile(m_dir.native("trace.log"));
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF"), 0u);
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF", 1), std::string::npos);
  size_t lineFeeds = 0, crLfs = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    ++lineFeeds;
    if (i > 0 && bytes[i - 1] == '\r') ++crLfs;
  }
  // Each round ends three lines, two for "a\nb" and one for "c\n", so two rounds give 6.
  EXPECT_EQ(lineFeeds, 6u);
  EXPECT_EQ(crLfs, 6u);
}

TEST_F(RecordFormat, TextBeyondAsciiIsUtf8) {
  {
    CZRDebug logger(0);
    logger.SetFileMode(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(m_log.c_str());
    // Spelled as code units, so the test does not depend on the source file's encoding.
    const WCHAR name[] = {TEXT('r'), 0x00E9, TEXT('s'), 0x00FC, TEXT('m'), 0x00E9, 0x20AC, 0};
    logger.Trace(TEXT("[KESLET] %s"), name);
  }
  std::vector<LogRecord> records = ReadLog(m_dir.native("trace.log"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "[KESLET] r\xC3\xA9s\xC3\xBCm\xC3\xA9\xE2\x82\xAC");
}

}  // namespace
