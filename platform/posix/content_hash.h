// A 64-bit hash of bytes that arrive in pieces, the same however they are cut:
// for telling whether a file the stand-in read before still holds the same
// bytes without keeping them. Not a defence against a chosen collision, and
// not needed as one: whoever may write such a file chooses what it says anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keslet::posix {

class ContentHash {
 public:
  void Add(std::string_view bytes);
  // The hash of everything added, and how much that was.
  uint64_t Value() const;
  uint64_t size() const { return m_size; }

 private:
  void Mix(uint64_t word);

  uint64_t m_state = 0x243F6A8885A308D3u;
  uint64_t m_size = 0;
  uint64_t m_pending = 0;  // the bytes of an unfinished word, little-endian
};

}  // namespace keslet::posix
