// Built, with the program's own entry, into the keslet that the command-line
// tests run under Wine for quarantine and restore: Wine's BackupRead and
// BackupWrite are stubs, and only a process can patch the tests' own
// (tests/support/wine_backup_shim.h) into its imports. This does it while the
// program starts, before any command runs; on Windows it does nothing.
#include "tests/support/wine_backup_shim.h"

namespace {

const keslet::testing::WineBackupShims kShims =
    keslet::testing::InstallWineBackupShim(GetModuleHandleW(nullptr));

}  // namespace
