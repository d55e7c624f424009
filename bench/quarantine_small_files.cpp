// quarantine_small_files DIR [COUNT [SIZE [THREADS]]]: COUNT sources of SIZE
// bytes (default 10,000 of 4 KiB) quarantined with deletion from THREADS
// threads (default 16) into DIR/quarantine; prints entries per second.
#include "bench/bench_quarantine_machine.h"
#include "bench/small_files.h"
#include "keslet.h"

int main(int argc, char** argv) {
  keslet::bench::SmallFilesRun run;
  if (!keslet::bench::ParseSmallFilesArguments(argc, argv, run)) return 2;
  const std::filesystem::path folder = run.directory / "quarantine";
  if (!keslet::bench::PrepareSmallFiles(run)) return 1;
  keslet::bench::BenchMachine machine(folder);
  if (!machine.ready() || KesletInit(0) != KESLET_ERROR_SUCCESS) {
    fprintf(stderr, "cannot set the library up\n");
    return 1;
  }
  const size_t failures = keslet::bench::RunSmallFiles(run, [&](size_t i) {
    const std::string windowsPath = keslet::bench::ZDrivePath(keslet::bench::SourcePath(run, i));
    const std::u16string path(windowsPath.begin(), windowsPath.end());
    return KesletCopyAndCrypt(path.c_str(), u"Benchmark", 1) == KESLET_ERROR_SUCCESS;
  });
  KesletUninit();
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return failures == 0 ? 0 : 1;
}
