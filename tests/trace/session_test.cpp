// Sessions and counters: the opening line before the first trace, the
// closing line with the counters at the end, silent mode, the two switches,
// and copies that carry an open session.
#include "tests/trace/trace_test_support.h"

namespace {

using keslet::WideString;
using namespace keslet::testing;

using Texts = std::vector<std::string>;

class Session : public ::testing::Test {
 protected:
  Texts LogTexts() { return TextsOf(ReadLog(m_dir.native("trace.log"))); }

  TempDir m_dir;
  WideString m_log = m_dir.windows("trace.log");
  DebugOutputCapture m_debug;
};

TEST_F(Session, OpensAtTheFirstTraceAndClosesWithTheCounters) {
  {
    CZRDebug logger(1);
    logger.SetOutputFile(m_log.c_str());
    logger.Trace(TEXT("one"));
    EXPECT_EQ(LogTexts(), (Texts{kOpeningLine, "one"}));
    logger.Trace(TEXT("two"));
  }
  // The counters count the session lines too, up to the closing one.
  EXPECT_EQ(LogTexts(), (Texts{kOpeningLine, "one", "two", ClosingLine(3, 0, 0)}));
  EXPECT_EQ(m_debug.Text(), kOpeningLine + "\none\ntwo\n" + ClosingLine(3, 0, 0) + "\n");
}

TEST_F(Session, AnEndedSessionOpensAgainWithTheCountersGoingOn) {
  {
    TestLogger logger(0);
    logger.SetFileMode(1);
    logger.SetOutputFile(m_log.c_str());
    logger.Trace(TEXT("one"));
    logger.EndSession();
    logger.EndSession();  // closed already: nothing
    logger.Trace(TEXT("two"));
  }
  EXPECT_EQ(LogTexts(), (Texts{kOpeningLine, "one", ClosingLine(2, 0, 0), kOpeningLine, "two",
                               ClosingLine(5, 0, 0)}));
  EXPECT_EQ(m_debug.Text(), "");
}

TEST_F(Session, SilentModeWritesNoSessionLines) {
  {
    TestLogger logger(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(m_log.c_str());
    logger.Trace(TEXT("one"));
    logger.EndSession();
    logger.Trace(TEXT("two"));
    // Closing in silent mode closes all the same: the next session opens,
    // still without a line.
    logger.SetSilentMode(0);
    logger.EndSession();
  }
  EXPECT_EQ(LogTexts(), (Texts{"one", "two", ClosingLine(2, 0, 0)}));
}

TEST_F(Session, WithBothSwitchesOffNothingHappens) {
  {
    CZRDebug logger(0);
    logger.SetOutputFile(m_log.c_str());
    logger.Trace(TEXT("lost"));
    EXPECT_EQ(GetFileAttributesW(m_log.c_str()), INVALID_FILE_ATTRIBUTES);
    logger.SetMode(1);
    logger.Trace(TEXT("kept"));
  }
  EXPECT_EQ(LogTexts(), (Texts{kOpeningLine, "kept", ClosingLine(2, 0, 0)}));
}

TEST_F(Session, EachSwitchServesItsOwnSink) {
  {
    CZRDebug debuggerOnly(1);
    debuggerOnly.SetFileMode(0);
    debuggerOnly.SetOutputFile(m_log.c_str());
    debuggerOnly.SetSilentMode(1);
    debuggerOnly.Trace(TEXT("to the debugger"));

    CZRDebug fileOnly(0);
    fileOnly.SetFileMode(1);
    fileOnly.SetOutputFile(m_log.c_str());
    fileOnly.SetSilentMode(1);
    fileOnly.Trace(TEXT("to the file"));

    // With no output file the file switch only formats and counts.
    CZRDebug noFile(1);
    noFile.Trace(TEXT("no file"));
  }
  EXPECT_EQ(LogTexts(), (Texts{"to the file"}));
  EXPECT_EQ(m_debug.Text(), "to the debugger\n" + kOpeningLine + "\nno file\n" +
                                ClosingLine(2, 0, 0) + "\n");
}

TEST_F(Session, ACopyClosesItsOwnSessionWithTheCopiedCounters) {
  {
    CZRDebug original(0);
    original.SetFileMode(1);
    original.SetOutputFile(m_log.c_str());
    original.Trace(TEXT("one"));
    {
      CZRDebug copy(original);
      copy.Trace(TEXT("by the copy"));
    }
    CZRDebug assigned;
    EXPECT_EQ(&(assigned = original), &assigned);
  }
  // The copy, then `assigned` (copied after the copy's trace went to the
  // copy alone), then the original.
  EXPECT_EQ(LogTexts(), (Texts{kOpeningLine, "one", "by the copy", ClosingLine(3, 0, 0),
                               ClosingLine(2, 0, 0), ClosingLine(2, 0, 0)}));
}

}  // namespace
