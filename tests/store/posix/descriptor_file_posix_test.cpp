// The descriptor file where Linux itself is the subject: links planted at its
// name, a FIFO in its place, a full disk, every failing step, and readers
// that must never see half a descriptor while it is rewritten.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/posix/faults.h"
#include "store/quarantine_entry.h"
#include "tests/store/entry_samples.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/temp_dir.h"

namespace keslet {
namespace {

using testing::FifoUnblocker;
using testing::FirstTemporaryName;
using testing::MakeRecord;
using testing::NamesIn;
using testing::ReadWholeFile;
using testing::ReportDocInfo;
using testing::SmallTmpfs;
using testing::TempDir;
using testing::WriteWholeFile;
namespace faults = posix::faults;

// An entry of `records` records, for descriptors of different sizes.
void Fill(QuarantineEntry& entry, int records) {
  ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
  for (int i = 1; i < records; ++i) {
    entry.AppendFile(MakeRecord("file" + std::to_string(i) + ".doc", "C:\\Data\\"));
  }
}

// A file that a link points to, as an attacker leaves it.
class PlantedTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWholeFile(m_dir.native("victim"), "keep");
    ASSERT_EQ(chmod(m_dir.native("victim").c_str(), 0640), 0);
    Fill(m_entry, 1);
  }
  void ExpectVictimUntouched() {
    EXPECT_EQ(ReadWholeFile(m_dir.native("victim")), "keep");
    struct stat status {};
    ASSERT_EQ(stat(m_dir.native("victim").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }
  TempDir m_dir;
  QuarantineEntry m_entry;
};

TEST_F(PlantedTarget, ALinkAtTheDescriptorsNameIsReplaced) {
  std::filesystem::create_symlink(m_dir.native("victim"), m_dir.native("entry.xml"));
  ASSERT_TRUE(m_entry.SaveDescriptor(m_dir.windows("entry.xml").c_str()));
  EXPECT_FALSE(std::filesystem::is_symlink(m_dir.native("entry.xml")));
  QuarantineEntry loaded;
  EXPECT_TRUE(loaded.LoadDescriptor(m_dir.windows("entry.xml").c_str()));
  EXPECT_EQ(loaded.FileCount(), 1);
  ExpectVictimUntouched();
}

TEST_F(PlantedTarget, ALinkAtTheTemporaryNameIsPassedOver) {
  const std::string planted = FirstTemporaryName("entry.xml");
  std::filesystem::create_symlink(m_dir.native("victim"), m_dir.native(planted));
  ASSERT_TRUE(m_entry.SaveDescriptor(m_dir.windows("entry.xml").c_str()));
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir.native(planted)));
  EXPECT_EQ(NamesIn(m_dir.native()), (std::set<std::string>{"entry.xml", "victim", planted}));
  ExpectVictimUntouched();
}

TEST(DescriptorFilePosix, AFifoInItsPlaceIsNoDescriptorAndNoWait) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.native("entry.xml").c_str(), 0666), 0);
  FifoUnblocker unblocker(dir.native("entry.xml"));
  QuarantineEntry entry;
  EXPECT_FALSE(entry.LoadDescriptor(dir.windows("entry.xml").c_str()));
  EXPECT_FALSE(unblocker.needed()) << "LoadDescriptor waited for a writer";
}

// A restore rewrites a descriptor while other calls may read it: every read
// finds the old descriptor or the new one, whole.
TEST(DescriptorFilePosix, ReadersNeverSeeARewriteHalfDone) {
  TempDir dir;
  const WideString path = dir.windows("entry.xml");
  QuarantineEntry small, large;
  Fill(small, 1);
  Fill(large, 400);
  ASSERT_TRUE(small.SaveDescriptor(path.c_str()));
  const std::string smallBytes = ReadWholeFile(dir.native("entry.xml"));
  ASSERT_TRUE(large.SaveDescriptor(path.c_str()));
  const std::string largeBytes = ReadWholeFile(dir.native("entry.xml"));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string bytes = ReadWholeFile(dir.native("entry.xml"));
      if (bytes != smallBytes && bytes != largeBytes) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE((i % 2 == 0 ? small : large).SaveDescriptor(path.c_str()));
  }
  while (reads < 10) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

// Whichever step of a save fails, the descriptor that was there stays as it
// was and no temporary file is left.
TEST(DescriptorFilePosix, EveryFailingStepLeavesTheOldDescriptorAlone) {
  const struct {
    const char* call;
    unsigned nth;
  } steps[] = {
      {"CreateFileW", 1},
      {"WriteFile", 1},
      {"MoveFileExW", 1},
  };
  TempDir dir;
  const WideString path = dir.windows("entry.xml");
  QuarantineEntry old, replacement;
  Fill(old, 1);
  Fill(replacement, 3);
  ASSERT_TRUE(old.SaveDescriptor(path.c_str()));
  const std::string oldBytes = ReadWholeFile(dir.native("entry.xml"));
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.call) + " #" + std::to_string(step.nth));
    faults::ScopedFaults scope;
    faults::FailCall(step.call, ERROR_WRITE_FAULT, step.nth);
    EXPECT_FALSE(replacement.SaveDescriptor(path.c_str()));
    EXPECT_EQ(ReadWholeFile(dir.native("entry.xml")), oldBytes);
    EXPECT_EQ(NamesIn(dir.native()), std::set<std::string>{"entry.xml"});
  }
}

TEST(DescriptorFilePosix, AFullDiskLeavesTheOldDescriptorAlone) {
  SmallTmpfs volume("64k");
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const WideString path = volume.dir().windows("entry.xml");
  QuarantineEntry old, replacement;
  Fill(old, 1);
  Fill(replacement, 1000);  // far more than the volume holds
  ASSERT_TRUE(old.SaveDescriptor(path.c_str()));
  const std::string oldBytes = ReadWholeFile(volume.dir().native("entry.xml"));
  EXPECT_FALSE(replacement.SaveDescriptor(path.c_str()));
  EXPECT_EQ(ReadWholeFile(volume.dir().native("entry.xml")), oldBytes);
  EXPECT_EQ(NamesIn(volume.dir().native()), std::set<std::string>{"entry.xml"});
}

}  // namespace
}  // namespace keslet
