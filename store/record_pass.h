// One stream record of a data file passing through the transfer buffer, a
// chunk at a time: both digests and the byte scrambler, in the order that the
// stored format fixes. The quarantine, the restore and every reader that
// checks a data file go through this one piece, so the stored bytes and the
// digest texts cannot come out differently between them.
#pragma once

#include <cstddef>
#include <span>

#include "store/byte_scrambler.h"
#include "store/digest_list.h"
#include "store/md5.h"

namespace keslet {

// The one buffer that every chunk of every record passes through: a record's
// first chunk holds its header and name and as many content bytes as fit,
// later chunks contents only. Memory therefore stays the same whatever the
// size of the file.
inline constexpr size_t kTransferBufferSize = 64 * 1024;

class RecordPass {
 public:
  // A new stream record: both digests and the scrambler keys restart.
  void Start();

  // The writer's direction. `chunk` is the next piece of the record as the
  // source holds it; its first `clearBytes` bytes are the header and the name
  // (on the record's first chunk; 0 afterwards), which stay in clear. Feeds the
  // chunk to the original digest, scrambles its contents and feeds the result
  // to the stored digest. Returns the bytes to store, which may be the chunk's
  // own memory transformed in place.
  std::span<const BYTE> Scramble(std::span<BYTE> chunk, size_t clearBytes);

  // The reader's direction: `chunk` as stored; feeds it to the stored digest,
  // unscrambles its contents and feeds the result to the original digest.
  // Returns the record's original bytes, which may be the chunk's own memory.
  std::span<const BYTE> Unscramble(std::span<BYTE> chunk, size_t clearBytes);

  // Ends the record: inserts the text of the original digest into `original`
  // and that of the stored digest into `stored`. Start comes before the next
  // record. Throws std::bad_alloc when memory is short, as DigestList does.
  void Finish(DigestList& original, DigestList& stored);

 private:
  Md5 m_original;
  Md5 m_stored;
  ByteScrambler m_scrambler;
};

}  // namespace keslet
