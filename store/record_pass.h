// One stream record of a data file passing through the transfer buffer, a
// chunk at a time: both digests and the byte scrambler, in the order that the
// stored format fixes. The quarantine, the restore and every reader that
// checks a data file go through this one piece, so the stored bytes and the
// digest texts cannot come out differently between them.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "store/byte_scrambler.h"
#include "store/digest_list.h"
#include "store/md5_pair.h"

namespace keslet {

// The one buffer that every chunk of every record passes through: a record's
// first chunk holds its header and name and as many content bytes as fit,
// later chunks contents only. Memory therefore stays the same whatever the
// size of the file.
inline constexpr size_t kTransferBufferSize = 64 * 1024;

// The transformed bytes of a chunk go into a second buffer of that size
// beside the caller's, so that both forms of the chunk exist at once and its
// two digests are computed together (Md5Pair). The buffer is allocated once,
// by the constructor: callers keep one RecordPass for a whole operation and
// Start it for each record, rather than making one per record or chunk.
class RecordPass {
 public:
  // Throws std::bad_alloc when the buffer cannot be allocated.
  RecordPass();

  // A new stream record: both digests and the scrambler keys restart.
  void Start();

  // The writer's direction. `chunk` is the next piece of the record as the
  // source holds it; its first `clearBytes` bytes are the header and the name
  // (on the record's first chunk; 0 afterwards), which stay in clear. Feeds the
  // chunk to the original digest, scrambles its contents and feeds the result
  // to the stored digest. Returns the bytes to store, valid until the next
  // call; the chunk itself is left as it was when it fits the transfer buffer,
  // and a larger one is transformed in place and returned.
  std::span<const BYTE> Scramble(std::span<BYTE> chunk, size_t clearBytes);

  // The reader's direction: `chunk` as stored; feeds it to the stored digest,
  // unscrambles its contents and feeds the result to the original digest.
  // Returns the record's original bytes, on the same terms as Scramble.
  std::span<const BYTE> Unscramble(std::span<BYTE> chunk, size_t clearBytes);

  // Ends the record: inserts the text of the original digest into `original`
  // and that of the stored digest into `stored`. Start comes before the next
  // record. Throws std::bad_alloc when memory is short, as DigestList does.
  void Finish(DigestList& original, DigestList& stored);

 private:
  enum class Direction { kScramble, kUnscramble };
  std::span<const BYTE> Pass(std::span<BYTE> chunk, size_t clearBytes, Direction direction);

  std::unique_ptr<std::array<BYTE, kTransferBufferSize>> m_transformed;
  Md5Pair m_digests;  // of the original bytes, then of the stored ones
  ByteScrambler m_scrambler;
};

}  // namespace keslet
