#include "operations/restore_data_streams.h"

#include "store/data_file_reader.h"

namespace keslet {
namespace {

constexpr StreamOutcome kReadFailed{StreamOutcome::kRead};

// An alternate stream's name from the first chunk of its record, where it
// stands in clear behind the header.
WideString StreamNameOf(std::span<const BYTE> chunk, size_t clearBytes) {
  WideString name;
  for (size_t at = kStreamHeaderSize; at + 1 < clearBytes && at + 1 < chunk.size(); at += 2) {
    name += static_cast<WCHAR>(chunk[at] | (chunk[at + 1] << 8));
  }
  return name;
}

}  // namespace

// The stream ids are not looked at: every record of the data file is
// written, as the quarantine stored it.
StreamOutcome DataStreamRestore::Run() {
  DataFileReader reader(m_dataFile);
  RecordPass pass;
  for (;;) {
    switch (reader.NextRecord()) {
      case DataFileReader::Record::kNext: break;
      case DataFileReader::Record::kEnd: return StreamOutcome{};
      case DataFileReader::Record::kReadFailed:
      case DataFileReader::Record::kDamaged: return kReadFailed;
    }
    pass.Start();
    const DWORD streamId = reader.header().dwStreamId;
    WideString name;
    bool leftOut = false;
    DataFileReader::Chunk chunk;
    while ((chunk = reader.NextChunk()) == DataFileReader::Chunk::kNext) {
      if (streamId == BACKUP_ALTERNATE_DATA && reader.clearBytes() > 0)
        name = StreamNameOf(reader.chunk(), reader.clearBytes());
      // Digested whether it is written or not: the checks cover every record.
      const std::span<const BYTE> bytes = pass.Unscramble(reader.chunk(), reader.clearBytes());
      if (leftOut || m_target.Write(bytes)) continue;
      const DWORD error = GetLastError();
      if (!m_judge.LeaveOut(streamId, name, {}, error)) return StreamOutcome{StreamOutcome::kWrite, error};
      m_target.Release();
      leftOut = true;
    }
    if (chunk == DataFileReader::Chunk::kReadFailed) return kReadFailed;
    pass.Finish(m_original, m_stored);
  }
}

}  // namespace keslet
