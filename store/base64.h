// The codec of the non-data block: a file's security descriptor and other
// non-data backup streams, stored as one line of standard Base64 text
// (RFC 4648, section 4, "=" padding) ending in CR LF in the descriptor's
// `sec_str` attribute.
#pragma once

#include "platform/owners.h"

namespace keslet {

// The encoder/decoder interface. Its virtual operations keep this slot order:
// Decode, Encode, GetBytesPerLine. It is never deleted through this type, so
// its destructor is protected and not virtual; CBase64 adds the virtual
// destructor after the three operations.
class CDecEnc {
 public:
  // Decodes `length` characters of `text` (NUL-terminated; the decode stops at
  // the NUL) into `out`, which holds at least the text's length + 1 bytes.
  // Returns the number of bytes written, or 0 for an empty or undecodable text.
  virtual int Decode(const char* text, int length, BYTE* out) = 0;
  // Encodes `length` bytes of `data` into `out`, which holds at least
  // 2 * length and at least 4 * ceil(length / 3) + 3 bytes. Returns the length
  // of the NUL-terminated text, CR LF included.
  virtual int Encode(const BYTE* data, int length, char* out) = 0;
  virtual int GetBytesPerLine() = 0;

 protected:
  CDecEnc() = default;
  CDecEnc(const CDecEnc&) = default;
  CDecEnc& operator=(const CDecEnc&) = default;
  ~CDecEnc() = default;
};

// One object serves any number of calls, one after another, on one thread.
class CBase64 : public CDecEnc {
 public:
  // Stops at the first character outside the alphabet, "=", CR and LF
  // (bit 7 ignored) and returns 0; the bytes decoded before it stay in `out`.
  // CR, LF and "=" are passed over wherever they stand.
  int Decode(const char* text, int length, BYTE* out) override;
  // The standard encoding without line breaks, then CR LF: the result is
  // 4 * ceil(length / 3) + 2. A null `data` returns 0 and leaves `out` as it
  // was; so does a negative length or one whose text would not fit an int.
  int Encode(const BYTE* data, int length, char* out) override;
  // 57 input bytes make one 76-character line of the classic MIME layout.
  int GetBytesPerLine() override;
  virtual ~CBase64() = default;

 private:
  int m_nInputLength = 0;
  int m_nBitCount = 0;       // bits waiting in the accumulator
  DWORD m_dwAccumulator = 0; // the waiting bits are its lowest m_nBitCount bits
  const BYTE* m_pInputData = nullptr;
};

}  // namespace keslet
