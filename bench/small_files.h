// The small-files benchmarks' common part: COUNT sources of SIZE bytes made
// in DIR/sources before the clock starts, then handed out to THREADS
// threads, one source at a time, and the rate printed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace keslet::bench {

struct SmallFilesRun {
  std::filesystem::path directory;
  size_t count = 10000;
  size_t size = 4096;
  unsigned threads = 16;
};

// DIR [COUNT [SIZE [THREADS]]]; false after printing the usage.
inline bool ParseSmallFilesArguments(int argc, char** argv, SmallFilesRun& run) {
  if (argc < 2 || argc > 5) {
    fprintf(stderr, "usage: %s DIR [COUNT [SIZE [THREADS]]]\n", argv[0]);
    return false;
  }
  run.directory = std::filesystem::absolute(argv[1]);
  if (argc > 2) run.count = std::strtoul(argv[2], nullptr, 10);
  if (argc > 3) run.size = std::strtoul(argv[3], nullptr, 10);
  if (argc > 4) run.threads = unsigned(std::strtoul(argv[4], nullptr, 10));
  return run.threads > 0;
}

// Formatted rather than concatenated: GCC 12 at -O3 misreads the string
// concatenation as overlapping copies.
inline std::string NumberedName(const char* pattern, size_t i) {
  char name[64];
  snprintf(name, sizeof name, pattern, i);
  return name;
}

inline std::filesystem::path SourcePath(const SmallFilesRun& run, size_t i) {
  return run.directory / "sources" / NumberedName("s%zu.bin", i);
}

// An empty DIR/quarantine, and the sources; false after saying why.
inline bool PrepareSmallFiles(const SmallFilesRun& run) {
  std::error_code error;
  std::filesystem::remove_all(run.directory / "quarantine", error);
  std::filesystem::create_directories(run.directory / "quarantine", error);
  std::filesystem::create_directories(run.directory / "sources", error);
  const std::string bytes(run.size, 'k');
  for (size_t i = 0; i < run.count; ++i) {
    int fd = open(SourcePath(run, i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (fd >= 0) close(fd);
    if (!written) {
      fprintf(stderr, "cannot make the sources in %s\n", run.directory.c_str());
      return false;
    }
  }
  return true;
}

// Runs `one(i)` for every source from the threads; prints entries per
// second of that part alone and returns the number of failures.
inline size_t RunSmallFiles(const SmallFilesRun& run, const std::function<bool(size_t)>& one) {
  std::atomic<size_t> next{0}, failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < run.threads; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < run.count;) {
        if (!one(i)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%zu entries in %.3f s: %.0f entries/s, %zu failed\n", run.count, seconds,
         double(run.count) / seconds, failures.load());
  return failures.load();
}

}  // namespace keslet::bench
