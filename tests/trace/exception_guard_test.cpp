// The exception guard on its own, and the report of an abandoned trace.
#include "tests/trace/trace_test_support.h"

#include <stdexcept>

#include "trace/exception_guard.h"
#include "trace/trace_report.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;
using keslet::trace::kCppExceptionCode;
using keslet::trace::kNoException;
using keslet::trace::RunGuarded;

// The context must point to an int, which counts the runs.
void Completes(void* context) { ++*static_cast<int*>(context); }
void Throws(void*) { throw std::runtime_error("from a trace"); }
// A second exception type shows that the reported code does not depend on what was thrown.
void ThrowsBadAlloc(void*) { throw std::bad_alloc(); }

TEST(ExceptionGuard, ReportsCppExceptionsWithTheCodeOfMicrosoftsCompiler) {
  int runs = 0;
  EXPECT_EQ(RunGuarded(Completes, &runs), kNoException);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(RunGuarded(Throws, nullptr), kCppExceptionCode);
  EXPECT_EQ(RunGuarded(ThrowsBadAlloc, nullptr), kCppExceptionCode);
  // 0xE06D7363 read as a signed 32-bit LONG: 3765269347 - 4294967296 = -529697949.
  EXPECT_EQ(kCppExceptionCode, -529697949);
}

// The inner guard's result travels out through the outer context. The initial 1 differs from the
// expected code, so an untouched field would show, and `after` proves that the outer body went on
// past the throw.
TEST(ExceptionGuard, TheInnermostGuardCatches) {
  struct Nested {
    LONG inner = 1;
    int after = 0;
  } nested;
  EXPECT_EQ(RunGuarded(
                [](void* context) {
                  auto* state = static_cast<Nested*>(context);
                  state->inner = RunGuarded(Throws, nullptr);
                  ++state->after;
                },
                &nested),
            kNoException);
  EXPECT_EQ(nested.inner, kCppExceptionCode);
  EXPECT_EQ(nested.after, 1);
}

TEST(ExceptionGuard, CatchesFaultsWhereTheCompilerLetsIt) {
#ifndef _WIN32
  GTEST_SKIP() << "the Linux build catches C++ exceptions only, not faults";
#else
  // volatile keeps the compiler from dropping a store that nothing reads.
  EXPECT_EQ(RunGuarded([](void*) { *static_cast<volatile int*>(nullptr) = 1; }, nullptr),
            static_cast<LONG>(EXCEPTION_ACCESS_VIOLATION));
  struct Division {
    // volatile forces the division to happen at run time, where a constant zero divisor could be
    // dealt with while compiling.
    volatile int divisor = 0;
    volatile int quotient = 0;
  } division;
  EXPECT_EQ(RunGuarded(
                [](void* context) {
                  auto* d = static_cast<Division*>(context);
                  d->quotient = 7 / d->divisor;
                },
                &division),
            static_cast<LONG>(EXCEPTION_INT_DIVIDE_BY_ZERO));
  // And it goes on guarding afterwards.
  int runs = 0;
  EXPECT_EQ(RunGuarded(Completes, &runs), kNoException);
  EXPECT_EQ(RunGuarded([](void*) { *static_cast<volatile int*>(nullptr) = 2; }, nullptr),
            static_cast<LONG>(EXCEPTION_ACCESS_VIOLATION));
#endif
}

TEST(TraceReport, TellsTheDebuggerAndAppendsTheNoteToTheLog) {
  TempDir dir;
  WriteWholeFile(dir.native("trace.log"), "\xEF\xBB\xBF" "earlier\r\n");
  DebugOutputCapture debug;
  // Text mode turns each \n written into \r\n, so the note expected in the file ends in \r\n and
  // the debugger's in \n.
  FILE* left = _wfsopen(dir.windows("trace.log").c_str(), TEXT("at+, ccs=UTF-8"), _SH_DENYWR);
  ASSERT_NE(left, nullptr);
  // The log shows the code as a signed number: 3221225477 - 4294967296 = -1073741819. The %s must
  // come out unchanged in both places, which shows that the text is not used as a format.
  keslet::trace::ReportTraceException(static_cast<LONG>(0xC0000005), TEXT("[KESLET] %s\n"),
                                      dir.windows("trace.log").c_str(), left);
  EXPECT_EQ(left, nullptr);
  EXPECT_EQ(debug.Text(), "Exceptie la afisarea logului:[KESLET] %s\n");
  EXPECT_EQ(ReadWholeFile(dir.native("trace.log")),
            "\xEF\xBB\xBF" "earlier\r\nA dat exceptie la afisarea logului(-1073741819): [KESLET] %s\r\n");
}

// With a null stream and an empty path the debugger's note is the same as with a log: the prefix
// and the text, without the exception code.
TEST(TraceReport, WithoutALogOnlyTheDebuggerHears) {
  DebugOutputCapture debug;
  FILE* none = nullptr;
  keslet::trace::ReportTraceException(kCppExceptionCode, TEXT("x"), TEXT(""), none);
  EXPECT_EQ(debug.Text(), "Exceptie la afisarea logului:x");
}

}  // namespace
