// durable_write_delete DIR [COUNT [SIZE [THREADS]]]: write_fsync_delete with
// the names made durable as well, in plain POSIX calls, the way the
// quarantine must before it deletes a source: the data file fsynced and its
// folder fsynced; the descriptor written through (O_DSYNC) under a temporary
// name, renamed into place and the folder fsynced again; the source deleted.
// What the same guarantees cost without the library around them.
#include "bench/small_files.h"

using keslet::bench::Durably;
using keslet::bench::NumberedName;
using keslet::bench::PlainEntry;
using keslet::bench::WriteNewFile;

namespace {

bool SyncFolder(const std::filesystem::path& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  return keslet::bench::RunPlainLoop(argc, argv, [](const PlainEntry& entry, size_t i) {
    const std::filesystem::path descriptor = entry.folder / NumberedName("e%zu.xml", i);
    const std::filesystem::path temporary = entry.folder / NumberedName("e%zu.xml.tmp", i);
    return WriteNewFile(entry.folder / NumberedName("e%zu.zrq", i), entry.data, Durably::kFsync) &&
           SyncFolder(entry.folder) && WriteNewFile(temporary, entry.descriptor, Durably::kWriteThrough) &&
           rename(temporary.c_str(), descriptor.c_str()) == 0 && SyncFolder(entry.folder) &&
           unlink(keslet::bench::SourcePath(entry.run, i).c_str()) == 0;
  });
}
