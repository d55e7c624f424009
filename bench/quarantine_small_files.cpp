// quarantine_small_files DIR [COUNT [SIZE [THREADS]]]: COUNT sources of SIZE
// bytes (default 10,000 of 4 KiB) quarantined with deletion from THREADS
// threads (default 16) into DIR/quarantine; prints entries per second. The
// entries stay until the next --prepare (small_files.h).
#include "bench/quarantine_sources.h"
#include "bench/small_files.h"

int main(int argc, char** argv) {
  keslet::bench::SmallFilesRun run;
  int status = 0;
  if (!keslet::bench::ReadySmallFiles(argc, argv, run, status)) return status;
  return keslet::bench::QuarantineSources(run, keslet::bench::QuarantinePath(run), 1);
}
