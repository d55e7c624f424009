// OutputDebugStringW and the KESLET_DEBUG_OUTPUT sinks.
#include "platform/posix/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace {

using keslet::testing::ReadWholeFile;
using keslet::testing::TempDir;

class DebugOutputTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("KESLET_DEBUG_OUTPUT"); }
  TempDir m_dir;
};

TEST_F(DebugOutputTest, AFileSinkGetsTheExactUtf8TextOfEachMessage) {
  auto sink = m_dir.native("debug.txt");
  setenv("KESLET_DEBUG_OUTPUT", sink.c_str(), 1);
  OutputDebugStringW(u"[KESLET] Am activat privilegiul SE_RESTORE_NAME  ");
  OutputDebugStringW(u"\u0219\n");
  OutputDebugStringW(u"");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(ReadWholeFile(sink), "[KESLET] Am activat privilegiul SE_RESTORE_NAME  \xC8\x99\n");
}

TEST_F(DebugOutputTest, UnsetOrEmptyGoesNowhereAndKeepsTheLastError) {
  unsetenv("KESLET_DEBUG_OUTPUT");
  SetLastError(1234);
  OutputDebugStringW(u"nowhere");
  setenv("KESLET_DEBUG_OUTPUT", "", 1);
  OutputDebugStringW(u"nowhere");
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.native()));
}

// A sink that cannot be opened loses the message: the call returns with the
// last error as it was, makes nothing on the way to the sink, and the next
// message to a sink that works arrives.
TEST_F(DebugOutputTest, AnUnwritableSinkIsIgnored) {
  keslet::testing::WriteWholeFile(m_dir.native("plain.txt"), "x");
  std::filesystem::create_directory(m_dir.native("folder"));
  for (const char* sink : {"missing/dir/debug.txt", "plain.txt/debug.txt", "folder"}) {
    SCOPED_TRACE(sink);
    setenv("KESLET_DEBUG_OUTPUT", m_dir.native(sink).c_str(), 1);
    SetLastError(1234);
    OutputDebugStringW(u"lost");
    EXPECT_EQ(GetLastError(), 1234u);
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("missing")));
  EXPECT_EQ(ReadWholeFile(m_dir.native("plain.txt")), "x");
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.native("folder")));

  auto good = m_dir.native("debug.txt");
  setenv("KESLET_DEBUG_OUTPUT", good.c_str(), 1);
  OutputDebugStringW(u"arrives");
  EXPECT_EQ(ReadWholeFile(good), "arrives");
}

}  // namespace
