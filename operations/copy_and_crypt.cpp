// KesletCopyAndCrypt: the export through which a host moves a file into the
// quarantine.
#include "operations/quarantine.h"

extern "C" KESLET_API ResultCode KesletCopyAndCrypt(const WCHAR* szFilePath, const WCHAR* szVirusName,
                                                    int nFlags) {
  return keslet::QuarantineFile(szFilePath, szVirusName, nFlags);
}
