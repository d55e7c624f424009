// One stream record of a data file passing through the transfer buffer, a
// chunk at a time: both digests and the byte scrambler, in the order that the
// stored format fixes. The quarantine, the restore and every reader that
// checks a data file go through this one piece, so the stored bytes and the
// digest texts cannot come out differently between them.
#pragma once

#include <cstddef>
#include <span>

#include "store/byte_scrambler.h"
#include "store/chunk_digests.h"
#include "store/digest_list.h"
#include "store/transfer_buffer.h"

namespace keslet {

// The transformed bytes of a chunk go into a buffer of the pass, so that
// both forms of the chunk exist at once and its two digests are computed
// together (Md5Pair); in a large record, on a thread of their own while the
// caller goes on with the next chunk (ChunkDigests). The buffers are
// allocated by the pass itself: callers keep one RecordPass for a whole
// operation and Start it for each record, rather than making one per record
// or chunk.
class RecordPass {
 public:
  // Throws std::bad_alloc when the first buffer cannot be allocated.
  RecordPass() = default;

  // A new stream record: both digests and the scrambler keys restart.
  void Start();

  // The writer's direction. `chunk` is the next piece of the record as the
  // source holds it; its first `clearBytes` bytes are the header and the name
  // (on the record's first chunk; 0 afterwards), which stay in clear. Feeds the
  // chunk to the original digest, scrambles its contents and feeds the result
  // to the stored digest. Returns the bytes to store, valid until the next
  // call; the chunk itself is left as it was when it fits the
  // transfer buffer, and a larger one is transformed in place and returned.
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
  using Direction = ChunkDigests::Direction;
  std::span<const BYTE> Pass(std::span<BYTE> chunk, size_t clearBytes, Direction direction);

  ChunkDigests m_digests;  // of the original bytes and of the stored ones
  ByteScrambler m_scrambler;
};

}  // namespace keslet
