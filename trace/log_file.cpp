#include "trace/log_file.h"

#include "trace/cut_records.h"
#include "trace/record_prefix.h"
#include "trace/rotated_name.h"

namespace keslet::trace {
namespace {

constexpr const WCHAR* kLogFileMode = TEXT("at+, ccs=UTF-8");
constexpr double kBytesPerMiB = 1048576.0;

// The file's size in bytes, with the position at its end.
long long SizeAtEnd(FILE* stream) {
  _fseeki64(stream, 0, SEEK_END);
  return _ftelli64(stream);
}

bool IsOverLimit(long long size, int maxSizeMiB) {
  return static_cast<double>(size) / kBytesPerMiB > maxSizeMiB;
}

// Ends the line that a cut record left open; false when even that cannot be
// written, and the record would run on behind it.
bool EndCutLine(const WCHAR* path, long long size, FILE* stream) {
  if (!EndsInCutRecord(path, size)) return true;
  return fputws(TEXT("\n"), stream) == 0 && fflush(stream) == 0;
}

void Rotate(const LogFileSettings& settings) {
  WCHAR rotated[MAX_PATH];
  if (!BuildRotatedName(settings.path, settings.keepOldLogs, rotated) ||
      !MoveFileExW(settings.path, rotated, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(settings.path);
  }
}

}  // namespace

FILE* OpenLogFile(const WCHAR* path) { return _wfsopen(path, kLogFileMode, _SH_DENYWR); }

void CloseLogFile(FILE*& stream) {
  if (stream == nullptr) return;
  fclose(stream);
  stream = nullptr;
}

void WriteLogRecord(const LogFileSettings& settings, const WCHAR* text, FILE*& stream) {
  stream = OpenLogFile(settings.path);
  if (stream == nullptr) return;
  long long size = SizeAtEnd(stream);
  if (IsOverLimit(size, settings.maxSizeMiB)) {
    CloseLogFile(stream);
    Rotate(settings);
    stream = OpenLogFile(settings.path);
    if (stream == nullptr) return;
    size = SizeAtEnd(stream);
  }
  if (!EndCutLine(settings.path, size, stream)) {
    CloseLogFile(stream);
    return;
  }
  WCHAR prefix[kRecordPrefixLength];
  FormatRecordPrefix(prefix);
  const bool whole = fputws(prefix, stream) == 0 && fputws(text, stream) == 0 && fflush(stream) == 0;
  if (whole) {
    ForgetCutRecord(settings.path);
  } else {
    NoteCutRecord(settings.path, size);
  }
  CloseLogFile(stream);
}

void AppendExceptionNote(const WCHAR* path, LONG code, const WCHAR* format, FILE*& stream) {
  stream = OpenLogFile(path);
  if (stream == nullptr) return;
  _fseeki64(stream, 0, SEEK_END);
  // "A dat exceptie la afisarea logului(%d): %s" in two writes: the format
  // that failed is written as it stands, never formatted again.
  WCHAR head[64];
  _snwprintf_s(head, 64, _TRUNCATE, TEXT("A dat exceptie la afisarea logului(%d): "),
               static_cast<int>(code));
  fputws(head, stream);
  fputws(format, stream);
  fflush(stream);
  CloseLogFile(stream);
}

}  // namespace keslet::trace
