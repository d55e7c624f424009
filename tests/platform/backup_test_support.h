// The backup byte stream as the tests see it, written here independently of
// the stand-in: WIN32_STREAM_ID records built and split by hand, and walks of
// BackupRead and BackupWrite that check every call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/under_wine.h"

namespace keslet::testing {

inline constexpr size_t kHeaderBytes = 20;
inline constexpr DWORD kChunk = 65536;

// Why a backup test skips under Wine.
inline constexpr const char* kWineBackupStub =
    "Wine's BackupRead and BackupWrite are stubs that answer ERROR_NOT_SUPPORTED";

inline void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline uint64_t GetLittleEndian(const std::string& in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

// One record of the stream: header fields, name and contents.
struct StreamRecord {
  DWORD id = 0;
  DWORD attributes = 0;
  std::u16string name;
  std::string contents;
};

inline std::string HeaderBytes(DWORD id, DWORD attributes, int64_t size, DWORD nameBytes) {
  std::string out;
  PutLittleEndian(out, id, 4);
  PutLittleEndian(out, attributes, 4);
  PutLittleEndian(out, static_cast<uint64_t>(size), 8);
  PutLittleEndian(out, nameBytes, 4);
  return out;
}

// A record; `declaredSize` when the header is to lie about the contents.
inline std::string RecordBytes(DWORD id, DWORD attributes, const std::u16string& name,
                               const std::string& contents,
                               std::optional<int64_t> declaredSize = std::nullopt) {
  std::string out =
      HeaderBytes(id, attributes, declaredSize.value_or(static_cast<int64_t>(contents.size())),
                  static_cast<DWORD>(name.size() * 2));
  for (char16_t unit : name) PutLittleEndian(out, unit, 2);
  return out + contents;
}

inline std::string RecordBytes(const StreamRecord& record) {
  return RecordBytes(record.id, record.attributes, record.name, record.contents);
}

// Splits a stream into its records; a stream that does not end on a record
// boundary fails the test.
inline std::vector<StreamRecord> ParseRecords(const std::string& stream) {
  std::vector<StreamRecord> records;
  size_t at = 0;
  while (at < stream.size()) {
    EXPECT_GE(stream.size() - at, kHeaderBytes) << "a cut header at " << at;
    if (stream.size() - at < kHeaderBytes) break;
    StreamRecord record;
    record.id = static_cast<DWORD>(GetLittleEndian(stream, at, 4));
    record.attributes = static_cast<DWORD>(GetLittleEndian(stream, at + 4, 4));
    const uint64_t size = GetLittleEndian(stream, at + 8, 8);
    const uint64_t nameBytes = GetLittleEndian(stream, at + 16, 4);
    at += kHeaderBytes;
    EXPECT_LE(nameBytes + size, stream.size() - at) << "a cut record";
    if (nameBytes + size > stream.size() - at) break;
    for (uint64_t i = 0; i < nameBytes / 2; ++i) {
      record.name += static_cast<char16_t>(GetLittleEndian(stream, at + 2 * i, 2));
    }
    at += nameBytes;
    record.contents = stream.substr(at, size);
    at += size;
    records.push_back(std::move(record));
  }
  return records;
}

// Every call of a BackupRead walk: how much each delivered, and all bytes.
struct BackupWalk {
  std::vector<DWORD> delivered;
  std::string bytes;
};

// Reads with requests of `request` bytes until a call delivers nothing,
// then aborts. Every call must succeed.
inline BackupWalk ReadBackup(HANDLE file, BOOL withSecurity, DWORD request = kChunk) {
  BackupWalk walk;
  std::vector<BYTE> buffer(request);
  LPVOID context = nullptr;
  for (;;) {
    DWORD got = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    BOOL ok = BackupRead(file, buffer.data(), request, &got, FALSE, withSecurity, &context);
    EXPECT_TRUE(ok) << "BackupRead failed with " << GetLastError();
    if (!ok || got == 0) break;
    EXPECT_LE(got, request);
    walk.delivered.push_back(got);
    walk.bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  DWORD ignored = 0;
  EXPECT_TRUE(BackupRead(file, nullptr, 0, &ignored, TRUE, withSecurity, &context));
  return walk;
}

// Hands `stream` to BackupWrite in pieces of the sizes given (the last one
// repeated), each call taking all it was given, then aborts.
inline void WriteBackup(HANDLE file, const std::string& stream, const std::vector<size_t>& pieces,
                        BOOL withSecurity = TRUE) {
  LPVOID context = nullptr;
  size_t at = 0;
  for (size_t i = 0; at < stream.size(); ++i) {
    size_t size = std::min(pieces[std::min(i, pieces.size() - 1)], stream.size() - at);
    std::string piece = stream.substr(at, size);
    DWORD written = 0xdeadbeef;
    SetLastError(0xdeadbeef);
    BOOL ok = BackupWrite(file, reinterpret_cast<LPBYTE>(piece.data()), static_cast<DWORD>(size),
                          &written, FALSE, withSecurity, &context);
    EXPECT_TRUE(ok) << "BackupWrite at byte " << at << " failed with " << GetLastError();
    EXPECT_EQ(written, size);
    if (!ok) break;
    at += size;
  }
  DWORD ignored = 0;
  EXPECT_TRUE(BackupWrite(file, nullptr, 0, &ignored, TRUE, withSecurity, &context));
}

// Bytes in which every value occurs and no pattern repeats at a power of two.
inline std::string PatternBytes(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

}  // namespace keslet::testing
