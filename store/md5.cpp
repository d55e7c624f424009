/*
 * Computes an MD5 digest over a message that arrives in pieces of any length. Add hashes whole
 * 64-byte blocks at once and keeps the remainder in m_pending for the next call, so the way a
 * message is split does not change its digest. Finish sends the padding through Add as well, which
 * leaves the state altered: Start must run before another message is hashed.
 */
#include "store/md5.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace keslet {
namespace {

constexpr size_t kBlockSize = 64;

// bits must be 1 to 31, since a shift by 32 is undefined; the rounds pass 4 to 23.
constexpr uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// The four rounds of RFC 1321, section 3.4; (c ^ (b & (c ^ d))) is F without
// the NOT, and the same trick gives G.
inline void Round1(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  // Where a bit of b is 1 the two d terms cancel and c remains; where it is 0, d remains.
  a = b + RotateLeft(a + (d ^ (b & (c ^ d))) + x + t, s);
}
inline void Round2(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  // Here d selects: a 1 bit takes b, a 0 bit takes c.
  a = b + RotateLeft(a + (c ^ (d & (b ^ c))) + x + t, s);
}
inline void Round3(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotateLeft(a + (b ^ c ^ d) + x + t, s);
}
inline void Round4(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotateLeft(a + (c ^ (b | ~d)) + x + t, s);
}

}  // namespace

void Md5::Start() {
  m_state = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  m_length = 0;
  // The old bytes in m_pending may stay, as only the first m_pendingSize of them count.
  m_pendingSize = 0;
}

void Md5::Add(std::span<const BYTE> bytes) {
  if (bytes.empty()) return;  // an empty span may have a null data()
  m_length += bytes.size();
  const BYTE* data = bytes.data();
  size_t size = bytes.size();
  if (m_pendingSize > 0) {
    // Fills up the block begun earlier. With 50 bytes pending and 20 new ones, 14 complete the
    // block and the other 6 become the new pending bytes.
    size_t take = std::min(size, kBlockSize - m_pendingSize);
    memcpy(m_pending.data() + m_pendingSize, data, take);
    m_pendingSize += take;
    data += take;
    size -= take;
    // The input is used up and the block is still incomplete. Add thus returns with fewer than 64
    // bytes pending, which Finish relies on.
    if (m_pendingSize < kBlockSize) return;
    ProcessBlocks(m_pending.data(), 1);
    m_pendingSize = 0;
  }
  // Whole blocks straight from the caller's buffer, without copying.
  size_t blocks = size / kBlockSize;
  if (blocks > 0) {
    ProcessBlocks(data, blocks);
    data += blocks * kBlockSize;
    size -= blocks * kBlockSize;
  }
  if (size > 0) {
    // Nothing is pending at this point, so the remainder goes to the front of the buffer.
    memcpy(m_pending.data(), data, size);
    m_pendingSize = size;
  }
}

Md5Digest Md5::Finish() {
  // Padding: one 0x80 byte, zeros up to 56 modulo 64, the bit length (little-endian).
  uint64_t bitLength = m_length * 8;
  std::array<BYTE, kBlockSize + 8> padding{};
  padding[0] = 0x80;
  // The 8 length bytes must end a block. With 3 bytes pending, padSize is 53 and 3 + 53 + 8 = 64;
  // with 60 pending there is no room left, so padSize is 60 and the padding runs to 128. The
  // largest case, 56 pending, gives 64 and fills the 72-byte array exactly.
  size_t padSize = (m_pendingSize < 56 ? 56 : 120) - m_pendingSize;
  for (int i = 0; i < 8; ++i) padding[padSize + i] = BYTE(bitLength >> (8 * i));
  // Add counts the padding into m_length too, so the bit length has to be taken before this call.
  Add(std::span<const BYTE>(padding.data(), padSize + 8));

  Md5Digest digest;
  for (size_t i = 0; i < 4; ++i) StoreLittleEndian32(m_state[i], &digest[4 * i]);
  return digest;
}

