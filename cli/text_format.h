// How the program writes numbers, times and durations for a person, and reads
// the durations a person types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keslet::cli {

// "512 B", "1.5 KiB", "3.2 GiB": binary units, one decimal from KiB on.
std::string HumanSize(uint64_t bytes);

// Seconds since 1970 UTC as local time, "2024-05-01 12:34:56"; "-" for a time
// the C library cannot represent.
std::string LocalTime(int64_t unixSeconds);

// Seconds since 1970 UTC as ISO 8601 in UTC, "2024-05-01T10:34:56Z".
std::string UtcTime(int64_t unixSeconds);

// A FILETIME value (100 ns since 1601 UTC) as seconds since 1970 UTC.
int64_t UnixSecondsOfFileTime(int64_t fileTime);

// "30d", "12h", "90m", "45s", "2w", also combined ("1d12h"); nullopt for
// anything else, and for values that overflow.
std::optional<int64_t> ParseDuration(std::string_view text);

// A remaining time for the progress bar: "0:07", "12:05", "3:02:11".
std::string ClockDuration(int64_t seconds);

}  // namespace keslet::cli
