/*
 * Formats sizes, times and durations, and parses typed durations into seconds. Both clock
 * functions share FormatTime and differ in zone and pattern. FILETIME values have to pass through
 * UnixSecondsOfFileTime first, since the formatters take seconds since 1970.
 */
#include "cli/text_format.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <limits>

namespace keslet::cli {
namespace {

// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;

std::string FormatTime(int64_t unixSeconds, bool local, const char* format) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  // One thread formats at a time; the program's workers never print times.
  const std::tm* parts = local ? std::localtime(&time) : std::gmtime(&time);
  if (parts == nullptr) return "-";
  std::array<char, 64> text{};
  // Zero means that the text did not fit, and the buffer's contents are then undefined.
  if (std::strftime(text.data(), text.size(), format, parts) == 0) return "-";
  return text.data();
}

}  // namespace

std::string HumanSize(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so the index stays inside the table. 1536 bytes give "1.5 KiB".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
  return text.data();
}

std::string LocalTime(int64_t unixSeconds) {
  return FormatTime(unixSeconds, true, "%Y-%m-%d %H:%M:%S");
}

std::string UtcTime(int64_t unixSeconds) {
  return FormatTime(unixSeconds, false, "%Y-%m-%dT%H:%M:%SZ");
}

int64_t UnixSecondsOfFileTime(int64_t fileTime) {
  // Floor division, so that times before 1970 do not round towards it.
  const int64_t units = fileTime - kUnixEpochAsFileTime;
  int64_t seconds = units / kFileTimeUnitsPerSecond;
  // Division truncates towards zero: one unit before 1970 gives 0 with remainder -1, and the step
  // down makes it -1.
  if (units % kFileTimeUnitsPerSecond < 0) --seconds;
  return seconds;
}

std::optional<int64_t> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Each round reads one number and its unit: "1d12h" adds 86400 and 43200 to 129600.
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    int64_t number = 0;
    const size_t digitsStart = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Leaves room for the multiplication and any digit, so the next line cannot overflow.
      if (number > (std::numeric_limits<int64_t>::max() - 9) / 10) return std::nullopt;
      number = number * 10 + (text[i] - '0');
    }
    // Refuses a unit without a number, as in "h", and a number without a unit, as in "12".
    if (i == digitsStart || i == text.size()) return std::nullopt;
    int64_t unit = 0;
    switch (text[i++]) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      case 'w': unit = 7 * 86400; break;
      default: return std::nullopt;
    }
    // Tested by division, because the product itself could overflow. Passing means that the new
    // total still fits.
    if (number > (std::numeric_limits<int64_t>::max() - total) / unit) return std::nullopt;
    total += number * unit;
  }
  return total;
}

std::string ClockDuration(int64_t seconds) {
  // A negative remainder shows as "0:00".
  if (seconds < 0) seconds = 0;
  std::array<char, 32> text{};
  // 10931 seconds give "3:02:11"; below an hour the hours are left out and the minutes are not
  // padded.
  if (seconds >= 3600) {
    std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text.data(), text.size(), "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text.data();
}

}  // namespace keslet::cli
