#include "cli/literal_folder.h"

#include "cli/native_path.h"

namespace keslet::cli {
namespace {

constexpr WideStringView kLiteralPrefix = TEXT("\\\\?\\");
constexpr WideStringView kLiteralNetworkPrefix = TEXT("\\\\?\\UNC\\");

bool StartsWith(WideStringView text, WideStringView start) {
  return text.size() >= start.size() && text.substr(0, start.size()) == start;
}

}  // namespace

std::optional<WideString> LiteralFolder(WideStringView libraryPath) {
  WideString folder;
  if (StartsWith(libraryPath, kLiteralPrefix)) {
    folder = WideString(libraryPath);
  } else {
    // Through the path this machine names, and back: the library's own
    // normalisation of the folder, which the literal form would skip.
    std::optional<std::string> shown = UserPath(libraryPath);
    std::optional<WideString> normalised = shown ? LibraryPath(*shown) : std::nullopt;
    if (!normalised || normalised->empty()) return std::nullopt;
    folder = std::move(*normalised);
    if (StartsWith(folder, kLiteralPrefix)) {
      // Already literal: the folder's own names needed it.
    } else if (StartsWith(folder, TEXT("\\\\"))) {
      folder = WideString(kLiteralNetworkPrefix) + folder.substr(2);
    } else {
      folder = WideString(kLiteralPrefix) + folder;
    }
  }
  if (folder.back() != TEXT('\\')) folder += TEXT('\\');
  return folder;
}

bool NeedsLiteralFolder(WideStringView name) {
  return !name.empty() && (name.back() == TEXT('.') || name.back() == TEXT(' '));
}

}  // namespace keslet::cli
