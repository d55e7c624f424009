// MD5 as RFC 1321 defines it: started, fed any number of pieces, finished.
// The digests of every stream record are stored in the entry descriptor and
// checked on restore, so the result must be bit-exact.
#pragma once

#include <span>

#include "store/md5_lanes.h"

namespace keslet {

class Md5 {
 public:
  // Forgets everything added: the digest of nothing so far.
  void Start() { m_lanes.Start(); }

  // Appends bytes to the message; pieces of any size, in order.
  void Add(std::span<const BYTE> bytes) { m_lanes.Add({bytes}); }

  // The digest of everything added since Start. The object then needs Start
  // before it is fed again.
  Md5Digest Finish() { return m_lanes.Finish()[0]; }

 private:
  Md5Lanes<1> m_lanes;
};

}  // namespace keslet
