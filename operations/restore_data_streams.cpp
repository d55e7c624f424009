#include "operations/restore_data_streams.h"

#include <algorithm>

#include "store/stream_header.h"

namespace keslet {
namespace {

constexpr DataStreamsOutcome kDone{};
constexpr DataStreamsOutcome kReadFailed{DataStreamsOutcome::kRead};

// The largest name that fits behind its header in the transfer buffer.
constexpr DWORD kLongestStreamName = kTransferBufferSize - kStreamHeaderSize;

}  // namespace

DataStreamsOutcome DataStreamRestore::Run() {
  for (;;) {
    DWORD delivered = 0;
    if (!ReadFile(m_dataFile, m_buffer.data(), kStreamHeaderSize, &delivered, nullptr))
      return kReadFailed;
    if (delivered == 0) return kDone;
    // Part of a header: what follows it cannot be told apart.
    if (delivered != kStreamHeaderSize) return kReadFailed;
    const StreamHeader header = StreamHeader::Parse(m_buffer.first<kStreamHeaderSize>());
    // Bounded before anything is read or allocated by it.
    if (header.Size < 0 || header.dwStreamNameSize > kLongestStreamName) return kReadFailed;

    size_t headerBytes = kStreamHeaderSize;
    if (header.dwStreamNameSize != 0) {
      if (!ReadFile(m_dataFile, m_buffer.data() + headerBytes, header.dwStreamNameSize, &delivered,
                    nullptr))
        return kReadFailed;
      headerBytes += delivered;
    }
    const DataStreamsOutcome outcome = RestoreRecord(headerBytes, ULONGLONG(header.Size));
    if (outcome.failure != DataStreamsOutcome::kNone) return outcome;
  }
}

// The first chunk carries the header and the name, which stay in clear, and
// as many content bytes as fit; later chunks carry contents only. A record
// without contents is written as its header and name alone. A read that
// gives nothing ends the record: the data file was cut short there.
DataStreamsOutcome DataStreamRestore::RestoreRecord(size_t headerBytes, ULONGLONG contentSize) {
  m_pass.Start();
  size_t used = headerBytes;
  ULONGLONG consumed = headerBytes;
  const ULONGLONG total = contentSize + headerBytes;
  do {
    const DWORD wanted = static_cast<DWORD>(std::min<ULONGLONG>(kTransferBufferSize - used, total - consumed));
    DWORD delivered = 0;
    const bool read = ReadFile(m_dataFile, m_buffer.data() + used, wanted, &delivered, nullptr) != FALSE;
    if (delivered == 0 && used == 0) break;
    if (!read || delivered > wanted) return kReadFailed;
    consumed += delivered;
    const size_t count = used + delivered;
    if (!m_target.Write(m_pass.Unscramble(m_buffer.first(count), used)))
      return DataStreamsOutcome{DataStreamsOutcome::kWrite, GetLastError()};
    used = 0;
  } while (consumed < total);
  m_pass.Finish(m_original, m_stored);
  return kDone;
}

}  // namespace keslet
