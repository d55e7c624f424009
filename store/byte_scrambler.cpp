#include "store/byte_scrambler.h"

#include <cstring>

namespace keslet {

using namespace scrambler_format;

namespace {

// Sixteen bytes side by side. GCC and Clang turn each operator on them into
// one vector instruction where the target has one (SSE2 on every x86-64, so
// in both libraries) and into whole-word code where it has none, at every
// optimisation level: the speed does not hang on the loop vectoriser, which
// GCC runs only at -O3 and which left this loop byte by byte at -O2.
typedef BYTE ByteLanes __attribute__((vector_size(16)));
constexpr size_t kLaneCount = sizeof(ByteLanes);

// Four lane groups a round: their chains of key additions are independent,
// so the core works on them at once.
constexpr size_t kGroups = 4;
constexpr size_t kRoundBytes = kGroups * kLaneCount;

// memcpy, not a cast: the bytes of a chunk have no particular alignment, and
// the compiler makes one unaligned load or store of it.
ByteLanes Load(const BYTE* from) {
  ByteLanes lanes;
  memcpy(&lanes, from, sizeof lanes);
  return lanes;
}

void Store(BYTE* to, ByteLanes lanes) { memcpy(to, &lanes, sizeof lanes); }

// The keys of `kLaneCount` bytes in a row, the first `key`.
ByteLanes KeysFrom(BYTE key, BYTE increment) {
  ByteLanes keys;
  for (size_t lane = 0; lane < kLaneCount; ++lane) keys[lane] = BYTE(key + lane * increment);
  return keys;
}

// A key `count` bytes on: the increments add up modulo 256.
BYTE KeyAfter(BYTE key, BYTE increment, size_t count) { return BYTE(key + count * increment); }

// Both directions as one expression that means the same on single bytes and
// on lanes, so that the rounds and the bytes after them cannot disagree.
struct ForwardStep {
  template <class T>
  static T Of(T plain, T key1, T key2) {
    return T((plain ^ key1) + key2);
  }
};
struct InverseStep {
  template <class T>
  static T Of(T stored, T key1, T key2) {
    return T(T(stored - key2) ^ key1);
  }
};

}  // namespace

void ByteScrambler::Reset() {
  m_key1 = kInitialKey1;
  m_key2 = kInitialKey2;
}

// Whole rounds of lanes first, each lane holding the keys of its byte, which
// advance by a round's worth of increments; the bytes after the last whole
// round one at a time. Both give the bytes the one-byte definition gives.
template <class Step>
void ByteScrambler::Run(std::span<const BYTE> in, std::span<BYTE> out) {
  const BYTE* source = in.data();
  BYTE* target = out.data();
  const size_t rounds = in.size() / kRoundBytes;
  if (rounds > 0) {
    ByteLanes keys1[kGroups];
    ByteLanes keys2[kGroups];
#pragma GCC unroll 4
    for (size_t group = 0; group < kGroups; ++group) {
      keys1[group] = KeysFrom(KeyAfter(m_key1, kKey1Increment, group * kLaneCount), kKey1Increment);
      keys2[group] = KeysFrom(KeyAfter(m_key2, kKey2Increment, group * kLaneCount), kKey2Increment);
    }
    const BYTE roundStep1 = KeyAfter(0, kKey1Increment, kRoundBytes);
    const BYTE roundStep2 = KeyAfter(0, kKey2Increment, kRoundBytes);
    for (size_t round = 0; round < rounds; ++round) {
#pragma GCC unroll 4
      for (size_t group = 0; group < kGroups; ++group) {
        const size_t offset = round * kRoundBytes + group * kLaneCount;
        Store(target + offset, Step::Of(Load(source + offset), keys1[group], keys2[group]));
        keys1[group] += roundStep1;
        keys2[group] += roundStep2;
      }
    }
  }
  BYTE key1 = KeyAfter(m_key1, kKey1Increment, rounds * kRoundBytes);
  BYTE key2 = KeyAfter(m_key2, kKey2Increment, rounds * kRoundBytes);
  for (size_t i = rounds * kRoundBytes; i < in.size(); ++i) {
    target[i] = Step::Of(source[i], key1, key2);
    key1 = BYTE(key1 + kKey1Increment);
    key2 = BYTE(key2 + kKey2Increment);
  }
  m_key1 = key1;
  m_key2 = key2;
}

void ByteScrambler::Forward(std::span<const BYTE> in, std::span<BYTE> out) { Run<ForwardStep>(in, out); }

void ByteScrambler::Inverse(std::span<const BYTE> in, std::span<BYTE> out) { Run<InverseStep>(in, out); }

}  // namespace keslet
