#include "store/chunk_digests.h"

#include <algorithm>
#include <cassert>
#include <system_error>

namespace keslet {
namespace {

// The first bytes of a record are digested where they are: starting a thread
// costs about as much as digesting one chunk, and small files must stay
// fast. A larger record goes on on the thread.
constexpr size_t kInlineBytes = 4 * kTransferBufferSize;

}  // namespace

ChunkDigests::ChunkDigests() { m_slots[0].transformed = std::make_unique_for_overwrite<Buffer>(); }

ChunkDigests::~ChunkDigests() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard guard(m_lock);
    m_ending = true;
  }
  m_handedOver.notify_one();
  m_thread.join();
}

void ChunkDigests::Start() {
  WaitForThread();
  m_pair.Start();
  m_bytesInRecord = 0;
}

std::span<BYTE> ChunkDigests::NextBuffer() {
  if (!m_thread.joinable() && !m_threadRefused && m_bytesInRecord >= kInlineBytes) StartThread();
  if (!m_thread.joinable()) return *m_slots[0].transformed;
  std::unique_lock lock(m_lock);
  if (m_handedCount - m_digestedCount == kSlots) {
    m_callerWaitsFor = kRoomToWaitFor;
    m_digested.wait(lock, [&] { return kSlots - (m_handedCount - m_digestedCount) >= kRoomToWaitFor; });
    m_callerWaitsFor = 0;
  }
  return *SlotOf(m_handedCount).transformed;
}

void ChunkDigests::Add(std::span<const BYTE> chunk, std::span<const BYTE> transformed, Direction direction) {
  assert(chunk.size() == transformed.size() && chunk.size() <= kTransferBufferSize);
  m_bytesInRecord += chunk.size();
  if (!m_thread.joinable()) {
    if (direction == Direction::kScramble) {
      m_pair.Add(chunk, transformed);
    } else {
      m_pair.Add(transformed, chunk);
    }
    return;
  }
  // The slot is the caller's until it is handed over: the thread holds only
  // those of the chunks before it.
  Slot& slot = SlotOf(m_handedCount);
  assert(transformed.data() == slot.transformed->data());
  std::copy(chunk.begin(), chunk.end(), slot.counterpart->begin());
  slot.size = chunk.size();
  slot.direction = direction;
  bool wake = false;
  {
    std::lock_guard guard(m_lock);
    ++m_handedCount;
    wake = m_threadWaits;
  }
  if (wake) m_handedOver.notify_one();
}

std::array<Md5Digest, 2> ChunkDigests::Finish() {
  WaitForThread();
  return m_pair.Finish();
}

// Only between chunks of the caller's: nothing is handed over yet, so the
// thread begins with the digests where the caller left them.
void ChunkDigests::StartThread() {
  try {
    for (Slot& slot : m_slots) {
      if (!slot.transformed) slot.transformed = std::make_unique_for_overwrite<Buffer>();
      if (!slot.counterpart) slot.counterpart = std::make_unique_for_overwrite<Buffer>();
    }
    m_handedCount = 0;
    m_digestedCount = 0;
    m_thread = std::thread([this] { DigestOnThread(); });
  } catch (const std::system_error&) {
    m_threadRefused = true;
  } catch (const std::bad_alloc&) {
    m_threadRefused = true;
  }
}

void ChunkDigests::DigestOnThread() {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (!m_ending && m_digestedCount == m_handedCount) {
      m_threadWaits = true;
      m_handedOver.wait(lock, [&] { return m_ending || m_digestedCount != m_handedCount; });
      m_threadWaits = false;
    }
    if (m_ending) return;
    const uint64_t number = m_digestedCount;
    lock.unlock();
    DigestSlot(SlotOf(number));
    lock.lock();
    m_digestedCount = number + 1;
    const size_t free = kSlots - size_t(m_handedCount - m_digestedCount);
    if (m_callerWaitsFor != 0 && free >= m_callerWaitsFor) {
      lock.unlock();
      m_digested.notify_one();
      lock.lock();
    }
  }
}

void ChunkDigests::DigestSlot(const Slot& slot) {
  const std::span<const BYTE> transformed = std::span<const BYTE>(*slot.transformed).first(slot.size);
  const std::span<const BYTE> counterpart = std::span<const BYTE>(*slot.counterpart).first(slot.size);
  if (slot.direction == Direction::kScramble) {
    m_pair.Add(counterpart, transformed);
  } else {
    m_pair.Add(transformed, counterpart);
  }
}

void ChunkDigests::WaitForThread() {
  if (!m_thread.joinable()) return;
  std::unique_lock lock(m_lock);
  if (m_digestedCount == m_handedCount) return;
  m_callerWaitsFor = kSlots;
  m_digested.wait(lock, [&] { return m_digestedCount == m_handedCount; });
  m_callerWaitsFor = 0;
}

}  // namespace keslet
