#include "operations/quarantine_stream_walk.h"

#include <algorithm>

#include "store/stream_header.h"

namespace keslet {
namespace {

constexpr StreamOutcome kDone{};
constexpr StreamOutcome kReadFailed{StreamOutcome::kRead};

}  // namespace

StreamOutcome StreamWalk::Run() {
  for (;;) {
    DWORD delivered = 0;
    if (!m_source.Read(m_buffer.data(), kStreamHeaderSize, &delivered)) return kReadFailed;
    if (delivered == 0) return kDone;
    // A header that arrives in part cannot be read; the stream after it
    // would be copied under a size that was never declared.
    if (delivered != kStreamHeaderSize) return kReadFailed;
    const StreamHeader header = StreamHeader::Parse(m_buffer.first<kStreamHeaderSize>());
    // The name must fit into the transfer buffer after the header, and the
    // contents must have a size that a stream can have.
    if (header.dwStreamNameSize > kTransferBufferSize - kStreamHeaderSize || header.Size < 0)
      return kReadFailed;

    size_t headerBytes = kStreamHeaderSize;
    if (header.dwStreamNameSize != 0) {
      if (!m_source.Read(m_buffer.data() + headerBytes, header.dwStreamNameSize, &delivered) ||
          delivered != header.dwStreamNameSize)
        return kReadFailed;
      headerBytes += delivered;
    }

    const ULONGLONG contentSize = static_cast<ULONGLONG>(header.Size);
    const StreamOutcome outcome =
        IsDataStream(m_buffer.first<kStreamHeaderSize>())
            ? CopyDataStream(headerBytes, contentSize)
            : CollectNonDataStream(headerBytes, contentSize);
    if (outcome.failure != StreamOutcome::kNone) return outcome;
  }
}

// The one chunk loop of the quarantine. The first chunk carries the header
// and the name in clear and as many content bytes as fit; later chunks carry
// contents only. A record with no contents still makes one pass, so that its
// header and name are digested and written.
StreamOutcome StreamWalk::CopyDataStream(size_t headerBytes, ULONGLONG contentSize) {
  m_pass.Start();
  size_t fill = headerBytes;
  ULONGLONG position = headerBytes;
  const ULONGLONG end = headerBytes + contentSize;
  do {
    const DWORD chunk = static_cast<DWORD>(std::min<ULONGLONG>(kTransferBufferSize - fill, end - position));
    DWORD got = 0;
    if (!m_source.Read(m_buffer.data() + fill, chunk, &got) || got > chunk) return kReadFailed;
    // No bytes before the declared end: the source shrank or the reader
    // stalls; going on would spin or store a short copy.
    if (got == 0 && chunk != 0) return kReadFailed;
    position += got;
    const size_t count = fill + got;
    const std::span<const BYTE> stored = m_pass.Scramble(m_buffer.first(count), fill);
    DWORD written = 0;
    if (!WriteFile(m_dataFile, stored.data(), static_cast<DWORD>(stored.size()), &written, nullptr))
      return StreamOutcome{StreamOutcome::kWrite, GetLastError()};
    if (written != stored.size()) return StreamOutcome{StreamOutcome::kWrite, ERROR_WRITE_FAULT};
    fill = 0;
  } while (position < end);
  m_pass.Finish(m_original, m_stored);
  return kDone;
}

StreamOutcome StreamWalk::CollectNonDataStream(size_t headerBytes, ULONGLONG contentSize) {
  m_nonData.Append(m_buffer.first(headerBytes));
  ULONGLONG position = headerBytes;
  const ULONGLONG end = headerBytes + contentSize;
  while (position < end) {
    const DWORD chunk = static_cast<DWORD>(std::min<ULONGLONG>(end - position, kTransferBufferSize));
    DWORD got = 0;
    if (!m_source.Read(m_buffer.data(), chunk, &got) || got == 0 || got > chunk) return kReadFailed;
    position += got;
    m_nonData.Append(m_buffer.first(got));
  }
  return kDone;
}

}  // namespace keslet
