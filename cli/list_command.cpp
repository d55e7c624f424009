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

// Both pointers lead into RunList's `entries`, which must not be resized or moved from while rows
// exist.
struct Row {
  const LoadedEntry* loaded;
  const OriginalFileRecord* record;  // null for an entry without a readable record
};

// Text longer than the column is kept whole and pushes the rest of its line to the right.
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

enum class ListOrder { kTime, kName, kSize };
enum class ListForm { kText, kJson, kJsonLines, kIds };
struct ListOptions {
  ListForm form = ListForm::kText;
  ListOrder order = ListOrder::kTime;
};

// The facts list gathers: every entry's descriptor read, one row per
// original file, in the order asked for.
struct Listing {
  std::vector<LoadedEntry> entries;
  std::vector<Row> rows;
};

void Sort(std::vector<Row>& rows, ListOrder order) {
  auto path = [](const Row& row) { return row.record ? OriginalPath(*row.record) : WideString(); };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    switch (order) {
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
}

void Gather(Listing& listing, std::vector<EntryFiles> scanned, ListOrder order) {
  // Descriptors are read in parallel: with thousands of entries that is most
  // of the command's time.
  listing.entries.resize(scanned.size());
  ForEachInParallel(scanned.size(), DefaultJobs(), [&](size_t i) {
    try {
      listing.entries[i] = LoadEntry(std::move(scanned[i]));
    } catch (const std::bad_alloc&) {
      listing.entries[i].files = std::move(scanned[i]);
      listing.entries[i].problem = "not enough memory to read the descriptor";
      listing.entries[i].entry.reset();
    }
  });
  for (const LoadedEntry& loaded : listing.entries) {
    if (loaded.entry && loaded.entry->FileCount() > 0) {
      for (const OriginalFileRecord& record : loaded.entry->files()) listing.rows.push_back({&loaded, &record});
    } else {
      listing.rows.push_back({&loaded, nullptr});
    }
  }
  Sort(listing.rows, order);
}

nlohmann::json RowJson(const Row& row) {
  nlohmann::json item;
  if (row.record) {
    item = FileJson(row.loaded->files, *row.loaded->entry, *row.record);
  } else {
    SetText(item, "id", row.loaded->files.id);
  }
  item["state"] = row.loaded->problem.empty() ? "complete" : "damaged";
  if (!row.loaded->problem.empty()) item["problem"] = row.loaded->problem;
  return item;
}

void PrintJson(Console& console, const Listing& listing) {
  nlohmann::json list = nlohmann::json::array();
  for (const Row& row : listing.rows) list.push_back(RowJson(row));
  console.Out(JsonText(list));
}

// One entry a line, for log shippers and line-oriented tools (jq -c's form).
void PrintJsonLines(Console& console, const Listing& listing) {
  for (const Row& row : listing.rows) console.Out(JsonLine(RowJson(row)));
}

// Every text of a line that a file or a descriptor gave is quoted, so that a
// line is one entry whatever the names hold.
void PrintText(Console& console, const Listing& listing) {
  std::vector<std::string> ids;
  size_t idWidth = 2;
  for (const Row& row : listing.rows) {
    ids.push_back(Quoted(row.loaded->files.id));
    idWidth = std::max(idWidth, ids.back().size());
  }
  for (size_t i = 0; i < listing.rows.size(); ++i) {
    const Row& row = listing.rows[i];
    const LoadedEntry& loaded = *row.loaded;
    std::string line = Column(ids[i], idWidth) + "  ";
    if (row.record) {
      const std::string virus = FixedText(loaded.entry->dvirus);
      line += LocalTime(row.record->dtime) + "  " +
              Column(HumanSize(static_cast<uint64_t>(std::max<LONGLONG>(loaded.entry->size, 0))), 10) + "  " +
              Column(virus.empty() ? "-" : Quoted(virus), 16) + "  " + QuotedPath(OriginalPath(*row.record));
      if (!loaded.problem.empty()) line += "  " + console.Bad("[" + loaded.problem + "]");
    } else {
      line += console.Bad(loaded.problem);
    }
    console.Out(line);
  }
}

int RunList(Context& context, const ListOptions& options) {
  std::optional<std::vector<EntryFiles>> scanned = ScanFolder(context);
  if (!scanned) return kExitFailure;
  if (options.form == ListForm::kIds) {
    // The folder's names alone: no descriptor is read.
    for (const EntryFiles& files : *scanned) {
      if (IsPlainId(files.id)) context.console.Out(files.id);
    }
    return kExitSuccess;
  }
  Listing listing;
  Gather(listing, std::move(*scanned), options.order);
  switch (options.form) {
    case ListForm::kJson: PrintJson(context.console, listing); break;
    case ListForm::kJsonLines: PrintJsonLines(context.console, listing); break;
    default: PrintText(context.console, listing); break;
  }
  return kExitSuccess;
}

}  // namespace

void AddListCommand(CommandSet& commands) {
  auto options = std::make_shared<ListOptions>();
  auto order = std::make_shared<std::string>("time");
  CLI::App* list = commands.Add("list", "Show the entries, one line per original file",
                                "list [--json | --json-lines | --ids] [--sort time|name|size]",
                                [options, order](Context& context) {
                                  options->order = *order == "name"   ? ListOrder::kName
                                                   : *order == "size" ? ListOrder::kSize
                                                                      : ListOrder::kTime;
                                  return RunList(context, *options);
                                });
  CLI::Option* json = list->add_flag_callback("--json", [options] { options->form = ListForm::kJson; },
                                              "Write a JSON array of the entries");
  CLI::Option* lines = list->add_flag_callback("--json-lines", [options] { options->form = ListForm::kJsonLines; },
                                               "Write one JSON object a line, one line per original file");
  list->add_flag_callback("--ids", [options] { options->form = ListForm::kIds; },
                          "Only the ids, one a line (ids of letters, digits and _ alone; for scripts and completion)")
      ->excludes(json)
      ->excludes(lines);
  json->excludes(lines);
  list->add_option("--sort", *order, "Order by quarantine time, original path or size")
      ->check(CLI::IsMember({"time", "name", "size"}).description(""))
      ->type_name("time|name|size");
}

}  // namespace keslet::cli
