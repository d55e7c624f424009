/*
 * Puts KesletInit's failure into words; only for a refused quarantine folder does it read the
 * configured path and check it again, so that the text can name the folder and its problem.
 */
#include "cli/library_start.h"

#include <new>

#include "cli/entry_text.h"
#include "cli/quoted_text.h"
#include "cli/result_words.h"
#include "frame/configuration.h"
#include "store/trusted_file.h"

namespace keslet::cli {

std::string LibraryStartFailure(ResultCode init) {
  std::string text = "the library cannot start: " + DescribeResult(init);
  if (init != KESLET_ERROR_NO_QUARANTINE_FOLDER) return text;
  WCHAR folder[MAX_PATH] = {};
  if (!ReadQuarantineFolder(folder)) return text;
  // The library's own judgement, again: it traced it only where logging is on.
  const TrustVerdict verdict = CheckTrustedFolderOrItsPlace(folder);
  // Nothing definite to add: the folder passes this time or cannot be opened, so the general text
  // stands alone.
  if (verdict || verdict.problem == TrustVerdict::Problem::kCannotOpen) return text;
  text += ": " + WithoutControls(Utf8(DescribeTrust(folder, verdict)));
  if (verdict.problem != TrustVerdict::Problem::kLink) text += WithoutControls(Utf8(UncheckedFolderHint()));
  return text;
}

}  // namespace keslet::cli
