// Little-endian fields of the stored formats (stream record headers, MD5's
// words, the stand-in's own backup records), read and written byte by byte
// so that the same bytes mean the same on every target, whatever its own
// byte order and alignment rules.
#pragma once

#include <cstdint>

namespace keslet {

constexpr uint16_t LoadLittleEndian16(const unsigned char* bytes) {
  return uint16_t(bytes[0] | bytes[1] << 8);
}

constexpr uint32_t LoadLittleEndian32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

constexpr uint64_t LoadLittleEndian64(const unsigned char* bytes) {
  return uint64_t(LoadLittleEndian32(bytes)) | uint64_t(LoadLittleEndian32(bytes + 4)) << 32;
}

constexpr void StoreLittleEndian16(uint16_t value, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
}

constexpr void StoreLittleEndian32(uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

constexpr void StoreLittleEndian64(uint64_t value, unsigned char* bytes) {
  StoreLittleEndian32(static_cast<uint32_t>(value), bytes);
  StoreLittleEndian32(static_cast<uint32_t>(value >> 32), bytes + 4);
}

}  // namespace keslet
