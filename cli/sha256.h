// SHA-256 (FIPS 180-4), for the digest of an entry's original data that the
// journal's events carry: what other tools of a fleet look files up by. The
// entry's own digests are MD5, which no such tool takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace keslet::cli {

class Sha256 {
 public:
  Sha256();
  void Update(std::span<const unsigned char> bytes);
  // The digest in lower-case hexadecimal; the object is spent.
  std::string HexDigest();

 private:
  void Block(const unsigned char* block);

  std::array<uint32_t, 8> m_state;
  std::array<unsigned char, 64> m_pending{};
  size_t m_pendingSize = 0;
  uint64_t m_length = 0;
};

}  // namespace keslet::cli
