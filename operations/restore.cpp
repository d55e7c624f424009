#include "operations/restore.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "frame/distrust_trace.h"
#include "frame/module_state.h"
#include "operations/backup_write_session.h"
#include "operations/exception_barrier.h"
#include "operations/file_by_handle.h"
#include "operations/recorded_name.h"
#include "operations/restore_checks.h"
#include "operations/restore_data_file.h"
#include "operations/restore_data_streams.h"
#include "operations/restore_target.h"
#include "operations/result_messages.h"
#include "operations/user_impersonation.h"
#include "store/base64.h"
#include "store/stream_header.h"
#include "store/quarantine_entry.h"

namespace keslet {
namespace {

FILETIME ToFileTime(LONGLONG value) {
  const ULONGLONG bits = static_cast<ULONGLONG>(value);
  return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

bool Equal(const NullableWideText& text, const WCHAR* wanted) {
  return text && wanted != nullptr && *text == wanted;
}

// One call's working state. The target is deleted on every way out that
// does not keep it, and the impersonation ends on every way out after the
// target path was logged.
class RestoreCall final : private FailedRecordJudge {
 public:
  RestoreCall(const WCHAR* descriptorPath, const WCHAR* name, const WCHAR* path,
              const WCHAR* destPath, const RestoreChoices& choices) noexcept
      : m_descriptorPath(descriptorPath),
        m_name(name),
        m_path(path),
        // An empty text names no directory: the target would land in the
        // host's working directory.
        m_destPath(destPath != nullptr && destPath[0] != 0 ? destPath : path),
        m_keepEntry(choices.keepEntry),
        m_overwrite(choices.overwrite),
        m_choices(choices) {}
  RestoreCall(const RestoreCall&) = delete;
  RestoreCall& operator=(const RestoreCall&) = delete;

  // Throws std::bad_alloc when memory is short.
  ResultCode Run();

  // After an exception: the target deleted, the message, and the way out.
  ResultCode Abandon(ResultCode code) noexcept;

 private:
  ResultCode SelectRecord();
  bool MakeTargetPath();
  ResultCode RestoreToTarget();
  ResultCode WriteNonDataStreams();
  ResultCode TargetNotMade(const OpenedTarget& opened);
  bool LeaveOut(DWORD streamId, WideStringView name, std::span<const BYTE> contents,
                DWORD error) noexcept override;
  ResultCode StreamsFailed(const StreamOutcome& outcome);
  ResultCode FinishTarget();
  void SetRecordedTimes();
  ResultCode CheckAndPlaceTarget(const DigestList& originalDigests, const DigestList& storedDigests);
  ResultCode UpdateEntry();
  ResultCode Kept() {
    m_targetMade = false;
    return KESLET_ERROR_SUCCESS;
  }
  ResultCode Leave(ResultCode result);

  // The write failures log first and clean up after; the read failures the
  // other way round.
  ResultCode WriteFailed(DWORD error, const WCHAR* otherwise);
  ResultCode ReadFailed();
  void AbandonWrite();
  // True when the target is gone: the new file, under its temporary name or,
  // once placed, under the target's, removed through its handle. A target
  // that already has its recorded attributes may be read-only, which would
  // keep it from going.
  bool DeleteTarget();

  const WCHAR* m_descriptorPath;
  const WCHAR* m_name;
  const WCHAR* m_path;
  const WCHAR* m_destPath;
  bool m_keepEntry;
  bool m_overwrite;
  const RestoreChoices& m_choices;
  bool m_metadataLeftOut = false;

  QuarantineEntry m_entry;
  EntryInfo m_record;  // the selected record; it outlives its removal from the entry
  WideString m_targetPath;
  WideString m_targetDirectory;  // as the target path ends it, with a backslash
  bool m_leaving = false;        // the target path was logged: Leave applies
  std::optional<WideString> m_dataFilePath;
  UniqueHandle m_dataFile;
  UniqueHandle m_target;       // the new file, open from its creation to the end of the call
  bool m_targetMade = false;  // created by this call, neither deleted nor kept since
  std::optional<BackupWriteSession> m_backup;
  UserImpersonation m_impersonation;
};

ResultCode RestoreCall::Run() {
  if (m_descriptorPath == nullptr) return KESLET_ERROR_CANNOT_LOAD_XML;
  TrustVerdict trust;
  if (!m_entry.LoadDescriptor(m_descriptorPath, &trust)) {
    // A descriptor that someone else could have written is refused by name,
    // as one that cannot be read is not.
    if (!trust && trust.problem != TrustVerdict::Problem::kCannotOpen) TraceDistrust(m_descriptorPath, trust);
    return KESLET_ERROR_CANNOT_LOAD_XML;
  }
  if (m_entry.FileCount() == 0) return KESLET_ERROR_XML_NO_FILE_ENTRIES;
  if (ResultCode result = SelectRecord(); result != KESLET_ERROR_SUCCESS) return result;
  // The descriptor is a file anyone who could write the quarantine folder
  // could have made: its name must name a file in the destination, nothing
  // above or beside it.
  if (!IsPlainFileName(m_name)) {
    TraceLog.Trace(TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION: the recorded name is no file name"));
    return KESLET_ERROR_CANNOT_WRITE_DESTINATION;
  }
  if (!MakeTargetPath()) return KESLET_ERROR_DEST_PATH_TO_BIG;
  TraceLog.Trace(TEXT("[KESLET] origfullpath = %s"), m_destPath);
  m_leaving = true;
  return Leave(RestoreToTarget());
}

ResultCode RestoreCall::SelectRecord() {
  for (LONGLONG i = 0; i < m_entry.FileCount(); ++i) {
    m_record = m_entry.SelectFile(static_cast<ULONGLONG>(i));
    if (Equal(m_record.name, m_name) && Equal(m_record.path, m_path)) return KESLET_ERROR_SUCCESS;
  }
  LogResult(KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND);
  return KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND;
}

bool RestoreCall::MakeTargetPath() {
  try {
    const WideStringView name(m_name);
    m_targetPath = JoinTargetPath(m_destPath, name);
    m_targetDirectory = m_targetPath.substr(0, m_targetPath.size() - name.size());
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

ResultCode RestoreCall::RestoreToTarget() {
  if (!RoomForRestore(m_destPath, m_targetDirectory, m_record.size)) {
    LogResult(KESLET_ERROR_NOT_ENOUGH_SPACE);
    return KESLET_ERROR_NOT_ENOUGH_SPACE;
  }

  m_dataFilePath = DataFilePathOf(m_descriptorPath);
  if (m_dataFilePath) m_dataFile = OpenDataFile(*m_dataFilePath);
  if (!m_dataFile) {
    LogResult(KESLET_ERROR_CANNOT_READ_SOURCE);
    return KESLET_ERROR_CANNOT_READ_SOURCE;
  }

  OpenedTarget opened = OpenTarget(m_targetPath, m_targetDirectory, EntryIdOf(m_descriptorPath),
                                   m_overwrite, m_impersonation, m_dataFile);
  if (opened.result != KESLET_ERROR_SUCCESS) return TargetNotMade(opened);
  m_target = std::move(opened.file);
  m_targetMade = true;
  m_backup.emplace(m_target.get());

  if (opened.withNonDataStreams) {
    if (ResultCode result = WriteNonDataStreams(); result != KESLET_ERROR_SUCCESS) return result;
  }
  DataStreamRestore streams(m_dataFile.get(), *m_backup, *this);
  if (ResultCode result = StreamsFailed(streams.Run()); result != KESLET_ERROR_SUCCESS) return result;
  if (ResultCode result = FinishTarget(); result != KESLET_ERROR_SUCCESS) return result;
  if (ResultCode result = CheckAndPlaceTarget(streams.originalDigests(), streams.storedDigests());
      result != KESLET_ERROR_SUCCESS)
    return result;
  m_impersonation.Stop();
  return UpdateEntry();
}

// The new file is checked through its handle, and only a whole file that
// passes takes the target's name.
ResultCode RestoreCall::CheckAndPlaceTarget(const DigestList& originalDigests,
                                            const DigestList& storedDigests) {
  ResultCode result = CheckRestoredFile(m_target.get(), m_record, originalDigests, storedDigests);
  if (result == KESLET_ERROR_SUCCESS)
    result = PlaceTarget(m_target.get(), m_targetPath, m_targetDirectory, EntryIdOf(m_descriptorPath),
                         m_overwrite);
  // FAT's FUSE driver stamps a file it renames with the time of the rename.
  if (result == KESLET_ERROR_SUCCESS) SetRecordedTimes();
  if (result != KESLET_ERROR_SUCCESS) {
    DeleteTarget();
    LogResult(result);
  }
  return result;
}

// The non-data block goes first, as the backup stream had it: the security
// record is applied before the data arrives. It goes a record at a time,
// so that a record the target refuses is known by its kind: a restore that
// wants the whole file fails naming it, one that wants the data first goes
// on without it. A block that does not end with a whole record goes on as
// it is, in the context the data follows in.
ResultCode RestoreCall::WriteNonDataStreams() {
  const LONG length = m_record.sec_str_len();
  std::vector<BYTE> block(length > 0 ? size_t(length) : 1);
  CBase64 codec;
  // An undecodable text gives no bytes: the streams it held are not
  // restored, the data is.
  const int count = length > 1 ? codec.Decode(m_record.sec_str->c_str(), length - 1, block.data()) : 0;
  std::span<const BYTE> rest = std::span<const BYTE>(block).first(size_t(count));
  while (!rest.empty()) {
    const size_t whole = WholeRecordLength(rest);
    const std::span<const BYTE> record = whole > 0 ? rest.first(whole) : rest;
    rest = rest.subspan(record.size());
    if (m_backup->Write(record)) continue;
    const DWORD error = GetLastError();
    if (whole > 0) {
      const StreamHeader header = StreamHeader::Parse(record.first<kStreamHeaderSize>());
      const std::span<const BYTE> name = record.subspan(kStreamHeaderSize, header.dwStreamNameSize);
      WideString nameText;
      for (size_t at = 0; at + 1 < name.size(); at += 2) nameText += static_cast<WCHAR>(name[at] | (name[at + 1] << 8));
      if (LeaveOut(header.dwStreamId, nameText, record.subspan(kStreamHeaderSize + name.size()), error)) {
        m_backup->Release();
        continue;
      }
    }
    return WriteFailed(error, TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION 3"));
  }
  return KESLET_ERROR_SUCCESS;
}

// Every record the target refuses is traced by what it held and told to
// the observer; only a data-first restore goes on without it.
bool RestoreCall::LeaveOut(DWORD streamId, WideStringView name, std::span<const BYTE> contents,
                           DWORD error) noexcept {
  if (!IsRefusedMetadata(streamId, error)) return false;
  MetadataLoss loss;
  loss.streamId = streamId;
  loss.streamName = name;
  loss.contents = contents;
  loss.error = error;
  loss.leftOut = m_choices.dataOnly;
  TraceLoss(loss);
  if (m_choices.observer != nullptr) m_choices.observer->MetadataNotKept(loss);
  if (loss.leftOut) m_metadataLeftOut = true;
  return loss.leftOut;
}

// OpenTarget has logged the attempts; a read-only file system, which every
// attempt meets, is named, since nothing else would tell it.
ResultCode RestoreCall::TargetNotMade(const OpenedTarget& opened) {
  if (opened.result == KESLET_ERROR_CANNOT_WRITE_DESTINATION) {
    if (opened.error == ERROR_WRITE_PROTECT)
      TraceLog.Trace(TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION: %s"), WriteErrorCause(opened.error));
    if (m_choices.observer != nullptr) m_choices.observer->TargetFailed(opened.error);
  }
  return opened.result;
}

ResultCode RestoreCall::StreamsFailed(const StreamOutcome& outcome) {
  if (outcome.failure == StreamOutcome::kRead) return ReadFailed();
  if (outcome.failure == StreamOutcome::kWrite)
    return WriteFailed(outcome.writeError, TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION 4"));
  return KESLET_ERROR_SUCCESS;
}

// The target reaches stable storage before anything can change the entry:
// after a power loss the restored file must not be the only, lost, copy.
ResultCode RestoreCall::FinishTarget() {
  m_backup.reset();
  m_dataFile.reset();
  SetRecordedTimes();
  SetAttributesOf(m_target.get(), m_record.attr);
  if (FlushFileBuffers(m_target.get())) return KESLET_ERROR_SUCCESS;
  const ResultCode result = GetLastError() == ERROR_DISK_FULL ? KESLET_ERROR_NOT_ENOUGH_SPACE
                                                              : KESLET_ERROR_CANNOT_WRITE_DESTINATION;
  LogResult(result);
  DeleteTarget();
  return result;
}

void RestoreCall::SetRecordedTimes() {
  const FILETIME created = ToFileTime(m_record.crt);
  const FILETIME accessed = ToFileTime(m_record.lat);
  const FILETIME written = ToFileTime(m_record.lwt);
  SetFileTime(m_target.get(), &created, &accessed, &written);
}

ResultCode RestoreCall::UpdateEntry() {
  if (m_keepEntry) return Kept();
  // The entry keeps what the file lost, unless the caller would rather not.
  if (m_metadataLeftOut && !m_choices.removeEntryDespiteLosses) return Kept();
  if (m_entry.FileCount() == 1) {
    // The data file goes only with its descriptor: a descriptor that stays
    // names an entry that must still restore, and a host can delete both.
    if (DeleteFileW(m_descriptorPath)) DeleteFileW(m_dataFilePath->c_str());
    return Kept();
  }
  if (m_entry.RemoveFile(m_record) && m_entry.SaveDescriptor(m_descriptorPath)) return Kept();
  // The user may be the only one who can delete what the user wrote.
  if (!DeleteTarget() && !m_impersonation.active() && m_impersonation.Start()) DeleteTarget();
  LogResult(KESLET_ERROR_CANNOT_SAVE_XML);
  return KESLET_ERROR_CANNOT_SAVE_XML;
}

ResultCode RestoreCall::Leave(ResultCode result) {
  m_impersonation.Leave();
  if (result == KESLET_ERROR_SUCCESS) LogResult(KESLET_ERROR_SUCCESS);
  return result;
}

ResultCode RestoreCall::WriteFailed(DWORD error, const WCHAR* otherwise) {
  TraceLog.Trace(TEXT("[KESLET] Eroare Belea la backupWrite: GetlastError = %u"), error);
  if (m_choices.observer != nullptr) m_choices.observer->TargetFailed(error);
  ResultCode result = KESLET_ERROR_CANNOT_WRITE_DESTINATION;
  if (error == ERROR_DISK_FULL) {
    result = KESLET_ERROR_NOT_ENOUGH_SPACE;
    LogResult(result);
  } else {
    TraceLog.Trace(TEXT("%s"), otherwise);
  }
  AbandonWrite();
  return result;
}

ResultCode RestoreCall::ReadFailed() {
  AbandonWrite();
  LogResult(KESLET_ERROR_CANNOT_READ_SOURCE);
  return KESLET_ERROR_CANNOT_READ_SOURCE;
}

void RestoreCall::AbandonWrite() {
  m_backup.reset();
  m_dataFile.reset();
  if (m_targetMade) DeleteTarget();
}

bool RestoreCall::DeleteTarget() {
  m_targetMade = false;
  if (!m_target) return false;
  if (DeleteThroughHandle(m_target.get())) return true;
  // Read-only by the recorded attributes, or by a security record among the
  // streams written: the file is this restore's own, so it goes either way.
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  SetAttributesOf(m_target.get(), FILE_ATTRIBUTE_NORMAL);
  return DeleteThroughHandle(m_target.get()) != FALSE;
}

ResultCode RestoreCall::Abandon(ResultCode code) noexcept {
  AbandonWrite();
  LogResult(code);
  return m_leaving ? Leave(code) : code;
}

}  // namespace

ResultCode RestoreFile(const WCHAR* descriptorPath, const WCHAR* name, const WCHAR* path,
                       const WCHAR* destPath, bool keepEntry, bool overwrite) noexcept {
  RestoreChoices choices;
  choices.keepEntry = keepEntry;
  choices.overwrite = overwrite;
  return RestoreFile(descriptorPath, name, path, destPath, choices);
}

ResultCode RestoreFile(const WCHAR* descriptorPath, const WCHAR* name, const WCHAR* path,
                       const WCHAR* destPath, const RestoreChoices& choices) noexcept {
  RestoreCall call(descriptorPath, name, path, destPath, choices);
  return RunWithoutExceptions(call);
}

}  // namespace keslet
