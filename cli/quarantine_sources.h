// What keslet quarantine is to quarantine, wherever the command line says
// the names are: on the command line, in a file or standard input (one a
// line, or NUL-separated as find -print0 writes them), in clamscan's or
// clamdscan's report (cli/clamscan_report.h), or in the environment clamd's
// VirusEvent gives its command. Each file comes with the detection name to
// record for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "platform/owners.h"

namespace keslet::cli {

struct SourceOptions {
  std::vector<std::string> paths;       // PATH...
  std::optional<std::string> filesFrom; // --files-from FILE, "-" for standard input
  bool nulSeparated = false;            // -0, --null
  std::optional<std::string> clamscan;  // --from-clamscan FILE
  bool fromEnvironment = false;         // --from-env
  std::string virus;                    // --virus NAME, for names that carry none
};

struct NamedSource {
  std::string path;  // as given (UTF-8 or the file system's bytes)
  std::string virus;
};

struct GatheredSources {
  std::vector<NamedSource> sources;
  // Some names the input gave could not be taken (reported on the console).
  bool refusedSome = false;
};

// nullopt after a reason that nothing can be quarantined was reported (an
// input that cannot be read, a command line that names no file).
std::optional<GatheredSources> GatherSources(const SourceOptions& options, Console& console);

// The detection name as an entry records it: at most `capacity` - 1 UTF-16
// units, cut where a character ends (never inside a surrogate pair), with a
// warning on the console when it had to be cut. Bytes that are not UTF-8
// become U+FFFD.
WideString RecordedDetectionName(const std::string& name, size_t capacity, Console& console);

}  // namespace keslet::cli
