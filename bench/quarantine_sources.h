// The run of the small-files and threads programs: the library set up on a
// machine whose registry names `folder`, then every source of `run`
// quarantined from the run's threads with `flags`. Returns the exit status.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_quarantine_machine.h"
#include "bench/small_files.h"
#include "keslet.h"

namespace keslet::bench {

inline int QuarantineSources(const SmallFilesRun& run, const std::filesystem::path& folder, int flags) {
  BenchMachine machine(folder);
  if (!machine.ready() || KesletInit(0) != KESLET_ERROR_SUCCESS) {
    fprintf(stderr, "cannot set the library up\n");
    return 1;
  }
  const size_t failures = RunSmallFiles(run, [&](size_t i) {
    const std::string windowsPath = ZDrivePath(SourcePath(run, i));
    const std::u16string path(windowsPath.begin(), windowsPath.end());
    return KesletCopyAndCrypt(path.c_str(), u"Benchmark", flags) == KESLET_ERROR_SUCCESS;
  });
  KesletUninit();
  return failures == 0 ? 0 : 1;
}

}  // namespace keslet::bench
