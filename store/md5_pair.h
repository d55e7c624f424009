// Two MD5 digests computed together, over two messages that grow by pieces
// of equal size: a record's bytes as the source holds them and as they are
// stored. Its steps of the two are interleaved, so both cost little more than
// one (see Md5Lanes); each digest is exactly Md5's of the same message.
#pragma once

#include <span>

#include "store/md5_lanes.h"

namespace keslet {

class Md5Pair {
 public:
  // Forgets everything added: the digests of nothing so far.
  void Start() { m_lanes.Start(); }

  // Appends `first` to the first message and `second`, of the same size, to
  // the second.
  void Add(std::span<const BYTE> first, std::span<const BYTE> second) {
    m_lanes.Add({first, second});
  }

  // The digests of the first and the second message since Start. The object
  // then needs Start before it is fed again.
  std::array<Md5Digest, 2> Finish() { return m_lanes.Finish(); }

 private:
  Md5Lanes<2> m_lanes;
};

}  // namespace keslet
