// Windows keeps no systemd journal; the Windows event log would need a
// registered event source, which an installer sets up, and the command has
// none: no event is written.
#include "cli/journal_events.h"

namespace keslet::cli {

bool EventsWanted() { return false; }

void WriteEvent(const EntryEvent&) noexcept {}

}  // namespace keslet::cli
