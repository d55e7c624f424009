// The quarantine's walk over the source's backup streams: the data streams
// go, record by record and a chunk at a time, through the one transfer
// buffer into the data file, scrambled, with both digests of each record
// entered into the two digest lists; every other stream is collected whole
// in the non-data block.
#pragma once

#include <span>

#include "operations/backup_read_session.h"
#include "operations/non_data_block.h"
#include "store/digest_list.h"
#include "store/record_pass.h"

namespace keslet {

using TransferBuffer = std::span<BYTE, kTransferBufferSize>;

struct StreamWalkOutcome {
  enum Failure {
    kNone,
    // A read failed, or gave less than the stream declared (a short header
    // or name, no bytes before the end of the contents, or a record that
    // cannot be held): the copy would be incomplete.
    kRead,
    // A write to the data file failed; `writeError` is the platform's error.
    kWrite,
  };
  Failure failure = kNone;
  DWORD writeError = ERROR_SUCCESS;
};

class StreamWalk {
 public:
  StreamWalk(BackupReadSession& source, HANDLE dataFile, TransferBuffer buffer)
      : m_source(source), m_dataFile(dataFile), m_buffer(buffer) {}
  StreamWalk(const StreamWalk&) = delete;
  StreamWalk& operator=(const StreamWalk&) = delete;

  // Reads every stream up to the end of the backup data. Throws
  // std::bad_alloc when the non-data block or a digest list cannot grow.
  StreamWalkOutcome Run();

  NonDataBlock& nonData() { return m_nonData; }
  DigestList& originalDigests() { return m_original; }
  DigestList& storedDigests() { return m_stored; }

 private:
  StreamWalkOutcome CopyDataStream(size_t headerBytes, ULONGLONG contentSize);
  StreamWalkOutcome CollectNonDataStream(size_t headerBytes, ULONGLONG contentSize);

  BackupReadSession& m_source;
  HANDLE m_dataFile;
  TransferBuffer m_buffer;
  RecordPass m_pass;
  NonDataBlock m_nonData;
  DigestList m_original;
  DigestList m_stored;
};

}  // namespace keslet
