/*
 * Chooses the name a log is moved to, trying the time-stamped form first when old logs are kept
 * and the plain one otherwise or after it.
 */
#include "trace/rotated_name.h"

namespace keslet::trace {
namespace {

bool FormatName(WCHAR (&name)[MAX_PATH], const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int length = _vsnwprintf_s(name, MAX_PATH, _TRUNCATE, format, args);
  va_end(args);
  // With _TRUNCATE a name that does not fit returns -1, so a cut name is reported as a failure.
  return length >= 0;
}

bool FormatTimeStampedName(const WCHAR* logPath, WCHAR (&name)[MAX_PATH]) {
  __time64_t now = _time64(nullptr);
  struct tm local {};
  if (_localtime64_s(&local, &now) == 0) {
    // With the flag set, 10:05 on 14 July 2009 gives "_2009-7-14-11-5.old".
    int hour = local.tm_hour + (local.tm_isdst > 0 ? 1 : 0);
    return FormatName(name, TEXT("%s_%d-%d-%d-%d-%d.old"), logPath, local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, hour, local.tm_min);
  }
  // "%ld" is 32 bits wide on Windows: the name has always shown them.
  return FormatName(name, TEXT("%s-%ld.old"), logPath, static_cast<LONG>(now));
}

}  // namespace

bool BuildRotatedName(const WCHAR* logPath, bool keepOldLogs, WCHAR (&name)[MAX_PATH]) {
  if (keepOldLogs && FormatTimeStampedName(logPath, name)) return true;
  return FormatName(name, TEXT("%s.old"), logPath);
}

}  // namespace keslet::trace
