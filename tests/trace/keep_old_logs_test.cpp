// "DTRACEOLD" 1: every rotated log is kept under a name with the local date
// and time of its rotation, "<log>_2009-7-14-11-5.old", whose hour is the
// hour on the clock plus the daylight-saving flag.
#include "tests/trace/trace_test_support.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

using Texts = std::vector<std::string>;

// "MaxLogSize" 0 rotates before every record to a file that is not empty.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new FirstLoggerEnvironment([](TestMachine& machine) {
      machine.SetDword(kSettingsKey, "DTRACEOLD", 1);
      machine.SetDword(kSettingsKey, "MaxLogSize", 0);
    }));

class KeepOldLogs : public ::testing::Test {
 protected:
  // Each trace rotates the log first: a new file holds its mark already.
  void TraceRotating(std::initializer_list<const WCHAR*> texts) {
    CZRDebug logger(0);
    logger.SetMode(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(m_dir.windows("trace.log").c_str());
    for (const WCHAR* text : texts) logger.Trace(text);
  }
  std::vector<std::string> OldLogs() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.native())) {
      std::string name = entry.path().filename().string();
      if (name != "trace.log") names.push_back(name);
    }
    return names;
  }

  TempDir m_dir;
};

TEST_F(KeepOldLogs, TheSetupReadTheValueQuietly) {
  EXPECT_EQ(FirstLoggerEnvironment::SetupOutput(), "");
}

TEST_F(KeepOldLogs, TheHourCountsTheDaylightSavingFlag) {
#ifdef _WIN32
  GTEST_SKIP() << "a fixed instant in a zone of one's choosing needs the stand-in's clock seam";
#else
  struct {
    const char* name;
    long long seconds;
    std::string oldLog;
  } const cases[] = {
      {"10:05 summer time", kJuly14th2009At0805Utc, "trace.log_2009-7-14-11-5.old"},
      {"10:06 winter time", kJuly14th2009At0805Utc - 180 * 86400 + 3661, "trace.log_2009-1-15-10-6.old"},
      {"no local time", -86400, "trace.log--86400.old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_dir.native());
    std::filesystem::create_directory(m_dir.native());
    FixedInstant instant(c.seconds, 0, kCentralEurope);
    TraceRotating({TEXT("one"), TEXT("two")});
    // The second rotation, in the same minute, replaced the first one's file.
    EXPECT_EQ(OldLogs(), Texts{c.oldLog});
    EXPECT_EQ(TextsOf(ReadLog(m_dir.native(c.oldLog))), Texts{"one"});
    EXPECT_EQ(TextsOf(ReadLog(m_dir.native("trace.log"))), Texts{"two"});
  }
#endif
}

// The name a rotation now would give, from the run-time's own local time.
std::string ExpectedNameNow() {
  __time64_t now = _time64(nullptr);
  struct tm local {};
  if (_localtime64_s(&local, &now) != 0) return "";
  return "trace.log_" + std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) +
         "-" + std::to_string(local.tm_mday) + "-" +
         std::to_string(local.tm_hour + (local.tm_isdst > 0 ? 1 : 0)) + "-" +
         std::to_string(local.tm_min) + ".old";
}

TEST_F(KeepOldLogs, TheNameComesFromTheClockOfTheRotation) {
  std::string before = ExpectedNameNow();
  TraceRotating({TEXT("one")});
  std::string after = ExpectedNameNow();
  std::vector<std::string> names = OldLogs();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0] == before || names[0] == after) << names[0];
}

}  // namespace
