#include "cli/machine_setup.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cli/quoted_text.h"
#include "frame/configuration.h"
#include "platform/posix/drives.h"
#include "platform/posix/prefix.h"
#include "platform/posix/trusted_files.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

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

// Why a file of the prefix cannot be read, in words: what its owner and mode
// say, or what the system said, rather than the Win32 error's number.
std::string UnreadableReason(const std::string& path, LONG status) {
  // The stand-in's own rule for its files, in its own words (trusted_files.h).
  const posix::TrustedOpen trusted = posix::OpenTrustedFile(path, O_RDONLY);
  if (trusted.problem == posix::TrustedOpen::Problem::kFolderOnTheWay) {
    return "the folder " + Quoted(trusted.where) + " on the way " + trusted.reason +
           ", so the library does not trust it";
  }
  if (trusted.refused()) return "it " + trusted.reason + ", so the library does not trust it";
  if (trusted.problem == posix::TrustedOpen::Problem::kFailed && trusted.error == EACCES) {
    return "permission denied (user " + UserName(geteuid()) + ")";
  }
  switch (status) {
    case ERROR_ACCESS_DENIED: return "permission denied (user " + UserName(geteuid()) + ")";
    case ERROR_PATH_NOT_FOUND: return "a folder on its path is missing or not a folder";
    case ERROR_NOT_ENOUGH_MEMORY: return "not enough memory";
    default: return "the system refused it (Windows error " + std::to_string(status) + ")";
  }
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
  const std::string path = posix::PrefixPath("registry.reg");
  error = Quoted(path) + (status == ERROR_BADDB ? " is not a registry file the library can read"
                                                : " cannot be read: " + UnreadableReason(path, status));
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
  // Quarantines that find no quarantine at once (the hooks of one burst of
  // clamd's detections on a fresh machine) set up one: each takes the
  // prefix's lock, and one that finds the value there by then uses it.
  const int lock = open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    error = "cannot lock " + Quoted(prefix.string()) + ": " + std::strerror(errno);
    return false;
  }
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};
  if (QuarantineValueExists()) return true;
  // The new file is written whole beside the old one and renamed over it,
  // so that a reader sees the old file or the new one, never half of it.
  std::string text;
  struct stat old {};
  const bool existed = lstat(registry.c_str(), &old) == 0;
  if (existed) {
    // Read as the library reads it: never through a link, never a file that
    // someone else could have written.
    posix::TrustedOpen in = posix::OpenTrustedFile(registry.string(), O_RDONLY);
    char buffer[65536];
    ssize_t got = in.fd ? 1 : -1;
    while (got > 0) {
      got = posix::RetryOnEintr([&] { return read(in.fd.get(), buffer, sizeof buffer); });
      if (got > 0) text.append(buffer, static_cast<size_t>(got));
    }
    if (got < 0) {
      error = "cannot read " + Quoted(registry.string()) + ": " + UnreadableReason(registry.string(), ERROR_ACCESS_DENIED);
      return false;
    }
  } else {
    text = "Windows Registry Editor Version 5.00\r\n";
  }
  text += "\r\n[" + std::string(kQuarantineKey) + "]\r\n\"QuarantineFolder\"=" + RegistryText(*value) + "\r\n";
  const std::filesystem::path written = prefix / ("registry.reg.new-" + std::to_string(getpid()));
  const int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool done = fd >= 0;
  for (size_t at = 0; done && at < text.size();) {
    const ssize_t wrote = write(fd, text.data() + at, text.size() - at);
    done = wrote > 0;
    if (done) at += static_cast<size_t>(wrote);
  }
  if (done && existed) done = fchown(fd, old.st_uid, old.st_gid) == 0 && fchmod(fd, old.st_mode & 07777) == 0;
  done = done && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  done = done && rename(written.c_str(), registry.c_str()) == 0;
  if (!done) {
    unlink(written.c_str());
    error = "cannot write " + Quoted(registry.string()) + ": " + std::strerror(errno);
    return false;
  }
  console.Note("set up a new quarantine in " + Quoted(folder.string()) + " (configured in " +
               Quoted(registry.string()) + ")");
  return true;
}

