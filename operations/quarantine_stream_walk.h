// The quarantine's walk over the source's backup streams: the data streams
// go, record by record and a chunk at a time, through the one transfer
// buffer into the data file, scrambled, with both digests of each record
// entered into the two digest lists; every other stream is collected whole
// in the non-data block.
#pragma once

#include <span>

#include "operations/backup_read_session.h"
#include "operations/non_data_block.h"
#include "operations/stream_outcome.h"
#include "store/digest_list.h"
#include "store/record_pass.h"

namespace keslet {

using TransferBuffer = std::span<BYTE, kTransferBufferSize>;

class StreamWalk {
 public:
  StreamWalk(BackupReadSession& source, HANDLE dataFile, TransferBuffer buffer)
      : m_source(source), m_dataFile(dataFile), m_buffer(buffer) {}
  StreamWalk(const StreamWalk&) = delete;
  StreamWalk& operator=(const StreamWalk&) = delete;

  // Reads every stream up to the end of the backup data. Throws
  // std::bad_alloc when the non-data block or a digest list cannot grow.
  StreamOutcome Run();

  NonDataBlock& nonData() { return m_nonData; }
  DigestList& originalDigests() { return m_original; }
  DigestList& storedDigests() { return m_stored; }

 private:
  StreamOutcome CopyDataStream(size_t headerBytes, ULONGLONG contentSize);
  StreamOutcome CollectNonDataStream(size_t headerBytes, ULONGLONG contentSize);

  BackupReadSession& m_source;
  HANDLE m_dataFile;
  TransferBuffer m_buffer;
  RecordPass m_pass;
  NonDataBlock m_nonData;
  DigestList m_original;
  DigestList m_stored;
};

}  // namespace keslet
