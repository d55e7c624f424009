#include "store/byte_scrambler.h"

namespace keslet {

using namespace scrambler_format;

void ByteScrambler::Reset() {
  m_key1 = kInitialKey1;
  m_key2 = kInitialKey2;
}

// The keys live in locals so that the compiler can vectorise the loop: they
// are plain induction variables modulo 256.
template <class Step>
void ByteScrambler::Run(std::span<const BYTE> in, std::span<BYTE> out, Step step) {
  BYTE key1 = m_key1;
  BYTE key2 = m_key2;
  const BYTE* source = in.data();
  BYTE* target = out.data();
  for (size_t i = 0; i < in.size(); ++i) {
    target[i] = step(source[i], key1, key2);
    key1 = BYTE(key1 + kKey1Increment);
    key2 = BYTE(key2 + kKey2Increment);
  }
  m_key1 = key1;
  m_key2 = key2;
}

void ByteScrambler::Forward(std::span<const BYTE> in, std::span<BYTE> out) {
  Run(in, out, [](BYTE plain, BYTE key1, BYTE key2) { return BYTE((plain ^ key1) + key2); });
}

void ByteScrambler::Inverse(std::span<const BYTE> in, std::span<BYTE> out) {
  Run(in, out, [](BYTE stored, BYTE key1, BYTE key2) { return BYTE(BYTE(stored - key2) ^ key1); });
}

}  // namespace keslet
