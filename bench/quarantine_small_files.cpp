// quarantine_small_files DIR [COUNT [SIZE [THREADS]]]: COUNT sources of SIZE
// bytes (default 10,000 of 4 KiB) quarantined with deletion from THREADS
// threads (default 16) into DIR/quarantine; prints entries per second. The
// entries stay until the next --prepare (small_files.h).
#include "bench/bench_quarantine_machine.h"
#include "bench/small_files.h"
#include "keslet.h"

int main(int argc, char** argv) {
  keslet::bench::SmallFilesRun run;
  int status = 0;
  if (!keslet::bench::ReadySmallFiles(argc, argv, run, status)) return status;
  keslet::bench::BenchMachine machine(keslet::bench::QuarantinePath(run));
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
  return failures == 0 ? 0 : 1;
}
