// write_fsync_delete DIR [COUNT [SIZE [THREADS]]]: the yardstick of
// quarantine_small_files, with plain POSIX calls: for each source, write a
// data file of its size and a descriptor-sized file, fsync both, delete the
// source. The least a quarantine of small files has to do to keep its
// bytes; both names are left to chance after a power loss, which
// durable_write_delete makes durable too. The files stay until the next
// --prepare (small_files.h).
#include "bench/small_files.h"

using keslet::bench::Durably;
using keslet::bench::NumberedName;
using keslet::bench::PlainEntry;
using keslet::bench::WriteNewFile;

int main(int argc, char** argv) {
  return keslet::bench::RunPlainLoop(argc, argv, [](const PlainEntry& entry, size_t i) {
    return WriteNewFile(entry.folder / NumberedName("e%zu.zrq", i), entry.data, Durably::kFsync) &&
           WriteNewFile(entry.folder / NumberedName("e%zu.xml", i), entry.descriptor, Durably::kFsync) &&
           unlink(keslet::bench::SourcePath(entry.run, i).c_str()) == 0;
  });
}
