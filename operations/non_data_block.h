// The non-data block of a quarantine: every backup stream that does not go
// into the data file (the security record, extended attributes and the
// like), header, name and contents in clear, in backup order, kept in memory
// until the descriptor holds it as Base64 text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/owners.h"

namespace keslet {

class NonDataBlock {
 public:
  NonDataBlock() = default;
  NonDataBlock(const NonDataBlock&) = delete;
  NonDataBlock& operator=(const NonDataBlock&) = delete;

  // When `bytes` do not fit, the capacity becomes 1 if it was 0 and then
  // doubles until they do; the contents move to the new memory. Throws
  // std::bad_alloc when memory is short or the capacity would pass the
  // largest 32-bit signed value; the block is then unchanged.
  void Append(std::span<const BYTE> bytes);

  // Null until the first append.
  const BYTE* data() const { return m_data.get(); }
  int32_t length() const { return m_length; }
  int32_t capacity() const { return m_capacity; }

  // Releases the memory: length and capacity 0, data null.
  void Release();

 private:
  std::unique_ptr<BYTE[]> m_data;
  int32_t m_capacity = 0;
  int32_t m_length = 0;
};

}  // namespace keslet
