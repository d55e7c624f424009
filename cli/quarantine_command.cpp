// keslet quarantine: one entry per file, several files at once.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "cli/commands.h"
#include "cli/entry_text.h"
#include "cli/native_path.h"
#include "cli/parallel.h"
#include "cli/progress_bar.h"
#include "cli/quarantine_folder.h"
#include "cli/result_words.h"
#include "frame/module_state.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

// KesletCopyAndCrypt's flag bit that deletes the source once the entry is
// written.
constexpr int kDeleteSource = 0x1;

struct Source {
  std::string given;    // as the person typed it
  WideString library;   // as the library names it
  uint64_t size = 0;
};

ULONGLONG CurrentEntryCounter() {
  ModuleLockGuard guard(NameCounterLock);
  return EntryCounter;
}

// The data file that number `counter` of this session names, as the
// quarantine forms it.
WideString DataFileOfCounter(ULONGLONG counter) {
  return WideString(QuarantineFolderPath) + TEXT("\\") + SessionPrefix + TEXT("_") +
         Utf8ToWide(std::to_string(counter)).value_or(TEXT("")) + TEXT(".zrq");
}

// The export does not say which entry it made. The numbers it took lie
// between the counter before and after the call; the entry is the one among
// them whose descriptor records this source (the last, should an earlier
// run have left one for the same path).
std::optional<std::string> FindEntryMade(const Source& source, ULONGLONG first, ULONGLONG end,
                                         std::optional<ULONGLONG>& counter) {
  std::optional<std::string> made;
  for (ULONGLONG k = first; k < end; ++k) {
    const WideString descriptor = DescriptorPathOf(DataFileOfCounter(k));
    QuarantineEntry entry;
    if (!entry.LoadDescriptor(descriptor.c_str())) continue;
    for (const OriginalFileRecord& record : entry.files()) {
      if (OriginalPath(record) == source.library) {
        made = Utf8(WideString(SessionPrefix) + TEXT("_") + Utf8ToWide(std::to_string(k)).value_or(TEXT("")));
        counter = k;
      }
    }
  }
  return made;
}

// Bytes written so far: the sizes of the finished files, and of the data
// files that the running quarantines are writing.
class QuarantineProgress {
 public:
  void Started(ULONGLONG counter) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running.insert(counter);
  }
  void Finished(ULONGLONG startCounter, std::optional<ULONGLONG> made, uint64_t size) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running.erase(m_running.find(startCounter));
    if (made) m_finished.insert(*made);
    m_doneBytes += size;
  }
  uint64_t Sample() {
    std::set<ULONGLONG> finished;
    ULONGLONG lowest = 0;
    uint64_t done = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_running.empty()) return m_doneBytes;
      lowest = *m_running.begin();
      finished.insert(m_finished.lower_bound(lowest), m_finished.end());
      done = m_doneBytes;
    }
    const ULONGLONG end = CurrentEntryCounter();
    for (ULONGLONG k = lowest; k < end; ++k) {
      if (finished.count(k) != 0) continue;
      std::optional<std::filesystem::path> path = FileSystemPath(DataFileOfCounter(k));
      std::error_code code;
      const uintmax_t size = path ? std::filesystem::file_size(*path, code) : 0;
      if (!code) done += size;
    }
    return done;
  }

 private:
  std::mutex m_lock;
  std::multiset<ULONGLONG> m_running;
  std::set<ULONGLONG> m_finished;
  uint64_t m_doneBytes = 0;
};

}  // namespace

int RunQuarantine(Context& context, const QuarantineOptions& options) {
  Console& console = context.console;
  std::optional<WideString> virus = Utf8ToWide(options.virus);
  if (!virus || virus->size() >= kDetectionNameCapacity || virus->find(TEXT('\0')) != WideString::npos) {
    console.Error("the detection name must be at most " + std::to_string(kDetectionNameCapacity - 1) +
                  " characters");
    return kExitUsage;
  }
  bool all = true;
  std::vector<Source> sources;
  std::set<WideString> seen;
  for (const std::string& given : options.paths) {
    std::optional<WideString> library = LibraryPath(given);
    if (!library) {
      console.Error(given + ": the library has no name for this path (error " +
                    std::to_string(GetLastError()) + ")");
      all = false;
      continue;
    }
    if (!seen.insert(*library).second) continue;
    Source source{given, *library, 0};
    std::optional<std::filesystem::path> path = FileSystemPath(*library);
    std::error_code code;
    if (path && std::filesystem::is_regular_file(*path, code)) {
      source.size = std::filesystem::file_size(*path, code);
      const uintmax_t links = std::filesystem::hard_link_count(*path, code);
      if (!code && links > 1) {
        console.Warning(given + " has " + std::to_string(links - 1) +
                        " other hard link(s): its contents stay reachable through them");
      }
    }
    sources.push_back(std::move(source));
  }
  if (sources.empty()) return kExitFailure;

  const ResultCode init = KesletInit(0);
  if (init != KESLET_ERROR_SUCCESS) {
    console.Error("the library cannot start: " + DescribeResult(init));
    return kExitFailure;
  }
  const int flags = options.keepSource ? 0 : kDeleteSource;
  uint64_t total = 0;
  for (const Source& source : sources) total += source.size;
  QuarantineProgress watched;
  std::atomic<bool> allDone{true};
  {
    ProgressBar progress(console, total, [&] { return watched.Sample(); });
    ForEachInParallel(sources.size(), options.jobs != 0 ? options.jobs : DefaultJobs(), [&](size_t i) {
      const Source& source = sources[i];
      const ULONGLONG first = CurrentEntryCounter();
      watched.Started(first);
      const ResultCode result = KesletCopyAndCrypt(source.library.c_str(), virus->c_str(), flags);
      std::optional<ULONGLONG> counter;
      std::optional<std::string> id;
      if (result == KESLET_ERROR_SUCCESS || result == KESLET_ERROR_NEED_REBOOT) {
        try {
          id = FindEntryMade(source, first, CurrentEntryCounter(), counter);
        } catch (const std::bad_alloc&) {
        }
      }
      watched.Finished(first, counter, source.size);
      if (result == KESLET_ERROR_SUCCESS) {
        console.Out(id.value_or("?") + "  " + source.given);
      } else if (result == KESLET_ERROR_NEED_REBOOT) {
        console.Out(id.value_or("?") + "  " + source.given + "  (" + DescribeResult(result) + ")");
      } else {
        console.Error(source.given + ": " + DescribeResult(result));
        allDone = false;
      }
    });
  }
  KesletUninit();
  return all && allDone ? kExitSuccess : kExitFailure;
}

}  // namespace keslet::cli
