/*
 * Sets up the process's first logger on a test machine, turns log bytes back into records, and
 * builds the strings the tests expect to find in them. The machine, the first logger and its
 * captured output are shared by the whole process: SetUp fills them, and the machine may be used
 * only until TearDown. The parser reports bad input as test failures and returns the records it
 * could still read.
 */
#include "tests/trace/trace_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

#ifndef _WIN32
#include "platform/posix/faults.h"
#endif

namespace keslet::testing {
namespace {

std::unique_ptr<TestMachine> gMachine;
std::unique_ptr<CZRDebug> gFirstLogger;
std::string gSetupOutput;

const std::string kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void FirstLoggerEnvironment::SetUp() {
  // The machine has to be arranged before the logger is made, because only the first CZRDebug
  // constructor in a process reads the settings and the default log path. The capture starts in
  // between, so it holds the output of that setup and none of the arranging.
  gMachine = std::make_unique<TestMachine>();
  if (m_arrange) m_arrange(*gMachine);
  DebugOutputCapture capture;
  gFirstLogger = std::make_unique<CZRDebug>(0);
  gSetupOutput = capture.Text();
}

void FirstLoggerEnvironment::TearDown() {
  // The logger goes first, while the machine it was made on still exists.
  gFirstLogger.reset();
  gMachine.reset();
}

TestMachine& FirstLoggerEnvironment::Machine() { return *gMachine; }

const std::string& FirstLoggerEnvironment::SetupOutput() { return gSetupOutput; }

std::vector<LogRecord> ParseLog(const std::string& bytes) {
  std::vector<LogRecord> records;
  EXPECT_EQ(bytes.substr(0, 3), kByteOrderMark) << "no byte-order mark";
  // EXPECT_EQ records a failure but does not return, so the parser has to stop here itself. A file
  // of the mark alone passes and gives no records.
  if (bytes.substr(0, 3) != kByteOrderMark) return records;
  // Only the prefix goes through the regex: matching a whole 8 KiB text
  // would recurse deeper than a Windows main thread's stack allows.
  static const std::regex kPrefix(
      R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) \[( {0,3}\d+)\] \[( {0,3}\d+)\] )");
  size_t position = 3;
  while (position < bytes.size()) {
    size_t end = bytes.find("\r\n", position);
    EXPECT_NE(end, std::string::npos) << "a record without CR LF at byte " << position;
    // Without this break, end + 2 would wrap round to 1 and the loop would start over.
    if (end == std::string::npos) break;
    std::string line = bytes.substr(position, end - position);
    // A prefix with two ten-digit ids takes 50 characters, so 64 hold it whole.
    std::string head = line.substr(0, 64);
    std::smatch match;
    EXPECT_TRUE(std::regex_search(head, match, kPrefix)) << "not a record: " << line.substr(0, 200);
    // A line without a valid prefix has failed the test above; it is skipped and parsing goes on
    // with the next.
    if (!match.empty()) {
      LogRecord record;
      record.prefix = match[0];
      record.stamp = match[1];
      // The captured id keeps its padding, as in "  42"; stoi skips leading spaces.
      record.processId = std::stoi(match[2]);
      record.threadId = std::stoi(match[3]);
      record.text = line.substr(record.prefix.size());
      EXPECT_EQ(record.text.find('\n'), std::string::npos) << "a lone line feed in " << line;
      records.push_back(std::move(record));
    }
    position = end + 2;
  }
  return records;
}

std::vector<std::string> TextsOf(const std::vector<LogRecord>& records) {
  std::vector<std::string> texts;
  for (const LogRecord& record : records) texts.push_back(record.text);
  return texts;
}

std::filesystem::path NativePathOf(WideStringView windows) {
#ifdef _WIN32
  return std::filesystem::path(std::wstring(windows.begin(), windows.end()));
#else
  std::string path = ToUtf8(windows);
  EXPECT_EQ(path.substr(0, 2), "Z:") << path;
  // Z:\tmp\a.log becomes /tmp/a.log.
  path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
#endif
}

std::string LocalStampNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100 ns ticks from 1601; the subtraction moves the start to 1970, as
  // _localtime64_s needs. 12345678901 ticks then give 1234 seconds and, cut rather than rounded,
  // 567 milliseconds.
  long long ticks = static_cast<long long>(
      ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
      116444736000000000ULL);
  __time64_t seconds = ticks / 10000000;
  struct tm local {};
  if (_localtime64_s(&local, &seconds) != 0) return "0000-00-00 00:00:00.000";
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(ticks / 10000 % 1000));
  return stamp;
}

std::string IdsField() {
  char ids[40];
  snprintf(ids, sizeof ids, "[%4d] [%4d] ", static_cast<int>(GetCurrentProcessId()),
           static_cast<int>(GetCurrentThreadId()));
  return ids;
}

// Has to match the text in CZRDebug::EndSession word for word. The 256 is written out, so a
// changed default buffer length shows up as a failing test.
std::string ClosingLine(int logged, int reallocated, int failed) {
  return "Debug:EndSession:[Intern] Closing debug session. " + std::to_string(logged) +
         " traces logged. " + std::to_string(reallocated) + " traces reallocated. " +
         std::to_string(failed) + " traces failed. Def buffer length is 256";
}

#ifndef _WIN32
FixedInstant::FixedInstant(long long unixSeconds, int milliseconds, const char* zone) {
  // The answer is in 100 ns ticks from 1970: 1247558700 s and 58 ms make 12475587000580000.
  keslet::posix::faults::SetAnswer(
      "clock.UnixTime100ns",
      static_cast<uint64_t>(unixSeconds * 10'000'000 + milliseconds * 10'000LL));
  // Copied before setenv replaces the value; an empty optional means TZ was not set, and the
  // destructor then removes it again.
  if (const char* saved = getenv("TZ")) m_savedZone = saved;
  setenv("TZ", zone, 1);
}

FixedInstant::~FixedInstant() {
  keslet::posix::faults::ClearAnswer("clock.UnixTime100ns");
  if (m_savedZone) {
    setenv("TZ", m_savedZone->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}
#endif

}  // namespace keslet::testing
