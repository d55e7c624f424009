// BackupWrite's state: the backup stream arriving in pieces of any size,
// parsed record by record and applied to the file. What each stream becomes
// is in docs/platform.md ("Backup streams").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/backup_records.h"
#include "platform/posix/backup_stream_header.h"
#include "platform/posix/file_object.h"
#include "platform/posix/types.h"

namespace keslet::posix {

class BackupWriter final : public FileBackupState {
 public:
  explicit BackupWriter(const FileObject& file)
      : m_fd(file.fd()), m_access(file.access()), m_isDirectory(file.isDirectory()) {}

  // Takes the next bytes of the stream; *consumed is how many were taken
  // (all of them on success). A record whose header asks for what the
  // handle may not do, or whose contents cannot be applied, fails the call,
  // and every call after it: the restore is over.
  DWORD Write(std::span<const uint8_t> bytes, bool processSecurity, size_t* consumed);

  void Poison(DWORD error) { m_failure = error; }

 private:
  enum class Part { Header, Name, Contents };
  enum class Handling { Data, Alternate, ExtendedAttributes, Security, Skip };

  DWORD BeginRecord(bool processSecurity);
  DWORD TakeContents(std::span<const uint8_t> piece);
  // Moves past the parts that are complete, applying a finished record.
  DWORD SettleParts();
  DWORD FinishName();
  DWORD FinishRecord();
  DWORD FinishData();
  DWORD ApplyExtendedAttributes();
  DWORD ApplySecurity();
  DWORD SetOwnerAndGroup(uint32_t owner, uint32_t group);
  DWORD SetAcl(const char* attribute, const std::vector<uint8_t>& value);
  DWORD SetExactMode(uint32_t mode);
  DWORD PutBackWhatTheKernelDropped();
  DWORD Fail(DWORD error) { return m_failure = error; }

  int m_fd;
  DWORD m_access;
  bool m_isDirectory;

  Part m_part = Part::Header;
  uint8_t m_header[kStreamHeaderSize] = {};
  size_t m_headerFill = 0;
  Handling m_handling = Handling::Skip;
  uint64_t m_nameSize = 0;
  uint64_t m_size = 0;
  uint64_t m_offset = 0;            // within the name or the contents
  std::vector<uint8_t> m_name;      // an alternate stream's, UTF-16LE
  std::string m_attribute;          // an alternate stream's user.* attribute
  std::vector<uint8_t> m_contents;  // every record's contents but the data's

  // What Linux takes from a file when its data is written or its owner set
  // (setuid and setgid, the file capability), kept to be put back: the
  // restore writes the security and EA records before the data.
  std::optional<uint32_t> m_recordedMode;
  std::optional<std::vector<uint8_t>> m_recordedCapability;

  DWORD m_failure = ERROR_SUCCESS;
};

}  // namespace keslet::posix
