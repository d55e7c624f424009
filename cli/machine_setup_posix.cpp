#include "cli/machine_setup.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/quoted_text.h"
#include "frame/configuration.h"
#include "platform/posix/drives.h"
#include "platform/posix/prefix.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

// The Debian place for a service's state.
constexpr char kSystemPrefix[] = "/var/lib/keslet";
constexpr char kQuarantineFolderName[] = "quarantine";
constexpr char kQuarantineKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Corvane Quarantine";

// Creates the missing directories of `path`; the last one with `mode`, so that
// a new prefix or quarantine folder is its owner's alone.
bool MakeDirectories(const std::filesystem::path& path, mode_t mode, std::string& error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) return true;
  if (path.has_parent_path() && path.parent_path() != path) {
    std::filesystem::create_directories(path.parent_path(), code);
    if (code) {
      error = "cannot create " + Quoted(path.parent_path().string()) + ": " + code.message();
      return false;
    }
  }
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    error = "cannot create " + Quoted(path.string()) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string RegistryText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Whether the prefix's registry.reg can be read at all: a broken one is the
// person's to repair, never to be overwritten.
bool RegistryReadable(std::string& error) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_QUERY_VALUE, &key);
  if (key != nullptr) RegCloseKey(key);
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
  error = Quoted(posix::PrefixPath("registry.reg")) +
          (status == ERROR_BADDB ? " is not a registry file the library can read"
                                 : " cannot be read (error " + std::to_string(status) + ")");
  return false;
}

bool QuarantineValueExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvane\\Corvane Quarantine", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD size = 0;
  const LONG status = RegQueryValueExW(key, u"QuarantineFolder", nullptr, nullptr, nullptr, &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS || status == ERROR_MORE_DATA;
}

// Adds the quarantine folder to registry.reg, creating the file when there is
// none; what the file holds already stays as it is.
bool ConfigureQuarantineFolder(const std::filesystem::path& prefix, Console& console,
                               std::string& error) {
  const std::filesystem::path folder = prefix / kQuarantineFolderName;
  if (!MakeDirectories(folder, 0700, error)) return false;
  std::optional<std::u16string> windowsFolder = posix::ToWindowsPath(folder.native());
  std::optional<std::string> value = windowsFolder ? WideToUtf8(*windowsFolder) : std::nullopt;
  if (!value) {
    error = "the library has no Windows name for " + Quoted(folder.string());
    return false;
  }
  const std::filesystem::path registry = prefix / "registry.reg";
  std::error_code code;
  const bool existed = std::filesystem::exists(registry, code);
  std::ofstream file(registry, std::ios::binary | std::ios::app);
  if (!existed) file << "Windows Registry Editor Version 5.00\r\n";
  file << "\r\n[" << kQuarantineKey << "]\r\n\"QuarantineFolder\"=" << RegistryText(*value) << "\r\n";
  file.close();
  if (!file) {
    error = "cannot write " + Quoted(registry.string());
    return false;
  }
  if (!existed) chmod(registry.c_str(), 0600);
  console.Note("set up a new quarantine in " + Quoted(folder.string()) + " (configured in " +
               Quoted(registry.string()) + ")");
  return true;
}

// The prefix `options` choose, absolute; nullopt with `error` set when they
// choose none that can be used.
std::optional<std::filesystem::path> ChosenPrefix(const MachineOptions& options, std::string& error) {
  std::string prefix;
  if (options.system && options.prefix) {
    error = "--system and --prefix choose two different prefixes; give one";
    return std::nullopt;
  }
  if (options.system) {
    if (geteuid() != 0) {
      error = "--system needs root: it keeps the quarantine in " + std::string(kSystemPrefix);
      return std::nullopt;
    }
    prefix = kSystemPrefix;
  } else if (options.prefix) {
    prefix = *options.prefix;
  } else {
    prefix = posix::PrefixDirectory();
  }
  std::error_code code;
  std::filesystem::path absolute = std::filesystem::absolute(prefix, code);
  if (code || prefix.empty()) {
    error = "no usable prefix directory: " + Quoted(prefix);
    return std::nullopt;
  }
  return absolute.lexically_normal();
}

}  // namespace

void ApplyPrefixOptionEarly(int argc, char** argv) noexcept {
  try {
    // The global options alone, up to the command; everything else is left
    // to the full parse in RunKeslet. This runs before the static objects of
    // this file too: CLI::App and plain options use none of the validators
    // (CLI::ExistingFile and the like) that CLI11's header defines as
    // objects of their own, so none is used before it is made.
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    app.prefix_command();
    MachineOptions options;
    std::string prefix;
    CLI::Option* prefixOption = app.add_option("--prefix", prefix);
    app.add_flag("--system", options.system);
    app.parse(argc, argv);
    if (prefixOption->count() > 0) options.prefix = prefix;
    if (!options.system && !options.prefix) return;
    std::string error;
    if (std::optional<std::filesystem::path> chosen = ChosenPrefix(options, error)) {
      setenv("KESLET_PREFIX", chosen->c_str(), 1);
    }
  } catch (...) {
    // Left to the full parse, which says what is wrong.
  }
}

std::optional<Machine> PrepareMachine(const MachineOptions& options, Console& console) {
  std::string error;
  const std::optional<std::filesystem::path> chosen = ChosenPrefix(options, error);
  if (!chosen) {
    console.Error(error);
    return std::nullopt;
  }
  const std::filesystem::path& absolute = *chosen;
  // The library reads the prefix from the environment at every call.
  setenv("KESLET_PREFIX", absolute.c_str(), 1);

  if (!MakeDirectories(absolute, 0700, error) || !RegistryReadable(error)) {
    console.Error(error);
    return std::nullopt;
  }
  Machine machine;
  WCHAR folder[MAX_PATH] = {};
  if (!ReadQuarantineFolder(folder)) {
    if (QuarantineValueExists()) {
      console.Error("the QuarantineFolder value in " + Quoted((absolute / "registry.reg").string()) +
                    " names no usable folder");
      return std::nullopt;
    }
    if (!ConfigureQuarantineFolder(absolute, console, error) || !ReadQuarantineFolder(folder)) {
      console.Error(error.empty() ? "the new quarantine folder cannot be read back" : error);
      return std::nullopt;
    }
  }
  machine.quarantineFolder = folder;
  return machine;
}

}  // namespace keslet::cli
