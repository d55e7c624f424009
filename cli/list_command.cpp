// keslet list: one line per original file of every entry, and every entry
// that cannot be read, as such.
#include <algorithm>

#include "cli/commands.h"
#include "cli/entry_text.h"
#include "cli/folder_access.h"
#include "cli/parallel.h"
#include "cli/quarantine_folder.h"
#include "cli/quoted_text.h"
#include "cli/text_format.h"

namespace keslet::cli {
namespace {

struct Row {
  const LoadedEntry* loaded;
  const OriginalFileRecord* record;  // null for an entry without a readable record
};

std::string Column(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The library names every entry with letters, digits and "_" alone. Other
// names in the folder belong to no entry, and a script or a completion that
// takes the ids must never get a text that a shell could read as more.
bool IsPlainId(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

int RunList(Context& context, const ListOptions& options) {
  std::optional<std::vector<EntryFiles>> scanned = ScanFolder(context);
  if (!scanned) return kExitFailure;
  if (options.ids) {
    // The folder's names alone: no descriptor is read.
    for (const EntryFiles& files : *scanned) {
      if (IsPlainId(files.id)) context.console.Out(files.id);
    }
    return kExitSuccess;
  }
  // Descriptors are read in parallel: with thousands of entries that is most
  // of the command's time.
  std::vector<LoadedEntry> entries(scanned->size());
  ForEachInParallel(entries.size(), DefaultJobs(), [&](size_t i) {
    try {
      entries[i] = LoadEntry(std::move((*scanned)[i]));
    } catch (const std::bad_alloc&) {
      entries[i].files = std::move((*scanned)[i]);
      entries[i].problem = "not enough memory to read the descriptor";
      entries[i].entry.reset();
    }
  });

  std::vector<Row> rows;
  for (const LoadedEntry& loaded : entries) {
    if (loaded.entry && loaded.entry->FileCount() > 0) {
      for (const OriginalFileRecord& record : loaded.entry->files()) rows.push_back({&loaded, &record});
    } else {
      rows.push_back({&loaded, nullptr});
    }
  }
  auto path = [](const Row& row) { return row.record ? OriginalPath(*row.record) : WideString(); };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    switch (options.order) {
      case ListOrder::kName: return path(a) < path(b);
      case ListOrder::kSize: {
        const int64_t sizeA = a.record ? a.loaded->entry->size : -1;
        const int64_t sizeB = b.record ? b.loaded->entry->size : -1;
        return sizeA < sizeB;
      }
      case ListOrder::kTime:
      default: {
        const int64_t timeA = a.record ? a.record->dtime : INT64_MIN;
        const int64_t timeB = b.record ? b.record->dtime : INT64_MIN;
        return timeA < timeB;
      }
    }
  });

  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Row& row : rows) {
      nlohmann::json item;
      if (row.record) {
        item = FileJson(row.loaded->files, *row.loaded->entry, *row.record);
      } else {
        SetText(item, "id", row.loaded->files.id);
      }
      item["state"] = row.loaded->problem.empty() ? "complete" : "damaged";
      if (!row.loaded->problem.empty()) item["problem"] = row.loaded->problem;
      list.push_back(std::move(item));
    }
    context.console.Out(JsonText(list));
    return kExitSuccess;
  }

  // Every text of a line that a file or a descriptor gave is quoted, so that
  // a line is one entry whatever the names hold.
  std::vector<std::string> ids;
  size_t idWidth = 2;
  for (const Row& row : rows) {
    ids.push_back(Quoted(row.loaded->files.id));
    idWidth = std::max(idWidth, ids.back().size());
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const LoadedEntry& loaded = *row.loaded;
    std::string line = Column(ids[i], idWidth) + "  ";
    if (row.record) {
      const std::string virus = FixedText(loaded.entry->dvirus);
      line += LocalTime(row.record->dtime) + "  " +
              Column(HumanSize(static_cast<uint64_t>(std::max<LONGLONG>(loaded.entry->size, 0))), 10) +
              "  " + Column(virus.empty() ? "-" : Quoted(virus), 16) + "  " +
              QuotedPath(OriginalPath(*row.record));
      if (!loaded.problem.empty()) line += "  " + context.console.Bad("[" + loaded.problem + "]");
    } else {
      line += context.console.Bad(loaded.problem);
    }
    context.console.Out(line);
  }
  return kExitSuccess;
}

}  // namespace keslet::cli
