// Sixteen threads in one quarantine folder, each quarantining its own files,
// verifying its entry with the store's data-file reader, listing the folder
// with LoadDescriptor while the others write into it, and restoring, for a
// fixed number of rounds. Every operation of a thread on its own files must
// succeed and bring back the same bytes; a listing may meet another
// thread's unfinished entry and must then only fail to read it. Run under
// ThreadSanitizer (scripts/check.sh --tsan) and ASan like every test.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/data_file_reader.h"
#include "store/digest_list.h"
#include "store/record_pass.h"
#include "tests/faults/fault_test.h"

namespace {

using namespace keslet;
using namespace keslet::testing;

constexpr int kThreads = 16;
constexpr int kRounds = 12;

// Both digest lists of a data file, read as the restore reads it.
bool DigestsOf(const std::filesystem::path& dataFile, std::string* hash, std::string* qhash) {
  const WideString path = WindowsPathOf(dataFile);
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  DataFileReader reader(file.get());
  DigestList original;
  DigestList stored;
  RecordPass pass;
  DataFileReader::Record record;
  while ((record = reader.NextRecord()) == DataFileReader::Record::kNext) {
    pass.Start();
    DataFileReader::Chunk chunk;
    while ((chunk = reader.NextChunk()) == DataFileReader::Chunk::kNext) pass.Unscramble(reader.chunk(), reader.clearBytes());
    if (chunk != DataFileReader::Chunk::kEnd) return false;
    pass.Finish(original, stored);
  }
  if (record != DataFileReader::Record::kEnd) return false;
  *hash = original.Join();
  *qhash = stored.Join();
  return true;
}

class ThreadStressTest : public FaultTest {};

TEST_F(ThreadStressTest, SixteenThreadsQuarantineVerifyListAndRestoreInOneFolder) {
  std::atomic<int> failures{0};
  std::atomic<int> listed{0};
  std::vector<std::string> problems(kThreads);
  auto fail = [&](int t, const std::string& what) {
    ++failures;
    if (problems[size_t(t)].empty()) problems[size_t(t)] = what;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    std::filesystem::create_directory(m_dir.native("t" + std::to_string(t)));
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string relative = "t" + std::to_string(t) + "\\f" + std::to_string(round) + ".bin";
        const std::string contents = PatternBytes(size_t(1000 + 37000 * ((t + round) % 4)), unsigned(t * 100 + round));
        const WideString source = MakeSource(relative, contents);
        const std::vector<std::string> before = QuarantineContents();
        if (KesletCopyAndCrypt(source.c_str(), TEXT("Stress"), 1) != KESLET_ERROR_SUCCESS) {
          fail(t, "quarantine of " + relative);
          continue;
        }
        // This thread's entry: the descriptor whose record names its file.
        QuarantinedFile mine;
        for (const std::string& name : QuarantineContents()) {
          const std::filesystem::path path = QuarantineFolder() / name;
          if (path.extension() != ".xml") continue;
          QuarantineEntry entry;
          if (!entry.LoadDescriptor(WindowsPathOf(path).c_str())) continue;  // another thread's, unfinished
          ++listed;
          if (entry.FileCount() != 1) continue;
          entry.SelectFile(0);
          if (entry.name != FromUtf8("f" + std::to_string(round) + ".bin") ||
              entry.path != m_dir.windows("t" + std::to_string(t)) + TEXT("\\"))
            continue;
          mine.descriptor = WindowsPathOf(path);
          mine.name = *entry.name;
          mine.path = *entry.path;
          mine.files.descriptor = path;
          mine.files.dataFile = std::filesystem::path(path).replace_extension(".zrq");
          std::string hash;
          std::string qhash;
          if (!DigestsOf(mine.files.dataFile, &hash, &qhash) || FromUtf8(hash) != *entry.hash ||
              FromUtf8(qhash) != *entry.qhash)
            fail(t, "verification of " + relative);
        }
        if (mine.descriptor.empty()) {
          fail(t, "no entry for " + relative);
          continue;
        }
        if (Restore(mine) != KESLET_ERROR_SUCCESS) {
          fail(t, "restore of " + relative);
          continue;
        }
        if (ReadWholeFile(m_dir.native(relative)) != contents) fail(t, "restored bytes of " + relative);
        if (std::filesystem::exists(mine.files.descriptor) || std::filesystem::exists(mine.files.dataFile))
          fail(t, "the entry of " + relative + " stayed");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string all;
  for (const std::string& p : problems)
    if (!p.empty()) all += "\n  " + p;
  EXPECT_EQ(failures.load(), 0) << all;
  EXPECT_GE(listed.load(), kThreads * kRounds) << "every thread listed at least its own entries";
  EXPECT_TRUE(QuarantineContents().empty()) << "every entry was restored and removed";
}

}  // namespace
