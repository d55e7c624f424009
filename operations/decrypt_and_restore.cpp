// KesletDecryptAndRestore: the export through which a host brings a file
// back out of the quarantine.
#include "operations/restore.h"

extern "C" KESLET_API ResultCode KesletDecryptAndRestore(const WCHAR* szDescriptorPath,
                                                         const WCHAR* szName, const WCHAR* szPath,
                                                         const WCHAR* szDestPath, int bKeepEntry,
                                                         int bOverwrite) {
  return keslet::RestoreFile(szDescriptorPath, szName, szPath, szDestPath, bKeepEntry != 0,
                             bOverwrite != 0);
}
