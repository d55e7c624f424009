#include "fuzz/fuzz_machine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace keslet::fuzzing {
namespace {

std::string* gRootToRemove = nullptr;

void RemoveRoot() {
  if (gRootToRemove == nullptr) return;
  std::error_code error;
  std::filesystem::remove_all(*gRootToRemove, error);
}

// The machine is made before the program's other statics: a target that
// links the library gets its logger, whose construction prepares the
// default log folder in the prefix, and that must be the machine's prefix,
// not the user's.
struct EarlyMachine {
  EarlyMachine() { FuzzMachine::Get(); }
};
__attribute__((init_priority(101))) EarlyMachine gEarlyMachine;

}  // namespace

FuzzMachine& FuzzMachine::Get() {
  static FuzzMachine* machine = new FuzzMachine;  // lives until exit, which removes its files
  return *machine;
}

// Memory, where there is a tmpfs: on a disk, truncating a file that was just
// written waits for its blocks, and the targets rewrite their files at every
// input.
static std::filesystem::path ScratchBase() {
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

FuzzMachine::FuzzMachine() {
  std::string pattern = (ScratchBase() / "keslet-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  m_root = pattern;
  std::filesystem::create_directory(Below("prefix"));
  setenv("KESLET_PREFIX", Below("prefix").c_str(), 1);
  gRootToRemove = &m_root;
  atexit(RemoveRoot);
}

std::string FuzzMachine::Below(std::string_view relative) const {
  return m_root + "/" + std::string(relative);
}

void FuzzMachine::WriteRegistry(std::string_view text) const {
  WriteFile(Below("prefix/registry.reg"), text.data(), text.size());
}

WideString WindowsPathOf(std::string_view posixPath) {
  WideString path = u"Z:";
  for (char c : posixPath) path += c == '/' ? u'\\' : static_cast<WCHAR>(static_cast<unsigned char>(c));
  return path;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0, "the fuzz machine can create its files");
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    Require(written > 0, "the fuzz machine can write its files");
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  close(fd);
}

void Require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "property does not hold: %s\n", what);
  abort();
}

}  // namespace keslet::fuzzing