// The prefix `options` choose, absolute; nullopt with `error` set when they
// choose none that can be used.
std::optional<std::filesystem::path> ChosenPrefix(MachineOptions options, std::string& error) {
  const char* environment = getenv("KESLET_PREFIX");
  if (options.systemWhenRoot && geteuid() == 0 && !options.prefix && (environment == nullptr || *environment == '\0')) {
    options.system = true;
  }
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

// Where KESLET_PREFIX points while a command that may create nothing starts:
// /dev/null is a device on every Linux system, so no folder can be made
// below it (mkdir fails with ENOTDIR at once, and nothing above is made).
constexpr char kNowherePrefix[] = "/dev/null/keslet-creates-nothing";

// The environment's own KESLET_PREFIX, set aside while the library starts on
// kNowherePrefix. A function's static, so that it exists before the
// program's other static objects do.
struct SetAsideEnvironment {
  bool setAside = false;
  std::optional<std::string> value;  // nullopt: the variable was unset
};
SetAsideEnvironment& EnvironmentPrefix() {
  static SetAsideEnvironment environment;
  return environment;
}

// Points KESLET_PREFIX at kNowherePrefix, its own value set aside.
void StartOnNowhere() noexcept {
  SetAsideEnvironment& environment = EnvironmentPrefix();
  if (!environment.setAside) {
    const char* value = getenv("KESLET_PREFIX");
    try {
      environment.value = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    } catch (const std::bad_alloc&) {
      return;  // the environment's prefix is kept rather than lost
    }
    environment.setAside = true;
  }
  setenv("KESLET_PREFIX", kNowherePrefix, 1);
}

void TakeEnvironmentPrefixBack() {
  SetAsideEnvironment& environment = EnvironmentPrefix();
  if (!environment.setAside) return;
  if (environment.value) {
    setenv("KESLET_PREFIX", environment.value->c_str(), 1);
  } else {
    unsetenv("KESLET_PREFIX");
  }
  environment.setAside = false;
}

// Whether the words after the global options run the quarantine command,
// rather than its help or another command.
bool RunsQuarantine(const std::vector<std::string>& words) {
  if (words.empty() || words.front() != "quarantine") return false;
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word == "-h" || word == "--help" || word == "--help-all" || word == "--version" || word == "-V") return false;
  }
  return true;
}

// Whether a quarantine command reads its file from clamd's VirusEvent.
bool FromEnvironment(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word == "--from-env") return true;
  }
  return false;
}

bool IsDirectory(const std::filesystem::path& path) {
  struct stat facts {};
  return stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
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
    bool ignored = false;
    app.add_flag("-q,--quiet,-v,--verbose", ignored);
    app.parse(argc, argv);
    if (!RunsQuarantine(app.remaining())) {
      StartOnNowhere();
      return;
    }
    if (prefixOption->count() > 0) options.prefix = prefix;
    options.systemWhenRoot = FromEnvironment(app.remaining());
    if (!options.system && !options.prefix && !options.systemWhenRoot) return;
    std::string error;
    if (std::optional<std::filesystem::path> chosen = ChosenPrefix(options, error)) {
      setenv("KESLET_PREFIX", chosen->c_str(), 1);
    }
  } catch (...) {
    // Left to the full parse, which says what is wrong. Nothing of the
    // library has run yet, and nothing it makes at start-up is worth a
    // command line the program refuses: the prefix where nothing can be made.
    StartOnNowhere();
  }
}

std::optional<Machine> PrepareMachine(const MachineOptions& options, Console& console) {
  TakeEnvironmentPrefixBack();
  std::string error;
  const std::optional<std::filesystem::path> chosen = ChosenPrefix(options, error);
  if (!chosen) {
    console.Error(error);
    return std::nullopt;
  }
  const std::filesystem::path& absolute = *chosen;
  Machine machine;
  if (!options.setUp && !IsDirectory(absolute)) {
    // Nothing to read, and nothing the library does may make the prefix.
    setenv("KESLET_PREFIX", kNowherePrefix, 1);
    console.Note("no quarantine is set up in " + Quoted(absolute.string()) +
                 " (keslet quarantine sets one up)");
    machine.prefixExists = false;
    return machine;
  }
  // The library reads the prefix from the environment at every call.
  setenv("KESLET_PREFIX", absolute.c_str(), 1);

  if ((options.setUp && !MakeDirectories(absolute, 0700, error)) || !RegistryReadable(error)) {
    console.Error(error);
    return std::nullopt;
  }
  WCHAR folder[MAX_PATH] = {};
  // A value that another quarantine's set-up wrote between the two reads is
  // read again rather than called unusable.
  if (!ReadQuarantineFolder(folder) && !(QuarantineValueExists() && ReadQuarantineFolder(folder))) {
    if (QuarantineValueExists()) {
      console.Error("the QuarantineFolder value in " + Quoted((absolute / "registry.reg").string()) +
                    " names no usable folder");
      return std::nullopt;
    }
    if (!options.setUp) {
      console.Note("no quarantine is set up in " + Quoted(absolute.string()) +
                   " (keslet quarantine sets one up)");
      return machine;
    }
    if (!ConfigureQuarantineFolder(absolute, console, error) || !ReadQuarantineFolder(folder)) {
      console.Error(error.empty() ? "the new quarantine folder cannot be read back" : error);
      return std::nullopt;
    }
  }
  machine.quarantineFolder = WideString(folder);
  return machine;
}

}  // namespace keslet::cli
