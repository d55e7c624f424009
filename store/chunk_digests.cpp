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

// The thread rebuilds the caller's form of a chunk this much at a time, in a
// buffer that stays in the core's nearest cache.
constexpr size_t kPieceSize = 4096;

}  // namespace

ChunkDigests::ChunkDigests() { m_buffers[0] = std::make_unique_for_overwrite<Buffer>(); }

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
  if (!m_thread.joinable()) return *m_buffers[0];
  std::unique_lock lock(m_lock);
  m_digested.wait(lock, [&] { return m_handedCount - m_digestedCount < kBuffers; });
  return *m_buffers[m_handedCount % kBuffers];
}

void ChunkDigests::Add(std::span<const BYTE> chunk, std::span<const BYTE> transformed,
                       size_t clearBytes, const ByteScrambler& keys, Direction direction) {
  assert(chunk.size() == transformed.size());
  m_bytesInRecord += chunk.size();
  if (!m_thread.joinable()) {
    if (direction == Direction::kScramble) {
      m_pair.Add(chunk, transformed);
    } else {
      m_pair.Add(transformed, chunk);
    }
    return;
  }
  {
    std::lock_guard guard(m_lock);
    assert(transformed.data() == m_buffers[m_handedCount % kBuffers]->data());
    m_handed[m_handedCount % kBuffers] = HandedChunk{transformed.size(), clearBytes, keys, direction};
    ++m_handedCount;
  }
  m_handedOver.notify_one();
}

std::array<Md5Digest, 2> ChunkDigests::Finish() {
  WaitForThread();
  return m_pair.Finish();
}

// Only between chunks of the caller's: nothing is handed over yet, so the
// thread begins with the digests where the caller left them.
void ChunkDigests::StartThread() {
  try {
    m_buffers[1] = std::make_unique_for_overwrite<Buffer>();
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
    m_handedOver.wait(lock, [&] { return m_ending || m_digestedCount != m_handedCount; });
    if (m_ending) return;
    const uint64_t number = m_digestedCount;
    const HandedChunk chunk = m_handed[number % kBuffers];
    lock.unlock();
    DigestHanded(chunk, std::span<const BYTE>(*m_buffers[number % kBuffers]).first(chunk.size));
    lock.lock();
    m_digestedCount = number + 1;
    lock.unlock();
    m_digested.notify_one();
    lock.lock();
  }
}

void ChunkDigests::DigestHanded(const HandedChunk& chunk, std::span<const BYTE> transformed) {
  std::array<BYTE, kPieceSize> rebuilt;
  ByteScrambler keys = chunk.keys;
  std::span<const BYTE> piece;
  for (size_t offset = 0; offset < transformed.size(); offset += piece.size()) {
    piece = transformed.subspan(offset, std::min(kPieceSize, transformed.size() - offset));
    const std::span<BYTE> counterpart = std::span<BYTE>(rebuilt).first(piece.size());
    const size_t clear = offset < chunk.clearBytes ? std::min(chunk.clearBytes - offset, piece.size()) : 0;
    std::copy_n(piece.begin(), clear, counterpart.begin());
    if (chunk.direction == Direction::kScramble) {
      keys.Inverse(piece.subspan(clear), counterpart.subspan(clear));
      m_pair.Add(counterpart, piece);
    } else {
      keys.Forward(piece.subspan(clear), counterpart.subspan(clear));
      m_pair.Add(piece, counterpart);
    }
  }
}

void ChunkDigests::WaitForThread() {
  if (!m_thread.joinable()) return;
  std::unique_lock lock(m_lock);
  m_digested.wait(lock, [&] { return m_digestedCount == m_handedCount; });
}

}  // namespace keslet
