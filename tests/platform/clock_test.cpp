// The clock and local time of the C run-time: the stand-in against msvcrt
// (Wine's, in the Windows build). Local time follows TZ, which both read
// again at _tzset.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/under_wine.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::WideString;
using keslet::testing::ToUtf8;
using keslet::testing::UnderWine;

constexpr __time64_t kJuly14th2009At1005Utc = 1247565900;
constexpr __time64_t kLastConvertibleSecond = 0x793406fffLL;  // 3000-12-31 23:59:59 UTC

// Sets TZ for the life of the object and puts back what was there.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before Set runs, because the pointer from getenv may no
  // longer hold once the environment changes.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) m_saved = old;
    Set(zone);
  }
  // A copy would put the old zone back a second time, perhaps in the middle of another object's
  // life.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() { Set(m_saved ? m_saved->c_str() : nullptr); }

 private:
  // Null removes the variable. _tzset must follow the change, or conversions would go on using the
  // zone read before.
  static void Set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone != nullptr ? zone : "");
#else
    if (zone != nullptr) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
#endif
    _tzset();
  }
  // Empty when TZ was not set at all, so that the destructor removes the variable instead of
  // leaving one behind.
  std::optional<std::string> m_saved;
};

TEST(LocalTimeContract, ConvertsInTheZoneOfTz) {
  ScopedTimeZone utc("UTC0");
  struct tm local {};
  __time64_t time = kJuly14th2009At1005Utc;
  ASSERT_EQ(_localtime64_s(&local, &time), 0);
  // Years count from 1900 and months from 0, so 109 is 2009 and 6 is July.
  EXPECT_EQ(local.tm_year, 109);
  EXPECT_EQ(local.tm_mon, 6);
  EXPECT_EQ(local.tm_mday, 14);
  EXPECT_EQ(local.tm_hour, 10);
  EXPECT_EQ(local.tm_min, 5);
  EXPECT_EQ(local.tm_sec, 0);
  EXPECT_EQ(local.tm_wday, 2);
  // Days count from 0: January to June have 181 days and 13 more pass before July 14th, which
  // gives 194.
  EXPECT_EQ(local.tm_yday, 194);
  EXPECT_EQ(local.tm_isdst, 0);
}

// EST5EDT is five hours behind UTC, less one hour in summer: 10:05 UTC becomes 6:05.
TEST(LocalTimeContract, KnowsDaylightSavingTime) {
  if (UnderWine()) GTEST_SKIP() << "Wine's msvcrt takes no daylight-saving rules from TZ";
  ScopedTimeZone eastern("EST5EDT");
  struct tm local {};
  __time64_t time = kJuly14th2009At1005Utc;
  ASSERT_EQ(_localtime64_s(&local, &time), 0);
  EXPECT_EQ(local.tm_hour, 6);
  EXPECT_GT(local.tm_isdst, 0);
}

TEST(LocalTimeContract, RefusesWhatItCannotConvert) {
  struct {
    const char* name;
    std::optional<__time64_t> time;
  } const cases[] = {
      {"null time", std::nullopt},
      {"before 1970", -1},
      {"after the year 3000", kLastConvertibleSecond + 86400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct tm local {};
    // A value that no refusal should leave, so the -1 below must have been written by the call.
    local.tm_year = 42;
    errno = 0;
    EXPECT_EQ(_localtime64_s(&local, c.time ? &*c.time : nullptr), EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(local.tm_year, -1);
    EXPECT_EQ(local.tm_hour, -1);
  }
  __time64_t time = kJuly14th2009At1005Utc;
  EXPECT_EQ(_localtime64_s(nullptr, &time), EINVAL);
}

// The text has 24 visible characters, a newline and the terminator, so 26 is the smallest size
// that works and 25 is refused below.
TEST(CtimeContract, WritesTheTwentySixCharacterText) {
  ScopedTimeZone utc("UTC0");
  WCHAR text[32];
  __time64_t time = kJuly14th2009At1005Utc;
  ASSERT_EQ(_wctime64_s(text, 32, &time), 0);
  EXPECT_EQ(ToUtf8(text), "Tue Jul 14 10:05:00 2009\n");
  ASSERT_EQ(_wctime64_s(text, 26, &time), 0);
  EXPECT_EQ(ToUtf8(text), "Tue Jul 14 10:05:00 2009\n");
}

TEST(CtimeContract, RefusesSmallBuffersAndBadTimes) {
  WCHAR text[32];
  __time64_t time = kJuly14th2009At1005Utc;
  __time64_t early = -1;
  struct {
    const char* name;
    size_t size;
    const __time64_t* time;
  } const cases[] = {
      {"25 characters", 25, &time},
      {"null time", 32, nullptr},
      {"before 1970", 32, &early},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal must still leave an empty string, and the mark shows whether the terminator was
    // written.
    text[0] = TEXT('?');
    EXPECT_EQ(_wctime64_s(text, c.size, c.time), EINVAL);
    EXPECT_EQ(text[0], 0);
  }
  EXPECT_EQ(_wctime64_s(nullptr, 32, &time), EINVAL);
}

// A FILETIME counts 100-nanosecond steps from 1601, so it is moved to the 1970 origin and divided
// by 10000000 to give whole seconds.
TEST(ClockContract, SecondsAndFileTimeReadTheSameClock) {
  FILETIME fileTime;
  GetSystemTimeAsFileTime(&fileTime);
  __time64_t stored = 0;
  __time64_t seconds = _time64(&stored);
  EXPECT_EQ(stored, seconds);
  long long fromFileTime =
      static_cast<long long>(((static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) |
                              fileTime.dwLowDateTime) -
                             116444736000000000ULL) /
      10000000;
  // The file time is read first, so it cannot be the later one; two seconds allow for a slow
  // machine between the two reads.
  EXPECT_LE(fromFileTime, seconds);
  EXPECT_LE(seconds - fromFileTime, 2);
  EXPECT_GT(seconds, 1600000000);  // after 2020: a real clock, not zero
}

}  // namespace
