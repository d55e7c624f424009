#include "store/md5_lanes.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/byte_order.h"

namespace keslet {
namespace {

constexpr uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// The four functions of RFC 1321, section 3.4, in forms that keep the newest
// word (b) late in each: (d ^ (b & (c ^ d))) is F without the NOT, and G's
// two terms share no bit, so their OR is their sum.
struct F {
  static uint32_t Of(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
};
struct G {
  static uint32_t Of(uint32_t b, uint32_t c, uint32_t d) { return (b & d) + (c & ~d); }
};
struct H {
  static uint32_t Of(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
};
struct I {
  static uint32_t Of(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }
};

template <size_t N>
using Words = std::array<uint32_t, N>;

// One step of every lane: a = b + ((a + f(b, c, d) + X[k] + t) <<< s), with
// what does not wait for b added first. The lanes do not depend on each
// other, so the compiler lays their instructions side by side and the core
// runs them at once. The lane loops are unrolled at every optimisation level
// (GCC unrolls them by itself only at -O3), so that each lane's words are
// indexed by constants and stay in registers.
template <class Function, size_t N>
inline void Step(Words<N>& a, const Words<N>& b, const Words<N>& c, const Words<N>& d,
                 const std::array<const BYTE*, N>& block, int k, int s, uint32_t t) {
#pragma GCC unroll 4
  for (size_t lane = 0; lane < N; ++lane) {
    uint32_t sum = a[lane] + LoadLittleEndian32(block[lane] + 4 * k) + t;
    a[lane] = b[lane] + RotateLeft(sum + Function::Of(b[lane], c[lane], d[lane]), s);
  }
}

}  // namespace

template <size_t N>
void Md5Lanes<N>::Start() {
  m_states.fill({0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u});
  m_length = 0;
  m_pendingSize = 0;
}

template <size_t N>
void Md5Lanes<N>::Add(const std::array<std::span<const BYTE>, N>& pieces) {
  size_t size = pieces[0].size();
  for ([[maybe_unused]] const std::span<const BYTE>& piece : pieces) assert(piece.size() == size);
  if (size == 0) return;  // an empty span may have a null data()
  m_length += size;
  std::array<const BYTE*, N> data;
  for (size_t lane = 0; lane < N; ++lane) data[lane] = pieces[lane].data();

  if (m_pendingSize > 0) {
    size_t take = std::min(size, kBlockSize - m_pendingSize);
    for (size_t lane = 0; lane < N; ++lane) {
      memcpy(m_pending[lane].data() + m_pendingSize, data[lane], take);
      data[lane] += take;
    }
    m_pendingSize += take;
    size -= take;
    if (m_pendingSize < kBlockSize) return;
    std::array<const BYTE*, N> pending;
    for (size_t lane = 0; lane < N; ++lane) pending[lane] = m_pending[lane].data();
    ProcessBlocks(pending, 1);
    m_pendingSize = 0;
  }
  // Whole blocks straight from the caller's buffers, without copying.
  size_t blocks = size / kBlockSize;
  if (blocks > 0) {
    ProcessBlocks(data, blocks);
    for (const BYTE*& lane : data) lane += blocks * kBlockSize;
    size -= blocks * kBlockSize;
  }
  if (size > 0) {
    for (size_t lane = 0; lane < N; ++lane) memcpy(m_pending[lane].data(), data[lane], size);
    m_pendingSize = size;
  }
}

template <size_t N>
std::array<Md5Digest, N> Md5Lanes<N>::Finish() {
  // Padding: one 0x80 byte, zeros up to 56 modulo 64, the bit length (little-endian).
  uint64_t bitLength = m_length * 8;
  std::array<BYTE, kBlockSize + 8> padding{};
  padding[0] = 0x80;
  size_t padSize = (m_pendingSize < 56 ? 56 : 120) - m_pendingSize;
  for (int i = 0; i < 8; ++i) padding[padSize + i] = BYTE(bitLength >> (8 * i));
  std::array<std::span<const BYTE>, N> pieces;
  pieces.fill(std::span<const BYTE>(padding.data(), padSize + 8));
  Add(pieces);

  std::array<Md5Digest, N> digests;
  for (size_t lane = 0; lane < N; ++lane) {
    for (size_t i = 0; i < 4; ++i) StoreLittleEndian32(m_states[lane][i], &digests[lane][4 * i]);
  }
  return digests;
}

template <size_t N>
void Md5Lanes<N>::ProcessBlocks(std::array<const BYTE*, N> block, size_t count) {
  Words<N> a0, b0, c0, d0;
#pragma GCC unroll 4
  for (size_t lane = 0; lane < N; ++lane) {
    a0[lane] = m_states[lane][0];
    b0[lane] = m_states[lane][1];
    c0[lane] = m_states[lane][2];
    d0[lane] = m_states[lane][3];
  }
  for (; count > 0; --count) {
    Words<N> a = a0, b = b0, c = c0, d = d0;

    Step<F>(a, b, c, d, block, 0, 7, 0xd76aa478);
    Step<F>(d, a, b, c, block, 1, 12, 0xe8c7b756);
    Step<F>(c, d, a, b, block, 2, 17, 0x242070db);
    Step<F>(b, c, d, a, block, 3, 22, 0xc1bdceee);
    Step<F>(a, b, c, d, block, 4, 7, 0xf57c0faf);
    Step<F>(d, a, b, c, block, 5, 12, 0x4787c62a);
    Step<F>(c, d, a, b, block, 6, 17, 0xa8304613);
    Step<F>(b, c, d, a, block, 7, 22, 0xfd469501);
    Step<F>(a, b, c, d, block, 8, 7, 0x698098d8);
    Step<F>(d, a, b, c, block, 9, 12, 0x8b44f7af);
    Step<F>(c, d, a, b, block, 10, 17, 0xffff5bb1);
    Step<F>(b, c, d, a, block, 11, 22, 0x895cd7be);
    Step<F>(a, b, c, d, block, 12, 7, 0x6b901122);
    Step<F>(d, a, b, c, block, 13, 12, 0xfd987193);
    Step<F>(c, d, a, b, block, 14, 17, 0xa679438e);
    Step<F>(b, c, d, a, block, 15, 22, 0x49b40821);

    Step<G>(a, b, c, d, block, 1, 5, 0xf61e2562);
    Step<G>(d, a, b, c, block, 6, 9, 0xc040b340);
    Step<G>(c, d, a, b, block, 11, 14, 0x265e5a51);
    Step<G>(b, c, d, a, block, 0, 20, 0xe9b6c7aa);
    Step<G>(a, b, c, d, block, 5, 5, 0xd62f105d);
    Step<G>(d, a, b, c, block, 10, 9, 0x02441453);
    Step<G>(c, d, a, b, block, 15, 14, 0xd8a1e681);
    Step<G>(b, c, d, a, block, 4, 20, 0xe7d3fbc8);
    Step<G>(a, b, c, d, block, 9, 5, 0x21e1cde6);
    Step<G>(d, a, b, c, block, 14, 9, 0xc33707d6);
    Step<G>(c, d, a, b, block, 3, 14, 0xf4d50d87);
    Step<G>(b, c, d, a, block, 8, 20, 0x455a14ed);
    Step<G>(a, b, c, d, block, 13, 5, 0xa9e3e905);
    Step<G>(d, a, b, c, block, 2, 9, 0xfcefa3f8);
    Step<G>(c, d, a, b, block, 7, 14, 0x676f02d9);
    Step<G>(b, c, d, a, block, 12, 20, 0x8d2a4c8a);

    Step<H>(a, b, c, d, block, 5, 4, 0xfffa3942);
    Step<H>(d, a, b, c, block, 8, 11, 0x8771f681);
    Step<H>(c, d, a, b, block, 11, 16, 0x6d9d6122);
    Step<H>(b, c, d, a, block, 14, 23, 0xfde5380c);
    Step<H>(a, b, c, d, block, 1, 4, 0xa4beea44);
    Step<H>(d, a, b, c, block, 4, 11, 0x4bdecfa9);
    Step<H>(c, d, a, b, block, 7, 16, 0xf6bb4b60);
    Step<H>(b, c, d, a, block, 10, 23, 0xbebfbc70);
    Step<H>(a, b, c, d, block, 13, 4, 0x289b7ec6);
    Step<H>(d, a, b, c, block, 0, 11, 0xeaa127fa);
    Step<H>(c, d, a, b, block, 3, 16, 0xd4ef3085);
    Step<H>(b, c, d, a, block, 6, 23, 0x04881d05);
    Step<H>(a, b, c, d, block, 9, 4, 0xd9d4d039);
    Step<H>(d, a, b, c, block, 12, 11, 0xe6db99e5);
    Step<H>(c, d, a, b, block, 15, 16, 0x1fa27cf8);
    Step<H>(b, c, d, a, block, 2, 23, 0xc4ac5665);

    Step<I>(a, b, c, d, block, 0, 6, 0xf4292244);
    Step<I>(d, a, b, c, block, 7, 10, 0x432aff97);
    Step<I>(c, d, a, b, block, 14, 15, 0xab9423a7);
    Step<I>(b, c, d, a, block, 5, 21, 0xfc93a039);
    Step<I>(a, b, c, d, block, 12, 6, 0x655b59c3);
    Step<I>(d, a, b, c, block, 3, 10, 0x8f0ccc92);
    Step<I>(c, d, a, b, block, 10, 15, 0xffeff47d);
    Step<I>(b, c, d, a, block, 1, 21, 0x85845dd1);
    Step<I>(a, b, c, d, block, 8, 6, 0x6fa87e4f);
    Step<I>(d, a, b, c, block, 15, 10, 0xfe2ce6e0);
    Step<I>(c, d, a, b, block, 6, 15, 0xa3014314);
    Step<I>(b, c, d, a, block, 13, 21, 0x4e0811a1);
    Step<I>(a, b, c, d, block, 4, 6, 0xf7537e82);
    Step<I>(d, a, b, c, block, 11, 10, 0xbd3af235);
    Step<I>(c, d, a, b, block, 2, 15, 0x2ad7d2bb);
    Step<I>(b, c, d, a, block, 9, 21, 0xeb86d391);

#pragma GCC unroll 4
    for (size_t lane = 0; lane < N; ++lane) {
      a0[lane] += a[lane];
      b0[lane] += b[lane];
      c0[lane] += c[lane];
      d0[lane] += d[lane];
      block[lane] += kBlockSize;
    }
  }
#pragma GCC unroll 4
  for (size_t lane = 0; lane < N; ++lane) m_states[lane] = {a0[lane], b0[lane], c0[lane], d0[lane]};
}

template class Md5Lanes<1>;
template class Md5Lanes<2>;

}  // namespace keslet
