/*
 * Turns what a restore could not keep into words and an exit status. Run hands the object itself
 * to RestoreFile as observer, so MetadataNotKept and TargetFailed gather losses and the target's
 * error in the members, and Report reads them afterwards. Run therefore comes before Report, and
 * since nothing clears the lists, each restore needs an object of its own.
 */
#include "cli/metadata_losses.h"

#include <new>

#include "cli/commands.h"
#include "cli/quoted_text.h"
#include "cli/result_words.h"
#include "cli/security_record.h"

namespace keslet::cli {

std::string RefusalWords(DWORD error) {
  switch (error) {
    case ERROR_INVALID_OWNER: return "the file system cannot give the owner";
    case ERROR_INVALID_PRIMARY_GROUP: return "the file system cannot give the group";
    case ERROR_INVALID_ACL: return "the file system cannot keep the access list";
    case ERROR_PRIVILEGE_NOT_HELD: return "the file system cannot keep the mode";
    // Both codes share one wording; a code without a case is shown by number, so 5 gives "error
    // 5".
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return "the file system does not support it";
    case ERROR_INVALID_NAME: return "the file system cannot hold the name";
    case ERROR_FILE_TOO_LARGE: return "too large for the file system";
    default: return "error " + std::to_string(error);
  }
}

std::string DescribeLostRecord(const MetadataLoss& loss) {
  switch (loss.streamId) {
    case BACKUP_SECURITY_DATA: {
      const SecurityFacts facts = DescribeSecurityRecord(loss.contents);
      // A record that cannot be described, or that yields no fields, is still named as a whole, so
      // the loss is never reported with an empty description.
      if (!facts.problem.empty() || facts.fields.empty()) return "the security record";
      std::string text;
      for (const auto& [field, value] : facts.fields) {
        if (!text.empty()) text += ", ";
        // An access list's entries, one a line where it is shown, go on one line here.
        std::string oneLine = value;
        // Done before WithoutControls, while the line breaks can still be told apart: "a\nb"
        // becomes "a,b".
        for (char& c : oneLine) c = c == '\n' ? ',' : c;
        text += field + " " + WithoutControls(oneLine);
      }
      return text;
    }
    case BACKUP_EA_DATA: return DescribeExtendedAttributes(loss.contents);
    case BACKUP_ALTERNATE_DATA: return DescribeAlternateStream(loss.streamName);
    default: return "a stream of kind " + std::to_string(loss.streamId);
  }
}

ResultCode MetadataAwareRestore::Run(const WCHAR* descriptor, const WCHAR* name, const WCHAR* directory,
                                     const WCHAR* destination, bool keepEntry, bool overwrite) {
  RestoreChoices choices;
  choices.keepEntry = keepEntry;
  // Kept for Report, which leaves out its closing note when the caller had asked for the entry to
  // stay.
  m_keepEntry = keepEntry;
  choices.overwrite = overwrite;
  choices.dataOnly = m_dataOnly;
  choices.removeEntryDespiteLosses = m_removeEntry;
  choices.observer = this;
  return RestoreFile(descriptor, name, directory, destination, choices);
}

// A piece left out of a restore goes to m_leftOut, which Report reads on success; any other goes
// to m_refused, which it reads on failure. The override is noexcept, so running out of memory
// while building the text must be caught here or the program would end.
void MetadataAwareRestore::MetadataNotKept(const MetadataLoss& loss) noexcept {
  try {
    std::string text = DescribeLostRecord(loss) + " (" + RefusalWords(loss.error) + ")";
    (loss.leftOut ? m_leftOut : m_refused).push_back(std::move(text));
  } catch (const std::bad_alloc&) {
  }
}

void MetadataAwareRestore::TargetFailed(DWORD error) noexcept { m_targetError = error; }

int MetadataAwareRestore::Report(Console& console, const std::string& target, const std::string& entryId,
                                 ResultCode result) const {
  // On failure everything goes into one error message: the result, a read-only target, then each
  // refused piece.
  if (result != KESLET_ERROR_SUCCESS) {
    std::string message = target + ": " + DescribeResult(result);
    if (m_targetError == ERROR_WRITE_PROTECT) message += ": read-only file system";
    for (const std::string& refused : m_refused) message += "; not kept: " + refused;
    // Offered only when metadata was refused and the user has not already given --data-only, since
    // repeating the option would be no help.
    if (!m_refused.empty() && !m_dataOnly) message += "; --data-only brings the data back without it";
    console.Error(message);
    return kExitFailure;
  }
  for (const std::string& lost : m_leftOut) console.Warning(target + ": not kept: " + lost);
  console.Out("restored " + target + (m_leftOut.empty() ? "" : " without some of its metadata"));
  if (m_leftOut.empty()) return kExitSuccess;
  // With --remove-entry or a request to keep the entry, the user has already chosen what becomes
  // of it. The exit status is kExitMetadataLost either way.
  if (!m_removeEntry && !m_keepEntry)
    console.Note(entryId + " stays in the quarantine with what the file lost (--remove-entry takes it out)");
  return kExitMetadataLost;
}

}  // namespace keslet::cli