// Reads count * 64 bytes from blocks. The state is held in locals and stored once after the last
// block.
void Md5::ProcessBlocks(const BYTE* blocks, size_t count) {
  uint32_t a0 = m_state[0], b0 = m_state[1], c0 = m_state[2], d0 = m_state[3];
  for (; count > 0; --count, blocks += kBlockSize) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian32(blocks + 4 * i);
    uint32_t a = a0, b = b0, c = c0, d = d0;

    // The variables change roles from call to call instead of being moved: each call updates one,
    // and the next call uses it as its b. The order of the calls is therefore part of the
    // algorithm.
    Round1(a, b, c, d, x[0], 7, 0xd76aa478);
    Round1(d, a, b, c, x[1], 12, 0xe8c7b756);
    Round1(c, d, a, b, x[2], 17, 0x242070db);
    Round1(b, c, d, a, x[3], 22, 0xc1bdceee);
    Round1(a, b, c, d, x[4], 7, 0xf57c0faf);
    Round1(d, a, b, c, x[5], 12, 0x4787c62a);
    Round1(c, d, a, b, x[6], 17, 0xa8304613);
    Round1(b, c, d, a, x[7], 22, 0xfd469501);
    Round1(a, b, c, d, x[8], 7, 0x698098d8);
    Round1(d, a, b, c, x[9], 12, 0x8b44f7af);
    Round1(c, d, a, b, x[10], 17, 0xffff5bb1);
    Round1(b, c, d, a, x[11], 22, 0x895cd7be);
    Round1(a, b, c, d, x[12], 7, 0x6b901122);
    Round1(d, a, b, c, x[13], 12, 0xfd987193);
    Round1(c, d, a, b, x[14], 17, 0xa679438e);
    Round1(b, c, d, a, x[15], 22, 0x49b40821);

    // From here each round takes the words in another order: the index advances by 5 in this
    // round, by 3 in the next and by 7 in the last, modulo 16.
    Round2(a, b, c, d, x[1], 5, 0xf61e2562);
    Round2(d, a, b, c, x[6], 9, 0xc040b340);
    Round2(c, d, a, b, x[11], 14, 0x265e5a51);
    Round2(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Round2(a, b, c, d, x[5], 5, 0xd62f105d);
    Round2(d, a, b, c, x[10], 9, 0x02441453);
    Round2(c, d, a, b, x[15], 14, 0xd8a1e681);
    Round2(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Round2(a, b, c, d, x[9], 5, 0x21e1cde6);
    Round2(d, a, b, c, x[14], 9, 0xc33707d6);
    Round2(c, d, a, b, x[3], 14, 0xf4d50d87);
    Round2(b, c, d, a, x[8], 20, 0x455a14ed);
    Round2(a, b, c, d, x[13], 5, 0xa9e3e905);
    Round2(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Round2(c, d, a, b, x[7], 14, 0x676f02d9);
    Round2(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    Round3(a, b, c, d, x[5], 4, 0xfffa3942);
    Round3(d, a, b, c, x[8], 11, 0x8771f681);
    Round3(c, d, a, b, x[11], 16, 0x6d9d6122);
    Round3(b, c, d, a, x[14], 23, 0xfde5380c);
    Round3(a, b, c, d, x[1], 4, 0xa4beea44);
    Round3(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Round3(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Round3(b, c, d, a, x[10], 23, 0xbebfbc70);
    Round3(a, b, c, d, x[13], 4, 0x289b7ec6);
    Round3(d, a, b, c, x[0], 11, 0xeaa127fa);
    Round3(c, d, a, b, x[3], 16, 0xd4ef3085);
    Round3(b, c, d, a, x[6], 23, 0x04881d05);
    Round3(a, b, c, d, x[9], 4, 0xd9d4d039);
    Round3(d, a, b, c, x[12], 11, 0xe6db99e5);
    Round3(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Round3(b, c, d, a, x[2], 23, 0xc4ac5665);

    Round4(a, b, c, d, x[0], 6, 0xf4292244);
    Round4(d, a, b, c, x[7], 10, 0x432aff97);
    Round4(c, d, a, b, x[14], 15, 0xab9423a7);
    Round4(b, c, d, a, x[5], 21, 0xfc93a039);
    Round4(a, b, c, d, x[12], 6, 0x655b59c3);
    Round4(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Round4(c, d, a, b, x[10], 15, 0xffeff47d);
    Round4(b, c, d, a, x[1], 21, 0x85845dd1);
    Round4(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Round4(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Round4(c, d, a, b, x[6], 15, 0xa3014314);
    Round4(b, c, d, a, x[13], 21, 0x4e0811a1);
    Round4(a, b, c, d, x[4], 6, 0xf7537e82);
    Round4(d, a, b, c, x[11], 10, 0xbd3af235);
    Round4(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Round4(b, c, d, a, x[9], 21, 0xeb86d391);

    // The block's result is added to the state it started from, modulo 2^32, and the next block
    // starts from the sum.
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  m_state = {a0, b0, c0, d0};
}

}  // namespace keslet
