// Many quarantines at once into one folder: every entry complete and its own,
// every digest right, no data-file name taken twice.
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/module_state.h"
#include "tests/support/operation_test.h"
#ifndef _WIN32
#include <sys/xattr.h>
#endif

namespace keslet::testing {
namespace {

// Sixteen threads with 200 files each make 3200 quarantines; the final counter, the number of
// descriptors and the number of distinct sources are all checked against that product.
constexpr int kThreads = 16;
constexpr int kFilesPerThread = 200;

std::string SourceName(int thread, int file) {
  // The checks parse this name back into its numbers, so its form must stay: in "t3_17.bin" the
  // digits after the first letter give 3 and those after the underscore give 17.
  return "t" + std::to_string(thread) + "_" + std::to_string(file) + ".bin";
}

// Mixed sizes: empty, small, around a chunk, several chunks.
size_t SourceSize(int thread, int file) {
  const size_t sizes[] = {0, 1, 4096, 65516, 65517, 150000};
  // The sizes rotate through the whole run rather than restarting with each thread: thread 1, file
  // 0 is index 200, and 200 % 6 = 2 picks 4096.
  return sizes[size_t(thread * kFilesPerThread + file) % std::size(sizes)];
}

TEST_F(OperationTest, SixteenThreadsQuarantineTwoHundredFilesEach) {
  std::filesystem::create_directory(m_dir.native("sources"));
  for (int t = 0; t < kThreads; ++t) {
    for (int f = 0; f < kFilesPerThread; ++f) {
      const std::filesystem::path path = m_dir.native("sources/" + SourceName(t, f));
      // The seed tells the files apart as long as a thread has fewer than 1000 of them: thread 2,
      // file 5 uses 2005.
      WriteWholeFile(path, PatternBytes(SourceSize(t, f), unsigned(t * 1000 + f)));
#ifndef _WIN32
      if (f % 3 == 0) setxattr(path.c_str(), "user.origin", "thread", 6, 0);
#endif
    }
  }
  m_output.Clear();

  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFilesPerThread; ++f) {
        const WideString source = m_dir.windows("sources\\" + SourceName(t, f));
        if (KesletCopyAndCrypt(source.c_str(), TEXT("Many"), 1) != KESLET_ERROR_SUCCESS) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // A name found taken would spend a further number, so an exact total also shows that no two
  // quarantines met on one name.
  EXPECT_EQ(EntryCounter, ULONGLONG(kThreads * kFilesPerThread));

  std::set<std::string> sources;
  size_t descriptors = 0;
  for (const auto& file : std::filesystem::directory_iterator(QuarantineFolder())) {
    if (file.path().extension() != ".xml") continue;
    ++descriptors;
    QuarantineEntry entry;
    LoadEntry(file.path(), entry);
    const std::filesystem::path dataFile = std::filesystem::path(file.path()).replace_extension(".zrq");
    ASSERT_EQ(ToUtf8(WideString(entry.qname.data())), dataFile.filename().string());
    const ReadBackDataFile data = ReadDataFile(dataFile);
    ASSERT_TRUE(data.complete);
    EXPECT_EQ(ToUtf8(*entry.hash), data.hash) << file.path();
    EXPECT_EQ(ToUtf8(*entry.qhash), data.qhash) << file.path();
    ASSERT_FALSE(data.records.empty());
    EXPECT_EQ(LONGLONG(data.records[0].contents.size()), entry.size);
    const std::string name = ToUtf8(*entry.name);
    // The contents are rebuilt from the entry's own name and size, which catches data stored under
    // another file's descriptor.
    const std::string expected = PatternBytes(
        size_t(entry.size), unsigned(std::stoi(name.substr(1)) * 1000 + std::stoi(name.substr(name.find('_') + 1))));
    EXPECT_TRUE(std::string(data.records[0].contents.begin(), data.records[0].contents.end()) == expected)
        << name;
    // The insertion reports false when an earlier descriptor already named this source.
    EXPECT_TRUE(sources.insert(name).second) << name << " quarantined twice";
  }
  EXPECT_EQ(descriptors, size_t(kThreads * kFilesPerThread));
  EXPECT_EQ(sources.size(), size_t(kThreads * kFilesPerThread));
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.native("sources")));
}

}  // namespace
}  // namespace keslet::testing
