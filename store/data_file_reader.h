// Reading a data file's stream records a chunk at a time, in the one pattern
// that every reader of a data file follows (the restore, and the command
// line's check of an entry), so that each sees the same records and chunks:
//
//   - a record starts with a read of its 20-byte header (no bytes: the file
//     has ended) and a read of dwStreamNameSize name bytes behind it;
//   - then chunks of min(64 KiB - used, content bytes left) bytes are read
//     behind what the buffer holds, the first one behind the header and the
//     name, so that no chunk crosses a record boundary;
//   - a read that delivers no bytes while the buffer holds none ends the
//     record, also when it ends before its Size: a file cut short ends its
//     record quietly, and the digests of the caller tell.
//
// A read that fails is a failure wherever it happens, also where it delivers
// nothing, so that a read error is never taken for a file cut short. What the
// file says is bounded before it is used: a header read of 1 to 19 bytes, a
// negative Size, or a name that does not fit the buffer beside its header is
// a damaged record, told apart from a failed read.
//
// A caller loops over NextRecord and, within a record, NextChunk, and does
// its own work on each chunk (a BackupWrite, RecordPass::Unscramble) between
// the reads, for example:
//
//   DataFileReader reader(file);
//   while (reader.NextRecord() == DataFileReader::Record::kNext) {
//     pass.Start();
//     while (reader.NextChunk() == DataFileReader::Chunk::kNext)
//       Write(pass.Unscramble(reader.chunk(), reader.clearBytes()));
//     ... kEnd: pass.Finish(original, stored); kReadFailed: stop
//   }
//
// A caller that needs only the records' headers and names (a listing of a
// data file's streams) takes each record's first chunk and skips the rest
// with SkipRest, which moves past the contents without reading them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/owners.h"
#include "store/record_pass.h"
#include "store/stream_header.h"

namespace keslet {

class DataFileReader {
 public:
  enum class Record {
    kNext,        // a record's header (and name) is read: its chunks follow
    kEnd,         // the file has ended at a record boundary
    kReadFailed,  // a read failed; GetLastError() tells why
    kDamaged,     // the file holds no valid record here; damage() tells how
  };
  enum class Chunk {
    kNext,        // chunk() holds the record's next bytes
    kEnd,         // the record is complete, or the file ended inside it
    kReadFailed,  // a read failed; GetLastError() tells why
  };
  enum class Damage {
    kNone,
    kShortHeader,   // the file ends 1 to 19 bytes into a header
    kNegativeSize,  // the header's Size is below 0
    kNameTooLong,   // header and name do not fit the transfer buffer
  };

  // Reads `file` (opened for reading, at a record boundary) through a
  // transfer buffer of its own. Throws std::bad_alloc when the buffer cannot
  // be allocated.
  explicit DataFileReader(HANDLE file);

  // Reads the next record's header and name. A record whose chunks were not
  // all taken is read to its end first. After kReadFailed or kDamaged, every
  // later call gives the same.
  Record NextRecord();

  // Reads the current record's next chunk. kEnd once the record is done,
  // and from then on until NextRecord.
  Chunk NextChunk();

  // Ends the current record without reading the rest of its contents: the
  // file moves past them, or to its end when it ends inside them (cutShort
  // then tells). kEnd, or kReadFailed when the file's position or size
  // cannot be had; nothing of the skipped bytes is looked at.
  Chunk SkipRest();

  // The last chunk, valid until the next call; the caller may change it.
  std::span<BYTE> chunk() const { return std::span<BYTE>(*m_buffer).first(m_chunkSize); }
  // How many of the chunk's first bytes are the header and the name: all
  // that the first chunk of a record holds of them, 0 in later chunks.
  size_t clearBytes() const { return m_clearBytes; }

  // The current record's header.
  const StreamHeader& header() const { return m_header; }
  // Whether the file ended inside the current record's name or contents
  // (after its chunks' kEnd).
  bool cutShort() const { return m_nameLeft > 0 || m_contentLeft > 0; }
  Damage damage() const { return m_damage; }

 private:
  enum class State { kBetweenRecords, kInRecord, kFailed, kDamaged };

  HANDLE m_file;
  std::unique_ptr<std::array<BYTE, kTransferBufferSize>> m_buffer;
  State m_state = State::kBetweenRecords;
  Damage m_damage = Damage::kNone;
  StreamHeader m_header;
  size_t m_used = 0;           // bytes in the buffer before the next read: header and name
  size_t m_nameLeft = 0;       // name bytes that the file did not hold
  uint64_t m_contentLeft = 0;  // content bytes of the record not yet read
  size_t m_chunkSize = 0;
  size_t m_clearBytes = 0;
};

}  // namespace keslet
