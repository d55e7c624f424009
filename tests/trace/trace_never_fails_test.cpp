// A trace never fails towards its caller: a log file that cannot be opened
// or written loses its record quietly, and a fault while formatting is
// caught and reported.
#include "tests/trace/trace_test_support.h"

#include <algorithm>

#ifndef _WIN32
#include "tests/support/linux_conditions.h"
#endif

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

using Texts = std::vector<std::string>;

// Traces to `file` with both switches on; what reached the debugger output.
std::string TraceToBoth(const WideString& file, int count = 1) {
  DebugOutputCapture debug;
  CZRDebug logger(1);
  logger.SetSilentMode(1);
  logger.SetOutputFile(file.c_str());
  for (int i = 0; i < count; ++i) logger.Trace(TEXT("still %d"), i);
  return debug.Text();
}

TEST(TraceNeverFails, WithAnOutputFileThatCannotBeOpened) {
  TempDir dir;
  std::filesystem::create_directory(dir.native("folder"));
  for (const char* relative : {"absent\\trace.log", "folder", "bad|name.log", "bad\"name.log"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(TraceToBoth(dir.windows(relative)), "still 0\n");
  }
  EXPECT_EQ(TraceToBoth(TEXT("Q:\\keslet-no-such-drive\\trace.log")), "still 0\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir.native("folder")));
  EXPECT_FALSE(std::filesystem::exists(dir.native("absent")));
}

TEST(TraceNeverFails, WithAReadOnlyLogFile) {
  if (UnderWine()) GTEST_SKIP() << "Wine, run as root, writes files that have the read-only attribute";
  TempDir dir;
  WideString log = dir.windows("trace.log");
  MakeFile(log, "\xEF\xBB\xBF");
  ReadOnlyCleanup cleanup(log);
  ASSERT_TRUE(SetFileAttributesW(log.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(TraceToBoth(log), "still 0\n");
  EXPECT_EQ(ReadWholeFile(dir.native("trace.log")), "\xEF\xBB\xBF");
}

TEST(TraceNeverFails, WithALogHeldByAnotherWriter) {
  TempDir dir;
  WideString log = dir.windows("trace.log");
  {
    UniqueHandle writer = OpenFile(log, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(TraceToBoth(log), "still 0\n");
    EXPECT_EQ(ReadWholeFile(dir.native("trace.log")), "");
  }
  // Once it is let go, records go in again.
  TraceToBoth(log);
  EXPECT_EQ(ReadWholeFile(dir.native("trace.log")).find("still 0\r\n") != std::string::npos, true);
}

TEST(TraceNeverFails, OnAReadOnlyFileSystem) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only volume is mounted on Linux only; the read-only file covers Windows";
#else
  SmallTmpfs volume("16k", MS_RDONLY);
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  EXPECT_EQ(TraceToBoth(volume.dir().windows("trace.log")), "still 0\n");
  EXPECT_FALSE(std::filesystem::exists(volume.dir().native("trace.log")));
#endif
}

TEST(TraceNeverFails, OnAFullDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "a full volume is made with a small tmpfs, on Linux only";
#else
  SmallTmpfs volume;
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  std::string debug = TraceToBoth(volume.dir().windows("trace.log"), 400);
  EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), 400);
  EXPECT_LE(std::filesystem::file_size(volume.dir().native("trace.log")), 16384u);
  // Room again: the next records go in.
  std::filesystem::remove(volume.dir().native("trace.log"));
  TraceToBoth(volume.dir().windows("trace.log"));
  EXPECT_EQ(TextsOf(ReadLog(volume.dir().native("trace.log"))), Texts{"still 0"});
#endif
}

// A record that the disk could take only a part of, and a record after room
// was made: the cut record's line is ended before the next record begins.
TEST(TraceNeverFails, AfterARecordCutByAFullDiskTheNextStartsItsOwnLine) {
#ifdef _WIN32
  GTEST_SKIP() << "a full volume is made with a small tmpfs, on Linux only";
#else
  SmallTmpfs volume;
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const WideString log = volume.dir().windows("trace.log");
  TraceToBoth(log);
  // Every page but the part of the log's last one that is still free.
  const auto filler = volume.dir().native("filler");
  {
    std::FILE* file = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string block(512, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
           std::fflush(file) == 0) {
    }
    std::fclose(file);
  }
  const std::string longText(6000, 'c');
  {
    CZRDebug logger(0);
    logger.SetFileMode(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(log.c_str());
    logger.Trace(TEXT("%hs"), longText.c_str());
    std::filesystem::remove(filler);
    logger.Trace(TEXT("after room was made"));
  }
  std::vector<LogRecord> records = ReadLog(volume.dir().native("trace.log"));
  ASSERT_EQ(records.size(), 3u) << "the cut record and the next one ran together";
  EXPECT_EQ(records[0].text, "still 0");
  EXPECT_LT(records[1].text.size(), longText.size());
  EXPECT_EQ(records[1].text, longText.substr(0, records[1].text.size()));
  EXPECT_EQ(records[2].text, "after room was made");
#endif
}

TEST(TraceNeverFails, AFaultWhileFormattingIsCaughtAndReported) {
#ifndef _WIN32
  GTEST_SKIP() << "the Linux build catches C++ exceptions only, not faults";
#else
  TempDir dir;
  DebugOutputCapture debug;
  {
    CZRDebug logger(1);
    logger.SetOutputFile(dir.windows("trace.log").c_str());
    // A number where the format wants a string: the formatter reads address 1.
    logger.Trace(TEXT("[KESLET] %s"), reinterpret_cast<const WCHAR*>(1));
    logger.Trace(TEXT("after"));
  }
  std::string bytes = ReadWholeFile(dir.native("trace.log"));
  std::string note = "A dat exceptie la afisarea logului(-1073741819): [KESLET] %s";
  size_t at = bytes.find(note);
  ASSERT_NE(at, std::string::npos) << bytes;
  // The note has no line end: the next record follows right behind it.
  EXPECT_EQ(bytes.substr(0, at).substr(at - 2), "\r\n");
  std::vector<LogRecord> records = ParseLog(bytes.substr(0, at) + bytes.substr(at + note.size()));
  // The abandoned trace was not counted.
  EXPECT_EQ(TextsOf(records), (Texts{kOpeningLine, "after", ClosingLine(2, 0, 0)}));
  EXPECT_EQ(debug.Text(), kOpeningLine + "\nExceptie la afisarea logului:[KESLET] %safter\n" +
                              ClosingLine(2, 0, 0) + "\n");
#endif
}

}  // namespace
