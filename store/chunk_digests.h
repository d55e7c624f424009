// Both digests of one stream record, taken a chunk at a time: of the record's
// bytes as the source holds them (the original digest) and as they are stored.
//
// MD5 is the costly part of a quarantine or a restore; the reads, the
// scrambling and the writes around it cost far less, but add up when they
// wait for it. So the first bytes of a record are digested at once, on the
// caller's thread, and once a record has passed a few chunks its digests go
// on on a thread of their own: the caller then reads, scrambles and writes
// the next chunks while the earlier ones are being digested, and the slower
// of the two sets the time. That thread only computes. Every read, write and
// other platform call stays on the caller's thread, in the caller's order,
// with its locks, identity and last-error codes; the thread lives as long as
// this object, which lives for one operation.
//
// Chunks handed to the thread wait in a ring of slots, each holding both
// forms of its chunk: the transformed form (the stored bytes when scrambling,
// the original ones when unscrambling), which the caller writes from the
// slot, and a copy of the caller's own form, so that the caller's buffer is
// free for the next read at once and the thread spends nothing but MD5 on
// it. The ring lets either side run ahead by a few chunks without waiting for
// the other; each side wakes the other only when it waits, and a caller that
// waits for room does so until half the ring is free, so that the two
// threads do not hand the processor to each other at every chunk.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "store/md5_pair.h"
#include "store/transfer_buffer.h"

namespace keslet {

class ChunkDigests {
 public:
  enum class Direction {
    kScramble,    // the caller's chunk is original bytes, the transformed ones stored
    kUnscramble,  // the caller's chunk is stored bytes, the transformed ones original
  };

  // Throws std::bad_alloc when the first slot cannot be allocated.
  ChunkDigests();
  // Ends the thread, if there is one; what it had not digested yet is dropped.
  ~ChunkDigests();
  ChunkDigests(const ChunkDigests&) = delete;
  ChunkDigests& operator=(const ChunkDigests&) = delete;

  // A new record: the digests of nothing so far.
  void Start();

  // The buffer for the next chunk's transformed bytes; they stay there, for
  // the caller to write, until the next call. Waits for the thread to free
  // a slot when the ring is full.
  std::span<BYTE> NextBuffer();

  // Adds the record's next chunk: `chunk` as the caller holds it (at most
  // kTransferBufferSize bytes) and `transformed`, its other form in the first
  // chunk.size() bytes of the buffer that NextBuffer gave.
  void Add(std::span<const BYTE> chunk, std::span<const BYTE> transformed, Direction direction);

  // The original and the stored digest of the record since Start. The object
  // then needs Start before it is fed again.
  std::array<Md5Digest, 2> Finish();

 private:
  // Enough for either side to run a few chunks ahead; a record digested on
  // the caller's thread uses the first slot's transformed buffer only.
  static constexpr size_t kSlots = 4;
  // A caller that finds the ring full waits until this many slots are free.
  static constexpr size_t kRoomToWaitFor = kSlots / 2;

  using Buffer = std::array<BYTE, kTransferBufferSize>;
  // Two allocations of one buffer each rather than one of both: each stays
  // small enough for the heap's ordinary blocks, without a mapping of its own
  // that every small file's operation would make and unmake.
  struct Slot {
    std::unique_ptr<Buffer> transformed;
    std::unique_ptr<Buffer> counterpart;  // the caller's form, copied
    size_t size = 0;
    Direction direction = Direction::kScramble;
  };

  void StartThread();
  void DigestOnThread();
  void DigestSlot(const Slot& slot);
  // Waits until the thread has digested every chunk handed to it.
  void WaitForThread();
  Slot& SlotOf(uint64_t chunkNumber) { return m_slots[chunkNumber % kSlots]; }

  std::array<Slot, kSlots> m_slots;
  Md5Pair m_pair;  // touched by the thread only while it holds chunks
  uint64_t m_bytesInRecord = 0;
  bool m_threadRefused = false;  // it could not be started: all stays here

  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_handedOver;  // to the thread: a chunk, or the end
  std::condition_variable m_digested;    // to the caller: room in the ring
  // Under m_lock. Chunk n is in slot n % kSlots; the thread holds the slots
  // of chunks m_digestedCount to m_handedCount - 1.
  uint64_t m_handedCount = 0;
  uint64_t m_digestedCount = 0;
  size_t m_callerWaitsFor = 0;  // free slots the caller waits for; 0: it does not wait
  bool m_threadWaits = false;
  bool m_ending = false;
};

}  // namespace keslet
