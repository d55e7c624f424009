/*
 * Turns each chunk into its other form and feeds both forms to the digests. Every piece is written
 * to a buffer taken from the digest object, with the leading clear bytes copied and the rest
 * scrambled or unscrambled. Start, the chunks in stream order, then Finish make up one record.
 */
#include "store/record_pass.h"

#include <algorithm>

#include "store/digest_text.h"

namespace keslet {

void RecordPass::Start() {
  m_digests.Start();
  m_scrambler.Reset();
}

std::span<const BYTE> RecordPass::Scramble(std::span<BYTE> chunk, size_t clearBytes) {
  return Pass(chunk, clearBytes, Direction::kScramble);
}

std::span<const BYTE> RecordPass::Unscramble(std::span<BYTE> chunk, size_t clearBytes) {
  return Pass(chunk, clearBytes, Direction::kUnscramble);
}

// A chunk larger than the buffer goes through it a buffer at a time, each
// piece copied back over its source.
std::span<const BYTE> RecordPass::Pass(std::span<BYTE> chunk, size_t clearBytes,
                                       Direction direction) {
  std::span<BYTE> transformed;
  // An empty chunk skips the loop and returns an empty span.
  for (size_t offset = 0; offset < chunk.size(); offset += transformed.size()) {
    std::span<BYTE> piece = chunk.subspan(offset, std::min(kTransferBufferSize, chunk.size() - offset));
    transformed = m_digests.NextBuffer().first(piece.size());
    // The clear part may span pieces: with clearBytes 70000, the first piece copies 65536 bytes
    // and the second 4464 before scrambling begins.
    size_t clear = std::min(clearBytes, piece.size());
    clearBytes -= clear;
    std::copy_n(piece.begin(), clear, transformed.begin());
    if (direction == Direction::kScramble) {
      m_scrambler.Forward(piece.subspan(clear), transformed.subspan(clear));
    } else {
      m_scrambler.Inverse(piece.subspan(clear), transformed.subspan(clear));
    }
    m_digests.Add(piece, transformed, direction);
    // Copying back lets an oversized chunk be returned as one contiguous span.
    if (chunk.size() > kTransferBufferSize) std::copy(transformed.begin(), transformed.end(), piece.begin());
  }
  if (chunk.size() > kTransferBufferSize) return chunk;
  return transformed;
}

void RecordPass::Finish(DigestList& original, DigestList& stored) {
  std::array<Md5Digest, 2> digests = m_digests.Finish();
  original.Insert(MakeDigestText(digests[0]));
  stored.Insert(MakeDigestText(digests[1]));
}

}  // namespace keslet
