// Many restores at once, while other threads quarantine into the same
// folder: every file comes back as it was, and every restore removes its own
// entry and no other.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/module_state.h"
#include "tests/support/restore_test.h"

namespace keslet::testing {
namespace {

// Quarantines 3200 files one at a time, then has 16 threads restore 200 entries each while four
// threads quarantine 200 further files into the same folder. Names and contents are computed from
// thread and file number, so the checks after the join work out the expected bytes again instead
// of keeping them. The setup must stay on one thread, because it reads EntryCounter before each
// call to learn which files that call will make.
constexpr int kRestoringThreads = 16;
constexpr int kEntriesPerThread = 200;
constexpr int kQuarantiningThreads = 4;
constexpr int kQuarantinesPerThread = 50;

std::string Name(const char* kind, int thread, int file) {
  return std::string(kind) + std::to_string(thread) + "_" + std::to_string(file) + ".bin";
}

// Mixed sizes: empty, small, around a chunk, several chunks.
std::string Contents(int thread, int file) {
  // Since 7 leaves 1 when divided by the six sizes, each thread starts one size further on. Thread
  // 2, file 5 gives 19 % 6 = 1, a single byte with seed 2005. With a 20-byte stream header, 65516
  // bytes come to exactly 65536 and 65517 to one more.
  const size_t sizes[] = {0, 1, 4096, 65516, 65517, 150000};
  return PatternBytes(sizes[size_t(thread * 7 + file) % std::size(sizes)], unsigned(thread * 1000 + file));
}

TEST_F(RestoreTest, SixteenThreadsRestoreTwoHundredEntriesEachWhileOthersQuarantine) {
  std::filesystem::create_directory(m_dir.native("restored"));
  std::filesystem::create_directory(m_dir.native("more"));
  std::vector<std::vector<QuarantinedFile>> entries(kRestoringThreads);
  for (int t = 0; t < kRestoringThreads; ++t) {
    for (int f = 0; f < kEntriesPerThread; ++f) {
      const std::string name = Name("r", t, f);
      const WideString source = MakeSource("restored\\" + name, Contents(t, f));
      // One quarantine at a time here: the counter names its entry.
      QuarantinedFile file;
      // Read before the call, which moves the counter on; afterwards it would name the next entry.
      file.files.descriptor = QuarantineFolder() / (ToUtf8(SessionPrefix) + "_" + std::to_string(EntryCounter) + ".xml");
      ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Many"), 1), KESLET_ERROR_SUCCESS);
      file.files.dataFile = std::filesystem::path(file.files.descriptor).replace_extension(".zrq");
      file.descriptor = WindowsPathOf(file.files.descriptor);
      file.name = FromUtf8(name);
      file.path = m_dir.windows("restored") + TEXT("\\");
      entries[size_t(t)].push_back(file);
    }
  }
  for (int t = 0; t < kQuarantiningThreads; ++t) {
    for (int f = 0; f < kQuarantinesPerThread; ++f) MakeSource("more\\" + Name("q", t, f), Contents(t, f));
  }
  m_output.Clear();

  // One slot per thread, the quarantining threads' after the first 16, so the counts need no lock;
  // they are read after the joins.
  std::vector<int> failures(kRestoringThreads + kQuarantiningThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kRestoringThreads; ++t) {
    // t is copied because the loop changes it while the thread runs; entries and failures outlive
    // the threads and are taken by reference.
    threads.emplace_back([&, t] {
      for (const QuarantinedFile& file : entries[size_t(t)]) {
        if (Restore(file) != KESLET_ERROR_SUCCESS) ++failures[size_t(t)];
      }
    });
  }
  for (int t = 0; t < kQuarantiningThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int f = 0; f < kQuarantinesPerThread; ++f) {
        const WideString source = m_dir.windows("more\\" + Name("q", t, f));
        if (KesletCopyAndCrypt(source.c_str(), TEXT("More"), 1) != KESLET_ERROR_SUCCESS)
          ++failures[size_t(kRestoringThreads + t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  for (int t = 0; t < kRestoringThreads; ++t) {
    for (int f = 0; f < kEntriesPerThread; ++f) {
      const std::string name = Name("r", t, f);
      EXPECT_TRUE(ReadWholeFile(m_dir.native("restored/" + name)) == Contents(t, f)) << name;
      const QuarantinedFile& file = entries[size_t(t)][size_t(f)];
      EXPECT_FALSE(std::filesystem::exists(file.files.descriptor)) << name;
      EXPECT_FALSE(std::filesystem::exists(file.files.dataFile)) << name;
    }
  }
  // What the other threads quarantined meanwhile is all there, complete.
  size_t descriptors = 0;
  for (const auto& file : std::filesystem::directory_iterator(QuarantineFolder())) {
    if (file.path().extension() != ".xml") continue;
    ++descriptors;
    QuarantineEntry entry;
    LoadEntry(file.path(), entry);
    const ReadBackDataFile data = ReadDataFile(std::filesystem::path(file.path()).replace_extension(".zrq"));
    EXPECT_TRUE(data.complete) << file.path();
    EXPECT_EQ(ToUtf8(*entry.hash), data.hash) << file.path();
  }
  EXPECT_EQ(descriptors, size_t(kQuarantiningThreads * kQuarantinesPerThread));
  // Two files per descriptor, 400 in all: a data file left without its descriptor, which the loop
  // above skips, would show up here.
  EXPECT_EQ(QuarantineContents().size(), 2 * descriptors);
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.native("more")));
}

}  // namespace
}  // namespace keslet::testing
