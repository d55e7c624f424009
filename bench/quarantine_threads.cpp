// The quarantine's scaling over threads, as a host with many files to move
// runs it:
//
//   quarantine_threads --prepare DIR [FILES [MIB]]
//       makes FILES sources of MIB MiB (16 of 64 by default) in DIR/sources;
//   quarantine_threads DIR FOLDER THREADS [FILES]
//       quarantines the first FILES of them (all 16 by default) into FOLDER,
//       from THREADS threads at once, keeping the sources, and prints the
//       rate. The entries stay in FOLDER: remove it in compare.sh's --setup.
//
// Give FOLDER on a tmpfs to measure the library rather than the disk, and
// compare a number of threads with one on the same files: with FOLDER
// removed in --setup, compare.sh's figure for "quarantine_threads DIR FOLDER
// 1 8 --vs quarantine_threads DIR FOLDER 8 8" is how many times faster 8
// threads are than one on 8 files.
#include <cstring>

#include "bench/quarantine_sources.h"
#include "bench/small_files.h"

namespace {

constexpr size_t kDefaultFiles = 16;
constexpr size_t kDefaultMebibytes = 64;

int Usage(const char* program) {
  fprintf(stderr, "usage: %s --prepare DIR [FILES [MIB]]\n       %s DIR FOLDER THREADS [FILES]\n", program,
          program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  keslet::bench::SmallFilesRun run;
  run.count = kDefaultFiles;
  run.size = kDefaultMebibytes << 20;
  if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "--prepare") == 0) {
    run.directory = std::filesystem::absolute(argv[2]);
    if (argc > 3) run.count = std::strtoul(argv[3], nullptr, 10);
    if (argc > 4) run.size = std::strtoul(argv[4], nullptr, 10) << 20;
    return run.count > 0 && keslet::bench::PrepareSmallFiles(run) ? 0 : 1;
  }
  if (argc != 4 && argc != 5) return Usage(argv[0]);
  run.directory = std::filesystem::absolute(argv[1]);
  const std::filesystem::path folder = std::filesystem::absolute(argv[2]);
  run.threads = unsigned(std::strtoul(argv[3], nullptr, 10));
  if (argc > 4) run.count = std::strtoul(argv[4], nullptr, 10);
  std::error_code error;
  run.size = std::filesystem::file_size(keslet::bench::SourcePath(run, 0), error);
  if (run.threads == 0 || run.count == 0 || error ||
      !std::filesystem::exists(keslet::bench::SourcePath(run, run.count - 1))) {
    fprintf(stderr, "%s: no %zu sources in %s/sources (--prepare makes them)\n", argv[0], run.count,
            run.directory.c_str());
    return 1;
  }
  std::filesystem::create_directories(folder, error);
  return keslet::bench::QuarantineSources(run, folder, 0);
}
