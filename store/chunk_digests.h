// Both digests of one stream record, taken a chunk at a time: of the record's
// bytes as the source holds them (the original digest) and as they are stored.
//
// MD5 is the costly part of a quarantine or a restore; the reads and writes
// around it cost far less, but add up when they wait for it. So the first
// bytes of a record are digested at once, on the caller's thread, and once a
// record has passed a few chunks its digests go on on a thread of their own:
// the caller then reads and writes the next chunk while the last one is
// being digested. That thread only computes. Every read, write and
// other platform call stays on the caller's thread, in the caller's order,
// with its locks, identity and last-error codes; the thread lives as long as
// this object, which lives for one operation.
//
// The chunk's transformed form (the stored bytes when scrambling, the
// original ones when unscrambling) goes into a buffer of this object. A chunk
// handed to the thread is digested from that buffer alone: the form the
// caller holds is rebuilt from it piece by piece with the scrambler keys that
// the chunk began with, so the caller's own buffer is free for the next read
// at once.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "store/byte_scrambler.h"
#include "store/md5_pair.h"
#include "store/transfer_buffer.h"

namespace keslet {

class ChunkDigests {
 public:
  enum class Direction {
    kScramble,    // the caller's chunk is original bytes, the transformed ones stored
    kUnscramble,  // the caller's chunk is stored bytes, the transformed ones original
  };

  // Throws std::bad_alloc when the first buffer cannot be allocated.
  ChunkDigests();
  // Ends the thread, if there is one; what it had not digested yet is dropped.
  ~ChunkDigests();
  ChunkDigests(const ChunkDigests&) = delete;
  ChunkDigests& operator=(const ChunkDigests&) = delete;

  // A new record: the digests of nothing so far.
  void Start();

  // The buffer for the next chunk's transformed bytes; they stay there, for
  // the caller to write, until the next call (a record digested on the
  // caller's thread has one buffer only). Waits for the thread to be done
  // with the buffer.
  std::span<BYTE> NextBuffer();

  // Adds the record's next chunk: `chunk` as the caller holds it and
  // `transformed`, its other form in the first chunk.size() bytes of the
  // buffer that NextBuffer gave. The first `clearBytes` bytes of both are the
  // header and the name, the same in both forms; `keys` is the scrambler's
  // state before the chunk's contents.
  void Add(std::span<const BYTE> chunk, std::span<const BYTE> transformed, size_t clearBytes,
           const ByteScrambler& keys, Direction direction);

  // The original and the stored digest of the record since Start. The object
  // then needs Start before it is fed again.
  std::array<Md5Digest, 2> Finish();

 private:
  static constexpr size_t kBuffers = 2;
  using Buffer = std::array<BYTE, kTransferBufferSize>;

  // What the thread needs of a chunk besides its buffer.
  struct HandedChunk {
    size_t size = 0;
    size_t clearBytes = 0;
    ByteScrambler keys;
    Direction direction = Direction::kScramble;
  };

  void StartThread();
  void DigestOnThread();
  void DigestHanded(const HandedChunk& chunk, std::span<const BYTE> transformed);
  // Waits until the thread has digested every chunk handed to it.
  void WaitForThread();

  std::array<std::unique_ptr<Buffer>, kBuffers> m_buffers;
  Md5Pair m_pair;  // touched by the thread only while it holds chunks
  uint64_t m_bytesInRecord = 0;
  bool m_threadRefused = false;  // it could not be started: all stays here

  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_handedOver;  // to the thread: a chunk, or the end
  std::condition_variable m_digested;    // to the caller: a chunk is done
  // Under m_lock: chunk n is in buffer n % kBuffers.
  std::array<HandedChunk, kBuffers> m_handed;
  uint64_t m_handedCount = 0;
  uint64_t m_digestedCount = 0;
  bool m_ending = false;
};

}  // namespace keslet
