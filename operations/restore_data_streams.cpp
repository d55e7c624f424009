#include "operations/restore_data_streams.h"

#include "store/data_file_reader.h"

namespace keslet {
namespace {

constexpr StreamOutcome kReadFailed{StreamOutcome::kRead};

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
    DataFileReader::Chunk chunk;
    while ((chunk = reader.NextChunk()) == DataFileReader::Chunk::kNext) {
      if (!m_target.Write(pass.Unscramble(reader.chunk(), reader.clearBytes())))
        return StreamOutcome{StreamOutcome::kWrite, GetLastError()};
    }
    if (chunk == DataFileReader::Chunk::kReadFailed) return kReadFailed;
    pass.Finish(m_original, m_stored);
  }
}

}  // namespace keslet
