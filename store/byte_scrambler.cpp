#include "store/byte_scrambler.h"

namespace keslet {

using namespace scrambler_format;

void ByteScrambler::Reset() {
  m_key1 = kInitialKey1;
  m_key2 = kInitialKey2;
}

// Both loops keep the keys in locals so the compiler can vectorise them: the
// keys are plain induction variables modulo 256.
void ByteScrambler::Forward(std::span<BYTE> bytes) {
  BYTE key1 = m_key1;
  BYTE key2 = m_key2;
  for (BYTE& b : bytes) {
    b = BYTE((b ^ key1) + key2);
    key1 = BYTE(key1 + kKey1Increment);
    key2 = BYTE(key2 + kKey2Increment);
  }
  m_key1 = key1;
  m_key2 = key2;
}

void ByteScrambler::Inverse(std::span<BYTE> bytes) {
  BYTE key1 = m_key1;
  BYTE key2 = m_key2;
  for (BYTE& b : bytes) {
    b = BYTE(BYTE(b - key2) ^ key1);
    key1 = BYTE(key1 + kKey1Increment);
    key2 = BYTE(key2 + kKey2Increment);
  }
  m_key1 = key1;
  m_key2 = key2;
}

}  // namespace keslet
