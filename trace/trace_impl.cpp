// CZRDebug::TraceImpl: one trace, from the switches to the sinks, under the
// trace lock and the exception guard.
#include "platform/win32.h"
#include "platform/owners.h"

#include "keslet.h"
#include "trace/exception_guard.h"
#include "trace/log_file.h"
#include "trace/process_identity_scope.h"
#include "trace/trace_report.h"
#include "trace/trace_text.h"

namespace {

// What one trace holds that must be released whether or not a fault
// abandoned it: it lives outside the guarded steps. The log file is closed
// before the thread takes its impersonation back.
struct TraceWork {
  TraceWork(CZRDebug* logger, const WCHAR* format, va_list arguments) : self(logger), format(format) {
    va_copy(args, arguments);
  }
  TraceWork(const TraceWork&) = delete;
  TraceWork& operator=(const TraceWork&) = delete;
  ~TraceWork() {
    keslet::trace::CloseLogFile(file);
    va_end(args);
  }

  CZRDebug* self;
  const WCHAR* format;
  va_list args;
  keslet::trace::ProcessIdentityScope identity;
  keslet::trace::TraceText text;
  FILE* file = nullptr;
};

}  // namespace

void CZRDebug::TraceImpl(const WCHAR* szFormat, va_list args) {
  if (m_nMode == 0 && m_nFileMode == 0) return;
  keslet::CriticalSectionGuard lock(s_cs);
  TraceWork work(this, szFormat, args);
  LONG code = keslet::trace::RunGuarded(
      [](void* context) {
        TraceWork& work = *static_cast<TraceWork*>(context);
        CZRDebug& self = *work.self;
        if (!self.m_bSessionOpen) self.StartSession();
        const WCHAR* text = work.text.Format(
            work.format, work.args,
            {&self.m_nTracesLogged, &self.m_nTracesReallocated, &self.m_nTracesFailed});
        if (text == nullptr) return;
        if (self.m_nMode != 0) OutputDebugStringW(text);
        if (!self.m_strOutputFile.empty() && self.m_nFileMode != 0) {
          work.identity.Enter();
          keslet::trace::WriteLogRecord(
              {self.m_strOutputFile.c_str(), self.m_nMaxFileSize, self.s_bKeepOldLog != 0}, text,
              work.file);
        }
      },
      &work);
  if (code != keslet::trace::kNoException) {
    work.identity.Enter();
    keslet::trace::ReportTraceException(code, szFormat, m_strOutputFile.c_str(), work.file);
  }
}
