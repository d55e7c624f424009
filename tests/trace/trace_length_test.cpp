// How long a trace may be: up to 254 characters in the default buffer, longer
// ones in one heap buffer, cut at 8192; and the line feed every text ends in.
#include "tests/trace/trace_test_support.h"

#ifndef _WIN32
#include "platform/posix/faults.h"
#endif

namespace {

using keslet::WideString;
using namespace keslet::testing;

// Traces texts of chosen lengths and checks what arrives in the log file, in the debugger output
// and in the closing line's counts. A test that reads the log keeps its logger in an inner block,
// because the destructor ends the session and, unless the logger is silent, writes the closing
// line then. Where the debugger output is checked, the capture starts before the logger exists.
const std::string kFailureNotice =
    "Debug:TraceImpl: Failed logging a debug message. Causes might include a really invalid "
    "character in output probably caused by invalid arguments.";

std::string Letters(size_t length) {
  std::string text;
  // Letter i is 'a' + i % 26, so Letters(300) ends in 'n' (299 % 26 = 13). None is a '%', so the
  // text can also be part of a format.
  for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST(TraceLength, TheBoundariesOfTheBuffers) {
  struct {
    size_t length;
    size_t written;
    int logged, reallocated, failed;
  } const cases[] = {
      {254, 254, 1, 0, 0},
      {255, 255, 1, 1, 0},
      {8192, 8192, 1, 1, 0},
      {8193, 8192, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    DebugOutputCapture debug;
    std::string text = Letters(c.length);
    {
      CZRDebug logger(0);
      logger.SetFileMode(1);
      logger.SetOutputFile(dir.windows("trace.log").c_str());
      logger.Trace(TEXT("%s"), FromUtf8(text).c_str());
    }
    // The opening line counts as a logged trace, hence the 1; the closing line takes its counts
    // before it is traced and leaves itself out. At 8193 the first 8192 letters still reach the
    // file, but the trace counts as failed: 1 logged, 1 reallocated, 1 failed.
    EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))),
              (std::vector<std::string>{kOpeningLine, text.substr(0, c.written),
                                        ClosingLine(1 + c.logged, c.reallocated, c.failed)}));
    EXPECT_EQ(debug.Text(), c.failed ? kFailureNotice : "");
  }
}

TEST(TraceLength, AFormatThatCannotBeCountedOutputsNothing) {
  TempDir dir;
  DebugOutputCapture debug;
  {
    CZRDebug logger(1);
    logger.SetOutputFile(dir.windows("trace.log").c_str());
    logger.Trace(nullptr);
  }
  // The opening line, then only the notice, then the closing line.
  EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))),
            (std::vector<std::string>{kOpeningLine, ClosingLine(1, 0, 1)}));
  // The notice has no line feed of its own, so the closing line follows right behind it.
  EXPECT_EQ(debug.Text(), kOpeningLine + "\n" + kFailureNotice + ClosingLine(1, 0, 1) + "\n");
}

TEST(TraceLength, NoMemoryForTheHeapBufferOutputsNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "an allocation fails on demand through the stand-in's fault seam only";
#else
  TempDir dir;
  DebugOutputCapture debug;
  {
    keslet::posix::faults::ScopedFaults arranged;
    keslet::posix::faults::FailCall("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY);
    CZRDebug logger(0);
    logger.SetFileMode(1);
    logger.SetOutputFile(dir.windows("trace.log").c_str());
    // The 608 bytes expected below are 304 two-byte characters, two more than the 302 this text
    // needs.
    logger.Trace(TEXT("%s"), FromUtf8(Letters(300)).c_str());
  }
  EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))),
            (std::vector<std::string>{kOpeningLine, ClosingLine(1, 0, 1)}));
  // 300 characters, the terminator and the line feed, with room to spare.
  EXPECT_EQ(debug.Text(), "Debug:TraceImpl: 608l bytes out of mem");
#endif
}

TEST(TraceLength, EveryTextEndsInOneLineFeedOfItsOwnOrAnAddedOne) {
  struct {
    const WCHAR* text;
    std::string sent;
  } const cases[] = {
      {TEXT(""), "\n"},
      {TEXT("\n"), "\n"},
      {TEXT("no end"), "no end\n"},
      {TEXT("own end\n"), "own end\n"},
      {TEXT("two ends\n\n"), "two ends\n\n"},
      {TEXT("inner\nline"), "inner\nline\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    DebugOutputCapture debug;
    CZRDebug logger(1);
    // Set before the first trace, so that no session lines join the text in the capture.
    logger.SetSilentMode(1);
    logger.Trace(TEXT("%s"), c.text);
    EXPECT_EQ(debug.Text(), c.sent);
  }
}

TEST(TraceLength, AFormatLongerThanTheDefaultBufferIsFormattedWhole) {
  TempDir dir;
  {
    CZRDebug logger(0);
    logger.SetFileMode(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(dir.windows("trace.log").c_str());
    // The format has 306 characters and its result 305, both past the 254 that fit the default
    // buffer.
    WideString format = FromUtf8(Letters(300)) + TEXT(" %s=%d");
    logger.Trace(format.c_str(), TEXT("n"), 42);
  }
  EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))),
            (std::vector<std::string>{Letters(300) + " n=42"}));
}

}  // namespace
