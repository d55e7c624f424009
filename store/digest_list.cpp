/*
 * Keeps digest texts sorted by insertion from the back of a doubling array. Join relies on that
 * order and simply concatenates.
 */
#include "store/digest_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace keslet {
namespace {

// Byte by byte as unsigned values, as memcmp compares.
bool Greater(const DigestText& a, const DigestText& b) {
  return memcmp(a.chars.data(), b.chars.data(), kDigestTextLength) > 0;
}

}  // namespace

void DigestList::Insert(const DigestText& text) {
  if (m_count == m_capacity) {
    // Doubling must stay within int32_t: 1073741824 is above 2147483647 / 2, so a list of that
    // capacity is refused.
    if (m_capacity > std::numeric_limits<int32_t>::max() / 2) throw std::bad_alloc();
    int32_t capacity = m_capacity == 0 ? 2 : m_capacity * 2;
    // Allocated before any member changes, so a failed allocation leaves the old array in place.
    auto grown = std::make_unique<DigestText[]>(size_t(capacity));
    std::copy_n(m_texts.get(), m_count, grown.get());
    m_texts = std::move(grown);
    m_capacity = capacity;
  }
  int32_t place = m_count;
  while (place > 0 && Greater(m_texts[place - 1], text)) {
    m_texts[place] = m_texts[place - 1];
    --place;
  }
  m_texts[place] = text;
  ++m_count;
}

std::string DigestList::Join() const {
  std::string joined;
  joined.reserve(size_t(m_count) * kDigestTextLength);
  for (const DigestText& text : texts()) joined += text.view();
  return joined;
}

void DigestList::Clear() {
  m_texts.reset();
  m_capacity = 0;
  m_count = 0;
}

}  // namespace keslet
