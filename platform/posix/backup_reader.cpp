#include "platform/posix/backup_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/backup_records.h"
#include "platform/posix/backup_stream_names.h"
#include "platform/posix/backup_xattrs.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

namespace records = backup_records;

// The namespaces whose attributes travel in the EA record. Other system.*
// names are the kernel's views of something else (the ACLs, which are in
// the security record, or a file system's own ACL format) and cannot be
// written back as attributes.
bool TravelsInEaRecord(std::string_view name) {
  return name.starts_with(kUserNamespace) || name.starts_with("security.") ||
         name.starts_with("trusted.");
}

// An attribute that vanished, or that the file system does not have, is
// no value; any other failure is an error.
bool Absent(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP; }

DWORD ReadError(int error) { return Win32ErrorFromErrno(error, ErrnoContext::Read); }

}  // namespace

DWORD BackupReader::Start(const FileObject& file, bool withSecurity,
                          std::unique_ptr<BackupReader>* reader) {
  DWORD needed = FILE_READ_DATA | (withSecurity ? READ_CONTROL : 0);
  if (file.pathOnly() || (file.access() & needed) != needed) return ERROR_ACCESS_DENIED;
  auto planned = std::make_unique<BackupReader>(file.fd(), file.isDirectory());
  if (DWORD error = planned->Plan(withSecurity)) return error;
  *reader = std::move(planned);
  return ERROR_SUCCESS;
}

DWORD BackupReader::Plan(bool withSecurity) {
  struct stat& status = m_plannedStatus;
  if (fstat(m_fd, &status) != 0) return ReadError(errno);
  std::vector<std::string> names;
  if (int error = ListAttributes(m_fd, &names)) return ReadError(error);
  // In byte order, so that the same file gives the same streams whatever
  // order its file system lists them in.
  std::sort(names.begin(), names.end());

  if (withSecurity) m_plan.push_back({StreamKind::Security, {}, {}});
  if (S_ISREG(status.st_mode)) m_plan.push_back({StreamKind::Data, {}, {}});
  for (std::string& name : names) {
    if (name == kAccessAclAttribute || name == kDefaultAclAttribute) continue;
    if (std::optional<std::u16string> streamName = StreamNameOfAttribute(name)) {
      m_plan.push_back({StreamKind::Alternate, std::move(name), std::move(*streamName)});
    } else if (TravelsInEaRecord(name)) {
      m_extendedAttributes.push_back(std::move(name));
    }
  }
  if (!m_extendedAttributes.empty()) m_plan.push_back({StreamKind::ExtendedAttributes, {}, {}});
  return ERROR_SUCCESS;
}

DWORD BackupReader::Read(std::span<uint8_t> out, size_t* delivered) {
  *delivered = 0;
  if (m_failure != ERROR_SUCCESS) return m_failure;
  if (out.empty()) return ERROR_SUCCESS;
  for (;;) {
    if (!m_inStream) {
      if (m_nextStream == m_plan.size()) return ERROR_SUCCESS;  // the end
      bool started = false;
      if (DWORD error = BeginStream(m_plan[m_nextStream++], &started)) return Fail(error);
      if (!started) continue;
    }
    const uint64_t left = PartSize() - m_offset;
    if (left == 0) {
      NextPart();
      continue;
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(out.size(), left));
    std::span<uint8_t> piece = out.first(count);
    switch (m_part) {
      case Part::Header:
        std::memcpy(piece.data(), m_header + m_offset, count);
        break;
      case Part::Name:
        std::memcpy(piece.data(), m_name.data() + m_offset, count);
        break;
      case Part::Contents:
        if (m_contentsInFile) {
          if (DWORD error = ReadData(piece)) return Fail(error);
        } else {
          std::memcpy(piece.data(), m_contents.data() + m_offset, count);
        }
        break;
    }
    m_offset += count;
    *delivered = count;
    return ERROR_SUCCESS;
  }
}

