// restore_file --prepare FILE FOLDER: quarantines FILE into FOLDER as a host
// would, keeping FILE, so that FOLDER holds one entry.
// restore_file FILE FOLDER DIRECTORY: restores FILE from that entry into
// DIRECTORY as a host would, keeping the entry: the whole-process
// counterpart of md5sum FILE. The library reads the data file, digests every
// byte twice, unscrambles and writes it, checks both digest lists and makes
// the restored file durable. DIRECTORY must not hold the file yet (remove it
// in compare.sh's --setup).
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_quarantine_machine.h"
#include "keslet.h"

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::filesystem::path OnlyDescriptor(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".xml") return entry.path();
  }
  return {};
}

int Prepare(const std::filesystem::path& source, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  keslet::bench::BenchMachine machine(folder);
  if (!machine.ready() || KesletInit(0) != KESLET_ERROR_SUCCESS) return 1;
  const ResultCode result =
      KesletCopyAndCrypt(Wide(keslet::bench::ZDrivePath(source)).c_str(), u"Benchmark", 0);
  KesletUninit();
  if (result != KESLET_ERROR_SUCCESS) fprintf(stderr, "KesletCopyAndCrypt: %d\n", int(result));
  return result == KESLET_ERROR_SUCCESS ? 0 : 1;
}

int Restore(const std::filesystem::path& source, const std::filesystem::path& folder,
            const std::filesystem::path& directory) {
  const std::filesystem::path descriptor = OnlyDescriptor(folder);
  keslet::bench::BenchMachine machine(folder);
  if (descriptor.empty() || !machine.ready() || KesletInit(0) != KESLET_ERROR_SUCCESS) return 1;
  // The entry records the source's name and directory as the quarantine saw them.
  const std::u16string name = Wide(source.filename().string());
  const std::u16string path = Wide(keslet::bench::ZDrivePath(source.parent_path()) + "\\");
  const ResultCode result =
      KesletDecryptAndRestore(Wide(keslet::bench::ZDrivePath(descriptor)).c_str(), name.c_str(), path.c_str(),
                              Wide(keslet::bench::ZDrivePath(directory)).c_str(), 1, 0);
  KesletUninit();
  if (result != KESLET_ERROR_SUCCESS) fprintf(stderr, "KesletDecryptAndRestore: %d\n", int(result));
  return result == KESLET_ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--prepare") {
    return Prepare(std::filesystem::absolute(argv[2]), std::filesystem::absolute(argv[3]));
  }
  if (argc == 4) {
    return Restore(std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[2]),
                   std::filesystem::absolute(argv[3]));
  }
  fprintf(stderr, "usage: %s --prepare FILE FOLDER\n       %s FILE FOLDER DIRECTORY\n", argv[0], argv[0]);
  return 2;
}
