// The reversible transform of the contents of every data stream in a
// quarantined data file, so that the stored file is not the malware itself.
//
// Two running 8-bit keys: a stored byte is (p XOR K1) + K2 modulo 256, after
// which K1 and K2 advance by their increments. The keys restart at the start
// of every stream record's contents and run on across chunk boundaries, so the
// result depends only on the contents and never on how they are chunked.
#pragma once

#include <span>

#include "platform/owners.h"

namespace keslet {

// Part of the stored format: every data file ever written was scrambled with
// these four values, and every later version must read them back. They must
// never change. The increments are odd, so each key takes all 256 values
// before it repeats.
namespace scrambler_format {
inline constexpr BYTE kInitialKey1 = 0x6B;
inline constexpr BYTE kKey1Increment = 0x1D;
inline constexpr BYTE kInitialKey2 = 0xA7;
inline constexpr BYTE kKey2Increment = 0x53;
static_assert(kInitialKey1 != 0 && kInitialKey2 != 0);
static_assert(kKey1Increment % 2 == 1 && kKey2Increment % 2 == 1);
}  // namespace scrambler_format

class ByteScrambler {
 public:
  ByteScrambler() { Reset(); }

  // Both keys back at their initial values: call at the start of the contents
  // of every stream record.
  void Reset();

  // The writer's direction, in place; the keys advance by bytes.size().
  void Forward(std::span<BYTE> bytes) { Forward(bytes, bytes); }

  // The reader's direction, in place; undoes Forward given the same key state.
  void Inverse(std::span<BYTE> bytes) { Inverse(bytes, bytes); }

  // The same from `in` into `out`, which holds at least in.size() bytes and
  // is either `in` itself or does not overlap it.
  void Forward(std::span<const BYTE> in, std::span<BYTE> out);
  void Inverse(std::span<const BYTE> in, std::span<BYTE> out);

 private:
  template <class Step>
  void Run(std::span<const BYTE> in, std::span<BYTE> out);

  BYTE m_key1;
  BYTE m_key2;
};

}  // namespace keslet
