#include "cli/quarantine_sources.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/clamscan_report.h"
#include "cli/quoted_text.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

// The whole of a list file, or of standard input for "-"; nullopt after the
// reason was reported.
std::optional<std::string> ReadInput(const std::string& name, Console& console) {
  FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    console.Error("cannot read " + Quoted(name));
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) {
    console.Error("reading " + Quoted(name) + " failed");
    return std::nullopt;
  }
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool Exists(const std::string& path) {
  std::error_code code;
  return std::filesystem::symlink_status(std::filesystem::path(path), code).type() !=
         std::filesystem::file_type::not_found && !code;
}

// clamd 1.4 runs its VirusEvent command with these two variables alone: no
// PATH, no HOME, and the file's name never on the command line.
std::optional<NamedSource> FromEnvironment(Console& console) {
  const char* file = std::getenv("CLAM_VIRUSEVENT_FILENAME");
  const char* virus = std::getenv("CLAM_VIRUSEVENT_VIRUSNAME");
  if (file == nullptr || *file == '\0') {
    console.Error("--from-env: CLAM_VIRUSEVENT_FILENAME is not set (clamd's VirusEvent sets it)");
    return std::nullopt;
  }
  // clamd names what it scanned by its absolute path; a relative one would
  // be taken from the working directory, which is not where clamd found it.
  if (!std::filesystem::path(file).is_absolute()) {
    console.Error("--from-env: CLAM_VIRUSEVENT_FILENAME is not an absolute path: " + Quoted(file));
    return std::nullopt;
  }
  return NamedSource{file, virus != nullptr ? virus : ""};
}

}  // namespace

std::optional<GatheredSources> GatherSources(const SourceOptions& options, Console& console) {
  GatheredSources gathered;
  for (const std::string& path : options.paths) gathered.sources.push_back({path, options.virus});
  if (options.filesFrom) {
    std::optional<std::string> text = ReadInput(*options.filesFrom, console);
    if (!text) return std::nullopt;
    for (std::string& path : Split(*text, options.nulSeparated ? '\0' : '\n')) {
      gathered.sources.push_back({std::move(path), options.virus});
    }
  }
  if (options.clamscan) {
    std::optional<std::string> text = ReadInput(*options.clamscan, console);
    if (!text) return std::nullopt;
    ClamscanReport report = ReadClamscanReport(*text, Exists);
    for (const std::string& error : report.scannerErrors) console.Warning("the scanner reported " + error);
    for (const std::string& refusal : report.refused) console.Error(Quoted(*options.clamscan) + ", " + refusal);
    gathered.refusedSome = !report.refused.empty();
    for (Detection& detection : report.detections) {
      gathered.sources.push_back({std::move(detection.path), std::move(detection.name)});
    }
  }
  if (options.fromEnvironment) {
    std::optional<NamedSource> source = FromEnvironment(console);
    if (!source) return std::nullopt;
    gathered.sources.push_back(std::move(*source));
  }
  if (gathered.sources.empty() && !gathered.refusedSome && options.paths.empty() && !options.filesFrom &&
      !options.clamscan) {
    console.Error("no file to quarantine: give PATH, --files-from, --from-clamscan or --from-env");
    return std::nullopt;
  }
  return gathered;
}

WideString RecordedDetectionName(const std::string& name, size_t capacity, Console& console) {
  WideString wide = Utf8ToWide(name).value_or(WideString());
  // A NUL would end the recorded name early; no scanner sends one.
  wide = wide.substr(0, wide.find(TEXT('\0')));
  if (wide.size() < capacity) return wide;
  size_t length = capacity - 1;
  // The high half of a surrogate pair never ends the name without its low half.
  if (wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF) --length;
  wide.resize(length);
  console.Warning("the detection name " + Quoted(name) + " is longer than the " + std::to_string(capacity - 1) +
                  " characters an entry holds; recorded as " + Quoted(WideToUtf8(wide).value_or("")));
  return wide;
}

}  // namespace keslet::cli
