/*
 * Finds the quarantine folder through the registry and, for a command that may set one up, creates
 * and registers it first. PrepareMachine reads the configured value; when that fails and setUp is
 * given, ConfigureQuarantineFolder makes the directories, then writes the value, and the folder is
 * read again. Directories come first, so a failed creation leaves the registry unchanged.
 */
#include "cli/machine_setup.h"

#include "cli/quoted_text.h"
#include "frame/configuration.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

const WCHAR kQuarantineKey[] = L"SOFTWARE\\Corvane\\Corvane Quarantine";

// Windows keeps the configuration in the registry: without a quarantine
// folder there, one in the common application-data folder is configured.
bool ConfigureQuarantineFolder(Console& console, std::string& error) {
  WCHAR data[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, data))) {
    error = "the common application-data folder is unknown";
    return false;
  }
  WideString folder = WideString(data) + L"\\Corvane";
  // The result is not checked: the parent may exist already, and if it is missing, creating the
  // folder below it fails and is reported there.
  CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\Quarantine";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = "cannot create " + Quoted(WideToUtf8(folder).value_or("the quarantine folder")) +
            " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kQuarantineKey, 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    // REG_SZ data is sized in bytes with its terminating null: a path of 33 characters takes (33 +
    // 1) * 2 = 68.
    status = RegSetValueExW(key, L"QuarantineFolder", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(folder.c_str()),
                            static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    error = "cannot configure the quarantine folder in the registry (error " +
            std::to_string(status) + "); run once as an administrator";
    return false;
  }
  console.Note("set up a new quarantine in " + Quoted(WideToUtf8(folder).value_or("?")));
  return true;
}

}  // namespace

// Windows keeps the configuration in the registry and has no prefix.
void ApplyPrefixOptionEarly(int, char**) noexcept {}

std::optional<Machine> PrepareMachine(const MachineOptions& options, Console& console) {
  if (options.system || options.prefix) {
    console.Error("--prefix and --system choose a Linux prefix; Windows keeps the configuration "
                  "in the registry");
    return std::nullopt;
  }
  WCHAR folder[MAX_PATH] = {};
  if (!ReadQuarantineFolder(folder)) {
    if (!options.setUp) {
      console.Note("no quarantine folder is configured in the registry (keslet quarantine sets one up)");
      // An empty Machine, not nullopt: having no quarantine is a normal answer here, while nullopt
      // means an error was reported.
      return Machine{};
    }
    std::string error;
    // The folder comes from the same reader in both cases. An empty error means that the set-up
    // succeeded but this second read failed.
    if (!ConfigureQuarantineFolder(console, error) || !ReadQuarantineFolder(folder)) {
      console.Error(error.empty() ? "the new quarantine folder cannot be read back" : error);
      return std::nullopt;
    }
  }
  Machine machine;
  machine.quarantineFolder = WideString(folder);
  return machine;
}

}  // namespace keslet::cli
