/*
 * Converts between bytes and Base64 text through a bit accumulator: Encode shifts in eight bits
 * and takes out six, Decode does the reverse. Both keep the accumulator and its bit count in
 * members and clear them on entry, so calls on one object must not overlap. The decode table is
 * built at compile time from the alphabet that Encode uses.
 */
#include "store/base64.h"

#include <array>
#include <climits>
#include <cstring>

namespace keslet {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';

// The largest input whose text, 4 * ceil(length / 3) + 2 characters, fits an int.
constexpr int kMaxEncodableLength = (INT_MAX - 2) / 4 * 3;

constexpr BYTE kInvalid = 0xFF;
constexpr BYTE kSkip = 0xFE;

// Indexed by a character's low seven bits: bit 7 is ignored on decoding.
constexpr std::array<BYTE, 128> MakeDecodeTable() {
  std::array<BYTE, 128> table{};
  for (BYTE& entry : table) entry = kInvalid;
  for (int value = 0; value < 64; ++value) table[BYTE(kAlphabet[value])] = BYTE(value);
  table[BYTE(kPadding)] = kSkip;
  return table;
}

constexpr std::array<BYTE, 128> kDecodeTable = MakeDecodeTable();

}  // namespace

int CBase64::Encode(const BYTE* data, int length, char* out) {
  m_nBitCount = 0;
  m_dwAccumulator = 0;
  if (data == nullptr || length < 0 || length > kMaxEncodableLength) return 0;
  m_pInputData = data;
  m_nInputLength = length;
  memset(out, 0, size_t(length) * 2);

  int written = 0;
  for (int i = 0; i < m_nInputLength; ++i) {
    m_dwAccumulator = (m_dwAccumulator << 8) | m_pInputData[i];
    m_nBitCount += 8;
    while (m_nBitCount >= 6) {
      m_nBitCount -= 6;
      out[written++] = kAlphabet[(m_dwAccumulator >> m_nBitCount) & 0x3F];
    }
    m_dwAccumulator &= (DWORD(1) << m_nBitCount) - 1;
  }
  // A single byte 0x4D gives T for its top six bits; the two left, 01, are shifted up to 16, which
  // is Q, and padding makes it TQ==.
  if (m_nBitCount > 0) out[written++] = kAlphabet[(m_dwAccumulator << (6 - m_nBitCount)) & 0x3F];
  while (written % 4 != 0) out[written++] = kPadding;
  out[written++] = '\r';
  out[written++] = '\n';
  out[written] = '\0';
  return written;
}

int CBase64::Decode(const char* text, int length, BYTE* out) {
  m_nBitCount = 0;
  m_dwAccumulator = 0;
  if (out == nullptr || text == nullptr || length <= 0) return 0;
  size_t textLength = strnlen(text, size_t(length));
  if (textLength == 0) return 0;
  memset(out, 0, textLength + 1);

  int written = 0;
  for (size_t i = 0; i < textLength; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    BYTE entry = kDecodeTable[BYTE(c) & 0x7F];
    if (entry == kInvalid) return 0;
    if (entry == kSkip) continue;
    m_dwAccumulator = (m_dwAccumulator << 6) | entry;
    m_nBitCount += 6;
    // Two characters give 12 bits: one byte goes out and 4 bits wait, so four characters yield
    // three bytes.
    if (m_nBitCount > 7) {
      m_nBitCount -= 8;
      out[written++] = BYTE(m_dwAccumulator >> m_nBitCount);
      m_dwAccumulator &= (DWORD(1) << m_nBitCount) - 1;
    }
  }
  // Fewer than eight bits left over are dropped: TQ== returns 1, its last four bits unused.
  return written;
}

int CBase64::GetBytesPerLine() { return 57; }

}  // namespace keslet
