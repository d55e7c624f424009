// The restore's pass over the data file: every stream record, front to back
// and a chunk at a time as the store's reader delivers them, unscrambled and
// handed to the backup write, with both digests of each record entered into
// the two digest lists. A chunk never crosses a record boundary, so that the
// digests and the scrambler keys restart exactly where the records do.
#pragma once

#include "operations/backup_write_session.h"
#include "operations/stream_outcome.h"
#include "platform/owners.h"
#include "store/digest_list.h"
#include "store/record_pass.h"

namespace keslet {

// Told of every record whose backup write fails, to decide whether the
// restore goes on without it.
class FailedRecordJudge {
 public:
  // True: the restore goes on without the record. `name` is an alternate
  // stream's; `contents` is empty here (the records of the data file are not
  // held whole). Must not throw.
  virtual bool LeaveOut(DWORD streamId, WideStringView name, std::span<const BYTE> contents,
                        DWORD error) noexcept = 0;

 protected:
  ~FailedRecordJudge() = default;
};

class DataStreamRestore {
 public:
  DataStreamRestore(HANDLE dataFile, BackupWriteSession& target, FailedRecordJudge& judge)
      : m_dataFile(dataFile), m_target(target), m_judge(judge) {}
  DataStreamRestore(const DataStreamRestore&) = delete;
  DataStreamRestore& operator=(const DataStreamRestore&) = delete;

  // Writes every record up to the end of the data file. A file that ends
  // inside a record ends that record there; the checks after the restore
  // find what is missing. A record left out (FailedRecordJudge) is still
  // read to its end and digested; the backup write's context is released
  // and a new one takes the records after it. kRead: a read of the data file failed, or the
  // file is damaged (a header cut short, a negative size, a name that does
  // not fit the transfer buffer behind its header); kWrite: a backup write
  // failed. Throws std::bad_alloc when the buffers cannot be
  // had or a digest list cannot grow.
  StreamOutcome Run();

  const DigestList& originalDigests() const { return m_original; }
  const DigestList& storedDigests() const { return m_stored; }

 private:
  HANDLE m_dataFile;
  BackupWriteSession& m_target;
  FailedRecordJudge& m_judge;
  DigestList m_original;
  DigestList m_stored;
};

}  // namespace keslet
