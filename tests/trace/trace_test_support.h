// What the logger's test executables share: the process set-up that makes
// the first CZRDebug (the one-time setup happens once per process, so each
// executable arranges the machine it needs before it), reading log files
// back record by record, and the local time as a record shows it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keslet.h"
#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/debug_capture.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"
#include "tests/support/under_wine.h"

namespace keslet::testing {

// The registry key of the logger's values.
inline const std::string kSettingsKey = "SOFTWARE\\Corvane";

// Registered by each executable: makes a test machine, lets `arrange` set it
// up, and constructs the process's first CZRDebug with the debugger output
// captured. Tests read what the setup said and the machine it used.
class FirstLoggerEnvironment : public ::testing::Environment {
 public:
  using Arrange = std::function<void(TestMachine&)>;
  explicit FirstLoggerEnvironment(Arrange arrange = {}) : m_arrange(std::move(arrange)) {}

  void SetUp() override;
  void TearDown() override;

  static TestMachine& Machine();
  // What the one-time setup sent to the debugger output.
  static const std::string& SetupOutput();

 private:
  Arrange m_arrange;
};

// A record of a log file: its prefix, split into its fields, and its text
// (without the CR LF that ends it).
struct LogRecord {
  std::string prefix;
  std::string stamp;  // "2009-07-14 10:05:00.058"
  int processId = 0;
  int threadId = 0;
  std::string text;
};

// The records of a log file's bytes, which must start with the byte-order
// mark and hold nothing but records of one line each; a failure otherwise.
std::vector<LogRecord> ParseLog(const std::string& bytes);
inline std::vector<LogRecord> ReadLog(const std::filesystem::path& path) {
  return ParseLog(ReadWholeFile(path));
}
std::vector<std::string> TextsOf(const std::vector<LogRecord>& records);

// The native path of a Windows path (on Linux through the Z: drive, which
// the tests' machines map to /).
std::filesystem::path NativePathOf(WideStringView windows);

// The clock's local time now, as a record prefix shows it.
std::string LocalStampNow();

// "[%4d]" of this process and thread, as the prefix ends.
std::string IdsField();

// The opening and closing lines of a session.
inline const std::string kOpeningLine = "Debug:StartSession:[Intern] Opening debug session";
std::string ClosingLine(int logged, int reallocated, int failed);

#ifndef _WIN32
// Linux: the stand-in's one clock reads a fixed instant, and local time
// follows `zone`, for the life of the object. Windows has no such seam: its
// tests compare with the clock read around the call instead.
class FixedInstant {
 public:
  FixedInstant(long long unixSeconds, int milliseconds, const char* zone);
  FixedInstant(const FixedInstant&) = delete;
  FixedInstant& operator=(const FixedInstant&) = delete;
  ~FixedInstant();

 private:
  std::optional<std::string> m_savedZone;
};

// Central European time with its rules, so that no zone files are needed.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// 2009-07-14 08:05:00 UTC: 10:05 in Central European summer time.
inline constexpr long long kJuly14th2009At0805Utc = 1247558700;
#endif

// A logger whose protected members tests may call.
class TestLogger : public CZRDebug {
 public:
  using CZRDebug::CZRDebug;
  using CZRDebug::EndSession;
  using CZRDebug::StartSession;
  using CZRDebug::TraceImpl;
};

}  // namespace keslet::testing
