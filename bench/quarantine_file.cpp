// quarantine_file FILE [FOLDER]: quarantines FILE as a host would, keeping
// the source. The whole-process counterpart of md5sum FILE: the library
// reads, digests twice, scrambles and writes every byte, and makes the data
// file durable.
//
// With FOLDER the entry is left there, so that removing it (which on a disk
// mounted with discard costs as much as writing it) stays out of the time:
// remove it in compare.sh's --setup. Without FOLDER the entry goes into a new
// folder beside FILE, which is removed again, for a run on its own (peak
// memory, say).
#include <filesystem>
#include <string>

#include "bench/bench_quarantine_machine.h"
#include "keslet.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s FILE [FOLDER]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path source = std::filesystem::absolute(argv[1]);
  const bool ownFolder = argc == 2;
  const std::filesystem::path folder =
      ownFolder ? source.parent_path() / "keslet-bench-quarantine" : std::filesystem::path(argv[2]);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  keslet::bench::BenchMachine machine(folder);
  if (!machine.ready() || KesletInit(0) != KESLET_ERROR_SUCCESS) {
    fprintf(stderr, "cannot set the library up\n");
    return 1;
  }
  const std::string windowsPath = keslet::bench::ZDrivePath(source);
  const std::u16string path(windowsPath.begin(), windowsPath.end());
  const ResultCode result = KesletCopyAndCrypt(path.c_str(), u"Benchmark", 0);
  KesletUninit();
  if (ownFolder) std::filesystem::remove_all(folder, error);
  if (result != KESLET_ERROR_SUCCESS) {
    fprintf(stderr, "KesletCopyAndCrypt: %d\n", int(result));
    return 1;
  }
  return 0;
}
