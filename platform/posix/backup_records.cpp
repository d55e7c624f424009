#include "platform/posix/backup_records.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace keslet::posix::backup_records {
namespace {

// Appends little-endian fields to a growing record.
class RecordBuilder {
 public:
  // The size is only a reservation that spares regrowth; a wrong one would still give the right
  // bytes.
  explicit RecordBuilder(size_t expectedSize) { m_bytes.reserve(expectedSize); }

  void Bytes(std::span<const uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  }
  void Text(const std::string& text) {
    Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  void U16(uint16_t value) {
    uint8_t field[2];
    StoreLittleEndian16(value, field);
    Bytes(field);
  }
  void U32(uint32_t value) {
    uint8_t field[4];
    StoreLittleEndian32(value, field);
    Bytes(field);
  }

  // Moves the bytes out, so the builder is finished after this call.
  std::vector<uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Takes little-endian fields off the front of a record; every take checks
// that the bytes are there, and a failed take leaves the cursor failed.
class RecordCursor {
 public:
  explicit RecordCursor(std::span<const uint8_t> bytes) : m_rest(bytes) {}

  bool ok() const { return m_ok; }
  bool AtEnd() const { return m_ok && m_rest.empty(); }

  // The span returned points into the caller's buffer, not into a copy. After a failure even a
  // take of 0 bytes returns empty, and nothing more is removed from the rest.
  std::span<const uint8_t> Bytes(size_t count) {
    if (!m_ok || count > m_rest.size()) {
      m_ok = false;
      return {};
    }
    std::span<const uint8_t> taken = m_rest.first(count);
    m_rest = m_rest.subspan(count);
    return taken;
  }
  uint16_t U16() {
    std::span<const uint8_t> field = Bytes(2);
    // The 0 of a failed take looks like a stored 0, so callers have to test ok() or AtEnd() before
    // they rely on it.
    return m_ok ? LoadLittleEndian16(field.data()) : 0;
  }
  uint32_t U32() {
    std::span<const uint8_t> field = Bytes(4);
    return m_ok ? LoadLittleEndian32(field.data()) : 0;
  }
  bool Magic(const uint8_t (&magic)[4]) {
    std::span<const uint8_t> field = Bytes(4);
    if (m_ok && !std::equal(field.begin(), field.end(), magic)) m_ok = false;
    return m_ok;
  }

 private:
  std::span<const uint8_t> m_rest;
  bool m_ok = true;
};

std::vector<uint8_t> ToVector(std::span<const uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace

// The fixed part is 4 bytes of signature, two 16-bit fields and five 32-bit ones: 4 + 4 + 20 = 28.
std::vector<uint8_t> BuildSecurityRecord(const SecurityRecord& record) {
  RecordBuilder builder(kSecurityRecordFixedSize + record.accessAcl.size() +
                        record.defaultAcl.size());
  builder.Bytes(kSecurityRecordMagic);
  builder.U16(kSecurityRecordVersion);
  builder.U16(0);
  builder.U32(record.owner);
  builder.U32(record.group);
  // ParseSecurityRecord refuses any bit beyond the mask, so a full st_mode such as 0100644 has to
  // be stored as 0644.
  builder.U32(record.mode & kRecordedModeBits);
  builder.U32(static_cast<uint32_t>(record.accessAcl.size()));
  builder.U32(static_cast<uint32_t>(record.defaultAcl.size()));
  builder.Bytes(record.accessAcl);
  builder.Bytes(record.defaultAcl);
  return builder.Take();
}

std::optional<SecurityRecord> ParseSecurityRecord(std::span<const uint8_t> bytes) {
  RecordCursor cursor(bytes);
  if (!cursor.Magic(kSecurityRecordMagic)) return std::nullopt;
  // The left operand runs first, which makes it the version and the right one the reserved field.
  // A record that ends here reads as version 0 and is refused too.
  if (cursor.U16() != kSecurityRecordVersion || cursor.U16() != 0) return std::nullopt;
  SecurityRecord record;
  record.owner = cursor.U32();
  record.group = cursor.U32();
  record.mode = cursor.U32();
  const uint32_t accessSize = cursor.U32();
  const uint32_t defaultSize = cursor.U32();
  // The length comes from the input, but Bytes() compares it with what is left before ToVector
  // copies, so an overlong one allocates nothing.
  record.accessAcl = ToVector(cursor.Bytes(accessSize));
  record.defaultAcl = ToVector(cursor.Bytes(defaultSize));
  // AtEnd() is false after any failed take as well as when bytes are left over, so this one test
  // covers all the unchecked takes above.
  if (!cursor.AtEnd() || (record.mode & ~kRecordedModeBits) != 0) return std::nullopt;
  for (const std::vector<uint8_t>* acl : {&record.accessAcl, &record.defaultAcl}) {
    if (!acl->empty() && !ParseAclValue(*acl)) return std::nullopt;
  }
  return record;
}

std::optional<std::vector<AclEntry>> ParseAclValue(std::span<const uint8_t> value) {
  // The size comparison must come first, because the unsigned subtraction would wrap for a value
  // under 4 bytes. A 28-byte value holds (28 - 4) / 8 = 3 entries; 4 bytes alone are a valid value
  // with none.
  if (value.size() < kAclValueHeaderSize ||
      (value.size() - kAclValueHeaderSize) % kAclEntrySize != 0) {
    return std::nullopt;
  }
  RecordCursor cursor(value);
  if (cursor.U32() != kAclValueVersion) return std::nullopt;
  std::vector<AclEntry> entries((value.size() - kAclValueHeaderSize) / kAclEntrySize);
  // The takes need no check here: the size test above has shown that the entries fill the value
  // exactly.
  for (AclEntry& entry : entries) {
    entry.tag = cursor.U16();
    entry.permissions = cursor.U16();
    entry.id = cursor.U32();
  }
  return entries;
}

bool IsModeOnlyAcl(std::span<const uint8_t> value) {
  std::optional<std::vector<AclEntry>> entries = ParseAclValue(value);
  if (!entries) return false;
  for (const AclEntry& entry : *entries) {
    if (entry.tag != kAclUserObj && entry.tag != kAclGroupObj && entry.tag != kAclOther) return false;
  }
  return true;
}

std::vector<uint8_t> BuildAclValue(std::span<const AclEntry> entries) {
  RecordBuilder builder(kAclValueHeaderSize + entries.size() * kAclEntrySize);
  builder.U32(kAclValueVersion);
  for (const AclEntry& entry : entries) {
    builder.U16(entry.tag);
    builder.U16(entry.permissions);
    builder.U32(entry.id);
  }
  return builder.Take();
}

std::vector<uint8_t> BuildEaRecord(std::span<const ExtendedAttribute> attributes) {
  // An attribute "user.a" with a 3-byte value adds 8 + 6 + 3 = 17 bytes, which makes a record of
  // 29 with the fixed 12.
  size_t size = kEaRecordFixedSize;
  for (const ExtendedAttribute& attribute : attributes) {
    size += kEaEntryFixedSize + attribute.name.size() + attribute.value.size();
  }
  RecordBuilder builder(size);
  builder.Bytes(kEaRecordMagic);
  builder.U16(kEaRecordVersion);
  builder.U16(0);
  builder.U32(static_cast<uint32_t>(attributes.size()));
  for (const ExtendedAttribute& attribute : attributes) {
    builder.U32(static_cast<uint32_t>(attribute.name.size()));
    builder.U32(static_cast<uint32_t>(attribute.value.size()));
    builder.Text(attribute.name);
    builder.Bytes(attribute.value);
  }
  return builder.Take();
}

std::optional<std::vector<ExtendedAttribute>> ParseEaRecord(std::span<const uint8_t> bytes) {
  RecordCursor cursor(bytes);
  if (!cursor.Magic(kEaRecordMagic)) return std::nullopt;
  if (cursor.U16() != kEaRecordVersion || cursor.U16() != 0) return std::nullopt;
  // When this take succeeds, at least 12 bytes were there, so the subtraction below cannot wrap. A
  // 30-byte record may claim at most (30 - 12) / 9 = 2 entries.
  const uint32_t count = cursor.U32();
  // Each entry takes at least its two lengths and one name byte: a count
  // that the bytes cannot hold is refused before anything is reserved.
  if (!cursor.ok() || count > (bytes.size() - kEaRecordFixedSize) / (kEaEntryFixedSize + 1)) {
    return std::nullopt;
  }
  std::vector<ExtendedAttribute> attributes(count);
  for (ExtendedAttribute& attribute : attributes) {
    const uint32_t nameSize = cursor.U32();
    const uint32_t valueSize = cursor.U32();
    // A name length that was cut off reads as 0 and is refused here; a cut-off value length also
    // reads as 0 and is caught by the ok() test below.
    if (nameSize == 0 || nameSize > kMaxAttributeName || valueSize > kMaxAttributeValue) {
      return std::nullopt;
    }
    std::span<const uint8_t> name = cursor.Bytes(nameSize);
    // Linux takes attribute names as NUL-terminated strings, so a name with a NUL inside would be
    // cut short when written back.
    if (std::find(name.begin(), name.end(), 0) != name.end()) return std::nullopt;
    attribute.name.assign(name.begin(), name.end());
    attribute.value = ToVector(cursor.Bytes(valueSize));
    if (!cursor.ok()) return std::nullopt;
  }
  if (!cursor.AtEnd()) return std::nullopt;
  return attributes;
}

}  // namespace keslet::posix::backup_records
