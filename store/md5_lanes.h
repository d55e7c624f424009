// MD5 as RFC 1321 defines it, over N independent messages of equal length at
// once. MD5 is one long chain of dependent steps, so a core that follows one
// chain leaves most of its execution units idle; with the steps of N chains
// interleaved one by one, the core works on all of them in the time of about
// one. Md5 (one message) and Md5Pair (two) are this engine; every digest must
// be bit-exact, since the digests of every stream record are stored in the
// entry descriptor and checked on restore.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/owners.h"

namespace keslet {

using Md5Digest = std::array<BYTE, 16>;

template <size_t N>
class Md5Lanes {
 public:
  Md5Lanes() { Start(); }

  // Forgets everything added: the digests of nothing so far.
  void Start();

  // Appends pieces[i] to message i. The pieces of one call have one size;
  // the calls may have any sizes, in order.
  void Add(const std::array<std::span<const BYTE>, N>& pieces);

  // The digests of everything added since Start. The object then needs Start
  // before it is fed again.
  std::array<Md5Digest, N> Finish();

 private:
  static constexpr size_t kBlockSize = 64;

  void ProcessBlocks(std::array<const BYTE*, N> blocks, size_t count);

  std::array<std::array<uint32_t, 4>, N> m_states;
  uint64_t m_length;  // bytes added to each message so far
  std::array<std::array<BYTE, kBlockSize>, N> m_pending;
  size_t m_pendingSize;  // the same for every message
};

extern template class Md5Lanes<1>;
extern template class Md5Lanes<2>;

}  // namespace keslet
