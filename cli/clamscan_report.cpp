#include "cli/clamscan_report.h"

#include <optional>

#include "cli/quoted_text.h"

namespace keslet::cli {
namespace {

constexpr std::string_view kFound = " FOUND";
constexpr std::string_view kError = " ERROR";
// How far a detection is joined with those after it to see whether they
// are one path: paths longer than Linux's, or with more newlines than this
// in a row of lines that all look like detections, are not looked for.
constexpr size_t kMostJoinedLines = 8;
constexpr size_t kLongestPath = 4096;

// The lines of one detection, or of one of the scanner's errors.
struct Group {
  std::string text;  // its lines, joined with the newlines between them
  size_t first = 0, last = 0;
  bool detection = false;  // else one of the scanner's errors
  std::string path, name;
};

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "PATH: TEXT" + `end`: the place of the ": " before TEXT, in the last line.
std::optional<size_t> Separator(std::string_view joined, std::string_view lastLine, std::string_view end) {
  if (!EndsWith(lastLine, end)) return std::nullopt;
  const std::string_view body = lastLine.substr(0, lastLine.size() - end.size());
  const size_t at = body.rfind(": ");
  if (at == std::string_view::npos) return std::nullopt;
  return joined.size() - lastLine.size() + at;
}

std::string Lines(size_t first, size_t last) {
  return first == last ? "line " + std::to_string(first)
                       : "lines " + std::to_string(first) + " to " + std::to_string(last);
}

std::vector<Group> GroupLines(std::string_view text, std::vector<std::string>& refused) {
  std::vector<Group> groups;
  std::string pending;
  size_t first = 0, number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (pending.empty() && first == 0) first = number;
    std::string joined = first == number ? std::string(line) : pending + "\n" + std::string(line);
    Group group;
    if (std::optional<size_t> at = Separator(joined, line, kFound)) {
      group.detection = true;
      group.path = joined.substr(0, *at);
      group.name = joined.substr(*at + 2, joined.size() - *at - 2 - kFound.size());
    } else if (std::optional<size_t> at = Separator(joined, line, kError)) {
      group.path = joined.substr(0, *at);
    } else {
      pending = std::move(joined);
      continue;
    }
    group.text = std::move(joined);
    group.first = first;
    group.last = number;
    groups.push_back(std::move(group));
    pending.clear();
    first = 0;
  }
  if (first != 0) {
    refused.push_back(Lines(first, number) + ": " + Quoted(pending) +
                      " ends no detection (the output is cut short, or is not clamscan's)");
  }
  return groups;
}

}  // namespace

ClamscanReport ReadClamscanReport(std::string_view text, const std::function<bool(const std::string&)>& exists) {
  ClamscanReport report;
  const std::vector<Group> groups = GroupLines(text, report.refused);
  bool afterMissing = false;  // the group before named nothing
  for (size_t i = 0; i < groups.size(); ++i) {
    const Group& group = groups[i];
    // The paths that joining this group with the ones after it would give,
    // where one names a file.
    std::vector<std::pair<size_t, std::string>> joins;
    std::string joined = group.text;
    for (size_t j = i + 1; j < groups.size() && j - i < kMostJoinedLines && joined.size() < kLongestPath; ++j) {
      if (groups[j].detection && exists(joined + "\n" + groups[j].path)) joins.emplace_back(j, joined + "\n" + groups[j].path);
      joined += "\n" + groups[j].text;
    }
    const bool own = !group.path.empty() && exists(group.path);
    const bool suspect = afterMissing;
    afterMissing = false;
    if (joins.empty()) {
      if (suspect) {
        report.refused.push_back(Lines(group.first, group.last) + ": " + Quoted(group.path) +
                                 " is not taken: it may be the rest of the path before it, which names nothing");
        continue;
      }
      if (!group.detection) {
        report.scannerErrors.push_back(Quoted(group.text));
        continue;
      }
      if (!own) {
        report.refused.push_back(Lines(group.first, group.last) + ": " + Quoted(group.path) + " names nothing");
        afterMissing = true;
        continue;
      }
      report.detections.push_back({group.path, group.name, group.last});
      continue;
    }
    if (joins.size() == 1 && !own && !suspect) {
      const Group& end = groups[joins.front().first];
      report.detections.push_back({joins.front().second, end.name, end.last});
      i = joins.front().first;
      continue;
    }
    // More than one reading names files: none of the paths is taken.
    const size_t last = joins.back().first;
    std::string readings = own ? Quoted(group.path) : std::string();
    for (const auto& [end, path] : joins) readings += (readings.empty() ? "" : ", ") + Quoted(path);
    report.refused.push_back(Lines(group.first, groups[last].last) +
                             " can be read as more than one path, so none is taken: " + readings);
    i = last;
  }
  return report;
}

}  // namespace keslet::cli
