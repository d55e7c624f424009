/*
 * Keeps a shared list with one slot per running quarantine, and a sum of finished bytes, both
 * under one lock. A Watch adds its slot when made, fills it when the data file is created, and on
 * destruction trades it for the source's size.
 */
#include "cli/quarantine_progress.h"

#include <filesystem>
#include <vector>

#include "cli/native_path.h"

namespace keslet::cli {

QuarantineProgress::Watch::Watch(QuarantineProgress& progress) : m_progress(progress) {
  std::lock_guard<std::mutex> guard(progress.m_lock);
  // List iterators stay valid while other watches come and go, so the slot can be kept.
  m_slot = progress.m_running.emplace(progress.m_running.end());
}

QuarantineProgress::Watch::~Watch() {
  std::lock_guard<std::mutex> guard(m_progress.m_lock);
  // Both changes happen under one lock, so Sample never counts a file twice or misses it between
  // them.
  m_progress.m_running.erase(m_slot);
  m_progress.m_doneBytes += m_sourceSize;
}

void QuarantineProgress::Watch::DataFileCreated(const WideString& path) noexcept {
  std::lock_guard<std::mutex> guard(m_progress.m_lock);
  try {
    *m_slot = path;
  } catch (const std::bad_alloc&) {
    // Only the bar and the line that names the entry miss it.
  }
}

std::optional<WideString> QuarantineProgress::Watch::dataFile() const {
  std::lock_guard<std::mutex> guard(m_progress.m_lock);
  return *m_slot;
}

uint64_t QuarantineProgress::Sample() {
  std::vector<WideString> running;
  uint64_t done = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::optional<WideString>& dataFile : m_running) {
      if (dataFile) running.push_back(*dataFile);
    }
    done = m_doneBytes;
  }
  // Sizes are read after the lock is released, so a slow disk does not hold up the quarantines. A
  // file that cannot be measured adds nothing.
  for (const WideString& dataFile : running) {
    std::optional<std::filesystem::path> path = FileSystemPath(dataFile);
    std::error_code code;
    const uintmax_t size = path ? std::filesystem::file_size(*path, code) : 0;
    if (!code) done += size;
  }
  return done;
}

}  // namespace keslet::cli
