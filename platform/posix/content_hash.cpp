#include "platform/posix/content_hash.h"

#include "platform/byte_order.h"

namespace keslet::posix {
namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;

// splitmix64's finaliser: every input bit reaches every output bit.
uint64_t Finalise(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

}  // namespace

void ContentHash::Mix(uint64_t word) {
  m_state = (m_state ^ word) * kMultiplier;
  m_state ^= m_state >> 29;
}

void ContentHash::Add(std::string_view bytes) {
  size_t used = m_size % 8;
  m_size += bytes.size();
  // Finish the word a previous piece began, a byte at a time.
  while (used != 0 && used < 8 && !bytes.empty()) {
    m_pending |= static_cast<uint64_t>(static_cast<unsigned char>(bytes.front())) << (8 * used++);
    bytes.remove_prefix(1);
  }
  if (used == 8) {
    Mix(m_pending);
    m_pending = 0;
  }
  for (; bytes.size() >= 8; bytes.remove_prefix(8)) {
    Mix(LoadLittleEndian64(reinterpret_cast<const unsigned char*>(bytes.data())));
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    m_pending |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
}

uint64_t ContentHash::Value() const {
  // The size goes in last, so that trailing zero bytes still count.
  return Finalise((m_state ^ m_pending) * kMultiplier ^ m_size);
}

}  // namespace keslet::posix
