/*
 * Reports an abandoned trace to the debugger first and then to the log file, under a guard of its
 * own because the trace's guard has already ended.
 */
#include "trace/trace_report.h"

#include "trace/exception_guard.h"
#include "trace/log_file.h"

namespace keslet::trace {
namespace {

struct Report {
  LONG code;
  const WCHAR* format;
  const WCHAR* logPath;
  FILE*& stream;
};

void RunReport(void* context) {
  Report& report = *static_cast<Report*>(context);
  OutputDebugStringW(TEXT("Exceptie la afisarea logului:"));
  OutputDebugStringW(report.format);
  // The log is opened deny-write, so a stream left open by the record would block reopening it
  // below.
  CloseLogFile(report.stream);
  if (report.logPath != nullptr && *report.logPath != 0) {
    AppendExceptionNote(report.logPath, report.code, report.format, report.stream);
  }
}

}  // namespace

void ReportTraceException(LONG code, const WCHAR* format, const WCHAR* logPath, FILE*& stream) {
  Report report{code, format, logPath, stream};
  RunGuarded(RunReport, &report);
  // Closes whatever a fault inside the report left open.
  CloseLogFile(stream);
}

}  // namespace keslet::trace
