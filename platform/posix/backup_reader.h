// BackupRead's state for one walk over a file's backup streams: which
// streams the file has, and where the caller is in them. The streams and
// their order are in docs/platform.md ("Backup streams").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/backup_stream_header.h"
#include "platform/posix/file_object.h"
#include "platform/posix/types.h"

namespace keslet::posix {

class BackupReader final : public FileBackupState {
 public:
  BackupReader(int fd, bool isDirectory) : m_fd(fd), m_isDirectory(isDirectory) {}

  // Plans the walk over the file behind `file`: the security record first
  // when `withSecurity`. A Win32 error when the handle lacks the rights or
  // the attributes cannot be listed.
  static DWORD Start(const FileObject& file, bool withSecurity,
                     std::unique_ptr<BackupReader>* reader);

  // Delivers the next bytes of the current part (header, name or contents),
  // at most out.size() and never past the part's end; 0 bytes at the end of
  // the last stream. A failed call delivers nothing, and so does every call
  // after it: the walk is over.
  DWORD Read(std::span<uint8_t> out, size_t* delivered);

  // Ends the walk with `error` (an allocation failed halfway through a call).
  void Poison(DWORD error) { m_failure = error; }

 private:
  enum class StreamKind { Security, Data, Alternate, ExtendedAttributes };
  enum class Part { Header, Name, Contents };

  struct PlannedStream {
    StreamKind kind;
    std::string attribute;      // Alternate: the user.* attribute
    std::u16string streamName;  // Alternate: ":NAME:$DATA"
  };

  DWORD Plan(bool withSecurity);
  // Sets up the header, name and contents of `stream`; *started is false
  // when the stream has vanished since the walk was planned.
  DWORD BeginStream(const PlannedStream& stream, bool* started);
  DWORD BeginSecurity();
  DWORD BeginExtendedAttributes(bool* started);
  void SetHeader(DWORD streamId, DWORD attributes, uint64_t size, std::u16string_view name);
  uint64_t PartSize() const;
  void NextPart();
  DWORD ReadData(std::span<uint8_t> out);
  DWORD Fail(DWORD error) { return m_failure = error; }

  int m_fd;
  bool m_isDirectory;
  struct stat m_plannedStatus {};  // the file as Plan found it
  std::vector<PlannedStream> m_plan;
  std::vector<std::string> m_extendedAttributes;  // names for the EA record
  size_t m_nextStream = 0;

  bool m_inStream = false;
  Part m_part = Part::Header;
  uint64_t m_offset = 0;  // within the part
  uint8_t m_header[kStreamHeaderSize] = {};
  std::vector<uint8_t> m_name;      // UTF-16LE
  std::vector<uint8_t> m_contents;  // every stream's contents but the file's data
  bool m_contentsInFile = false;
  uint64_t m_size = 0;
  DWORD m_failure = ERROR_SUCCESS;
};

}  // namespace keslet::posix
