// The small-files benchmarks' common part: COUNT sources of SIZE bytes in
// DIR/sources, handed out to THREADS threads one source at a time, each
// written into DIR/quarantine, and the rate printed. Every program takes
//
//   PROGRAM --prepare DIR [COUNT [SIZE]]      make the sources, empty DIR/quarantine
//   PROGRAM DIR [COUNT [SIZE [THREADS]]]      the timed run (prepares first if needed)
//
// so that compare.sh's --setup can make the sources, which a run deletes,
// and clear away what the run before wrote, outside the time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  bool prepareOnly = false;
};

// [--prepare] DIR [COUNT [SIZE [THREADS]]]; false after printing the usage.
inline bool ParseSmallFilesArguments(int argc, char** argv, SmallFilesRun& run) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--prepare") == 0) {
    run.prepareOnly = true;
    first = 2;
  }
  const int given = argc - first;
  if (given < 1 || given > (run.prepareOnly ? 3 : 4)) {
    fprintf(stderr, "usage: %s --prepare DIR [COUNT [SIZE]]\n       %s DIR [COUNT [SIZE [THREADS]]]\n",
            argv[0], argv[0]);
    return false;
  }
  run.directory = std::filesystem::absolute(argv[first]);
  if (given > 1) run.count = std::strtoul(argv[first + 1], nullptr, 10);
  if (given > 2) run.size = std::strtoul(argv[first + 2], nullptr, 10);
  if (given > 3) run.threads = unsigned(std::strtoul(argv[first + 3], nullptr, 10));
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

inline std::filesystem::path QuarantinePath(const SmallFilesRun& run) { return run.directory / "quarantine"; }

// An empty DIR/quarantine, and the sources; false after saying why.
inline bool PrepareSmallFiles(const SmallFilesRun& run) {
  std::error_code error;
  std::filesystem::remove_all(QuarantinePath(run), error);
  std::filesystem::create_directories(QuarantinePath(run), error);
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

// Whether a --prepare left the sources of this run and an empty
// DIR/quarantine; else the run prepares them itself.
inline bool SmallFilesPrepared(const SmallFilesRun& run) {
  std::error_code error;
  return std::filesystem::is_empty(QuarantinePath(run), error) && !error &&
         std::filesystem::file_size(SourcePath(run, 0), error) == run.size && !error &&
         std::filesystem::file_size(SourcePath(run, run.count - 1), error) == run.size && !error;
}

// A new file holding `bytes`, on stable storage when this returns: written
// through (O_DSYNC), or fsynced after the write. The one write of the plain
// loops that the quarantine is measured against.
enum class Durably { kFsync, kWriteThrough };
inline bool WriteNewFile(const std::filesystem::path& path, const std::string& bytes, Durably how) {
  const int flags = how == Durably::kWriteThrough ? O_DSYNC : 0;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | flags, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  if (how == Durably::kFsync) ok = ok && fsync(fd) == 0;
  return close(fd) == 0 && ok;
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
  printf("%zu entries in %.3f s: %.1f entries/s, %.1f MB/s, %zu failed\n", run.count, seconds,
         double(run.count) / seconds, double(run.count) * double(run.size) / seconds / 1e6, failures.load());
  return failures.load();
}

// What every small-files program does before its run: false when it should
// end, with its exit status in `status` (a --prepare ends here).
inline bool ReadySmallFiles(int argc, char** argv, SmallFilesRun& run, int& status) {
  if (!ParseSmallFilesArguments(argc, argv, run)) {
    status = 2;
    return false;
  }
  if (run.prepareOnly || !SmallFilesPrepared(run)) {
    if (!PrepareSmallFiles(run)) {
      status = 1;
      return false;
    }
  }
  status = 0;
  return !run.prepareOnly;
}

// The bytes a plain loop writes for each source: a data file of the
// source's size plus one record header, and about a descriptor of a
// data-only file.
struct PlainEntry {
  const SmallFilesRun& run;
  std::filesystem::path folder;
  std::string data;
  std::string descriptor;
};

// A plain loop's whole program: `one(entry, i)` for every source of the
// run; the exit status.
inline int RunPlainLoop(int argc, char** argv, const std::function<bool(const PlainEntry&, size_t)>& one) {
  SmallFilesRun run;
  int status = 0;
  if (!ReadySmallFiles(argc, argv, run, status)) return status;
  const PlainEntry entry{run, QuarantinePath(run), std::string(run.size + 20, 'd'), std::string(700, 'x')};
  return RunSmallFiles(run, [&](size_t i) { return one(entry, i); }) == 0 ? 0 : 1;
}

}  // namespace keslet::bench
