// MD5 as RFC 1321 defines it: started, fed any number of pieces, finished.
// The digests of every stream record are stored in the entry descriptor and
// checked on restore, so the result must be bit-exact.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/owners.h"

namespace keslet {

using Md5Digest = std::array<BYTE, 16>;

class Md5 {
 public:
  Md5() { Start(); }

  // Forgets everything added: the digest of nothing so far.
  void Start();

  // Appends bytes to the message; pieces of any size, in order.
  void Add(std::span<const BYTE> bytes);

  // The digest of everything added since Start. The object then needs Start
  // before it is fed again.
  Md5Digest Finish();

 private:
  void ProcessBlocks(const BYTE* blocks, size_t count);

  std::array<uint32_t, 4> m_state;
  uint64_t m_length;  // bytes added so far
  std::array<BYTE, 64> m_pending;
  size_t m_pendingSize;
};

}  // namespace keslet
