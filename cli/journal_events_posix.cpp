#include "cli/journal_events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <vector>

#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// Each kind's MESSAGE_ID (journalctl MESSAGE_ID=...): made once with
// systemd-id128 new, and never to change, since journal queries name them.
const char* MessageId(EventKind kind) {
  switch (kind) {
    case EventKind::kQuarantine: return "6b8d2f4c0a9e4d57b1e3c2a9f0d4e611";
    case EventKind::kRestore: return "0f7a93c5e21b4c8e9d6a4b2c81e7f302";
    case EventKind::kDelete: return "a45c1e8b7d2f49e0b3c6d9a1f8e2b743";
    case EventKind::kPurge: return "d3b9e07c4a5f4e21a8c7b6d5e4f3a284";
    case EventKind::kPendingDeletion: return "58e1c4a7b3d94f60a2e5c8b1d7f6e935";
  }
  return "";
}

const char* KindName(EventKind kind) {
  switch (kind) {
    case EventKind::kQuarantine: return "quarantine";
    case EventKind::kRestore: return "restore";
    case EventKind::kDelete: return "delete";
    case EventKind::kPurge: return "purge";
    case EventKind::kPendingDeletion: return "pending-deletion";
  }
  return "";
}

const char* Sink() {
  const char* sink = std::getenv("KESLET_JOURNAL_SINK");
  return sink != nullptr && *sink != '\0' ? sink : nullptr;
}

// The event's fields, as the journal takes them: NAME=value, values as
// bytes (a path that is not UTF-8 stays as it is).
std::vector<std::pair<std::string, std::string>> Fields(const EntryEvent& event) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"MESSAGE_ID", MessageId(event.kind)},
      {"MESSAGE", event.message},
      {"PRIORITY", event.result == "done" ? "6" : "4"},
      {"SYSLOG_IDENTIFIER", "keslet"},
      {"KESLET_EVENT", KindName(event.kind)},
      {"KESLET_RESULT", event.result},
  };
  if (!event.entryId.empty()) fields.emplace_back("KESLET_ENTRY_ID", event.entryId);
  if (!event.originalPath.empty()) fields.emplace_back("KESLET_ORIGINAL_PATH", event.originalPath);
  if (!event.detection.empty()) fields.emplace_back("KESLET_DETECTION", event.detection);
  if (event.size) fields.emplace_back("KESLET_SIZE", std::to_string(*event.size));
  if (!event.sha256.empty()) fields.emplace_back("KESLET_SHA256", event.sha256);
  return fields;
}

// One line of JSON, appended whole: journalctl's form, where a value that
// is not UTF-8 is an array of its bytes.
void WriteToSink(const char* sink, const std::vector<std::pair<std::string, std::string>>& fields) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : fields) {
    if (IsValidUtf8(value)) {
      object[name] = value;
    } else {
      nlohmann::json bytes = nlohmann::json::array();
      for (unsigned char byte : value) bytes.push_back(byte);
      object[name] = bytes;
    }
  }
  const std::string line = object.dump() + "\n";
  const int fd = open(sink, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t wrote = write(fd, line.data(), line.size());
  (void)wrote;
  close(fd);
}

}  // namespace

bool EventsWanted() {
  if (Sink() != nullptr) return true;
  struct stat facts {};
  return stat(kJournalSocket, &facts) == 0 && S_ISSOCK(facts.st_mode);
}

void WriteEvent(const EntryEvent& event) noexcept {
  try {
    if (!EventsWanted()) return;
    const auto fields = Fields(event);
    if (const char* sink = Sink()) {
      WriteToSink(sink, fields);
      return;
    }
    std::vector<std::string> texts;
    texts.reserve(fields.size());
    for (const auto& [name, value] : fields) texts.push_back(name + "=" + value);
    std::vector<iovec> vector;
    for (std::string& text : texts) vector.push_back({text.data(), text.size()});
    sd_journal_sendv(vector.data(), static_cast<int>(vector.size()));
  } catch (...) {
    // An event that cannot be made changes nothing of what was done.
  }
}

}  // namespace keslet::cli
