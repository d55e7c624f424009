// The digest texts of one file's data streams, kept in ascending byte order,
// and joined without separators into the entry's `hash` (original digests) or
// `qhash` (stored digests). The order makes the joined text independent of the
// order in which the streams were read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "store/digest_text.h"

namespace keslet {

class DigestList {
 public:
  DigestList() = default;
  DigestList(const DigestList&) = delete;
  DigestList& operator=(const DigestList&) = delete;

  // A copy of `text` goes after every text that is not greater than it, so
  // equal texts keep their insertion order. A full list doubles its capacity
  // (2 when it was 0). Throws std::bad_alloc when memory is short; the list is
  // then unchanged.
  void Insert(const DigestText& text);

  // All texts in list order, no separator; empty for an empty list.
  std::string Join() const;

  // Releases every text and the array: capacity and count 0.
  void Clear();

  int32_t count() const { return m_count; }
  int32_t capacity() const { return m_capacity; }
  std::span<const DigestText> texts() const { return {m_texts.get(), size_t(m_count)}; }

 private:
  std::unique_ptr<DigestText[]> m_texts;
  int32_t m_capacity = 0;
  int32_t m_count = 0;
};

}  // namespace keslet
