// quarantine_file FILE [FOLDER]: quarantines FILE into FOLDER (default: a
// new folder beside FILE) as a host would, keeping the source, then removes
// the entry again. The whole-process counterpart of md5sum FILE: the
// library reads, digests twice, scrambles and writes every byte, and makes
// the data file durable.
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
  const std::filesystem::path folder =
      argc == 3 ? std::filesystem::path(argv[2]) : source.parent_path() / "keslet-bench-quarantine";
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
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".zrq" || extension == ".xml") std::filesystem::remove(entry.path(), error);
  }
  if (argc == 2) std::filesystem::remove(folder, error);
  if (result != KESLET_ERROR_SUCCESS) {
    fprintf(stderr, "KesletCopyAndCrypt: %d\n", int(result));
    return 1;
  }
  return 0;
}
