#include "operations/non_data_block.h"

#include <algorithm>
#include <limits>
#include <new>

namespace keslet {

void NonDataBlock::Append(std::span<const BYTE> bytes) {
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  const int64_t needed = int64_t(m_length) + int64_t(bytes.size());
  if (needed > kLargest) throw std::bad_alloc();
  if (needed > m_capacity) {
    int64_t capacity = m_capacity == 0 ? 1 : m_capacity;
    while (capacity < needed) capacity *= 2;
    // The doubling may pass the limit although the bytes would fit below it:
    // the capacity is a 32-bit signed number.
    if (capacity > kLargest) throw std::bad_alloc();
    auto grown = std::make_unique_for_overwrite<BYTE[]>(size_t(capacity));
    std::copy_n(m_data.get(), m_length, grown.get());
    m_data = std::move(grown);
    m_capacity = int32_t(capacity);
  }
  std::copy(bytes.begin(), bytes.end(), m_data.get() + m_length);
  m_length = int32_t(needed);
}

void NonDataBlock::Release() {
  m_data.reset();
  m_capacity = 0;
  m_length = 0;
}

}  // namespace keslet