DWORD BackupReader::BeginStream(const PlannedStream& stream, bool* started) {
  *started = true;
  m_contents.clear();
  m_contentsInFile = false;
  switch (stream.kind) {
    case StreamKind::Security:
      return BeginSecurity();
    case StreamKind::Data: {
      struct stat status {};
      if (fstat(m_fd, &status) != 0) return ReadError(errno);
      // The size now is the size of the stream: a file that shrinks from here
      // on fails the walk (ReadData), one that grows is cut at this size.
      m_contentsInFile = true;
      SetHeader(BACKUP_DATA, STREAM_NORMAL_ATTRIBUTE, static_cast<uint64_t>(status.st_size), {});
      return ERROR_SUCCESS;
    }
    case StreamKind::Alternate: {
      int error = ReadAttribute(m_fd, stream.attribute, &m_contents);
      if (Absent(error)) {
        *started = false;
        return ERROR_SUCCESS;
      }
      if (error != 0) return ReadError(error);
      SetHeader(BACKUP_ALTERNATE_DATA, STREAM_NORMAL_ATTRIBUTE, m_contents.size(),
                stream.streamName);
      return ERROR_SUCCESS;
    }
    case StreamKind::ExtendedAttributes:
      return BeginExtendedAttributes(started);
  }
  return ERROR_INVALID_FUNCTION;
}

// The owner, group and mode are those that the plan read as the walk began:
// the security record is the walk's first stream, so the file is not asked
// again, a system call fewer for every small file.
DWORD BackupReader::BeginSecurity() {
  const struct stat& status = m_plannedStatus;
  records::SecurityRecord record;
  record.owner = status.st_uid;
  record.group = status.st_gid;
  record.mode = status.st_mode & records::kRecordedModeBits;
  int error = ReadAttribute(m_fd, kAccessAclAttribute, &record.accessAcl);
  if (error != 0 && !Absent(error)) return ReadError(error);
  if (m_isDirectory) {
    error = ReadAttribute(m_fd, kDefaultAclAttribute, &record.defaultAcl);
    if (error != 0 && !Absent(error)) return ReadError(error);
  }
  m_contents = records::BuildSecurityRecord(record);
  SetHeader(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, m_contents.size(), {});
  return ERROR_SUCCESS;
}

DWORD BackupReader::BeginExtendedAttributes(bool* started) {
  std::vector<records::ExtendedAttribute> attributes;
  for (const std::string& name : m_extendedAttributes) {
    records::ExtendedAttribute attribute{name, {}};
    int error = ReadAttribute(m_fd, name, &attribute.value);
    if (Absent(error)) continue;
    if (error != 0) return ReadError(error);
    attributes.push_back(std::move(attribute));
  }
  if (attributes.empty()) {
    *started = false;
    return ERROR_SUCCESS;
  }
  m_contents = records::BuildEaRecord(attributes);
  SetHeader(BACKUP_EA_DATA, STREAM_NORMAL_ATTRIBUTE, m_contents.size(), {});
  return ERROR_SUCCESS;
}

void BackupReader::SetHeader(DWORD streamId, DWORD attributes, uint64_t size,
                             std::u16string_view name) {
  m_name.resize(name.size() * 2);
  for (size_t i = 0; i < name.size(); ++i) StoreLittleEndian16(name[i], m_name.data() + 2 * i);
  StoreStreamHeader(
      {streamId, attributes, static_cast<int64_t>(size), static_cast<DWORD>(m_name.size())},
      m_header);
  m_size = size;
  m_inStream = true;
  m_part = Part::Header;
  m_offset = 0;
}

uint64_t BackupReader::PartSize() const {
  switch (m_part) {
    case Part::Header:
      return kStreamHeaderSize;
    case Part::Name:
      return m_name.size();
    case Part::Contents:
      return m_size;
  }
  return 0;
}

void BackupReader::NextPart() {
  m_offset = 0;
  switch (m_part) {
    case Part::Header:
      m_part = Part::Name;
      break;
    case Part::Name:
      m_part = Part::Contents;
      break;
    case Part::Contents:
      m_inStream = false;
      m_contents = {};
      break;
  }
}

// The file's bytes at the walk's own offset (pread: the handle's file
// pointer is the caller's). Every byte asked for lies below the size that
// the header declared, so an end of file here means the file shrank.
DWORD BackupReader::ReadData(std::span<uint8_t> out) {
  if (int injected = faults::InjectedErrno("BackupRead.pread")) return ReadError(injected);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = RetryOnEintr([&] {
      return pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(m_offset + done));
    });
    if (got < 0) return ReadError(errno);
    if (got == 0) return ERROR_HANDLE_EOF;
    done += static_cast<size_t>(got);
  }
  return ERROR_SUCCESS;
}

}  // namespace keslet::posix
