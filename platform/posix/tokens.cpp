#include "platform/posix/tokens.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <string>

#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/own_identity.h"
#include "platform/posix/process.h"
#include "platform/posix/sids.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// A process other than this one, held by its /proc directory: once the
// process is gone, the descriptor reads nothing more, even if the id is
// reused meanwhile.
class ProcessObject : public KernelObject {
 public:
  ProcessObject(pid_t pid, UniqueFd directory, ACCESS_MASK access)
      : m_pid(pid), m_directory(std::move(directory)), m_access(access) {}

  pid_t pid() const { return m_pid; }
  int directory() const { return m_directory.get(); }
  ACCESS_MASK access() const { return m_access; }

 private:
  pid_t m_pid;
  UniqueFd m_directory;
  ACCESS_MASK m_access;
};

constexpr ACCESS_MASK kQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

// Reads a /proc file whole; false with errno set when it cannot.
bool ReadProcFile(int directory, const char* name, std::string* text) {
  UniqueFd fd(RetryOnEintr([&] { return openat(directory, name, O_RDONLY | O_CLOEXEC); }));
  if (!fd) return false;
  text->clear();
  char buffer[4096];
  for (;;) {
    ssize_t got = RetryOnEintr([&] { return read(fd.get(), buffer, sizeof buffer); });
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
  }
}

// The value of the line "Name:\t..." in a status text.
std::optional<std::string_view> StatusField(std::string_view status, std::string_view name) {
  size_t at = 0;
  while (at < status.size()) {
    size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':')
      return line.substr(name.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// The numbers of a status value, separated by blanks or tabs.
std::optional<std::vector<unsigned long>> Numbers(std::string_view text) {
  std::vector<unsigned long> numbers;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (;;) {
    while (at != end && (*at == ' ' || *at == '\t')) ++at;
    if (at == end) return numbers;
    unsigned long value = 0;
    auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || next == at) return std::nullopt;
    numbers.push_back(value);
    at = next;
  }
}

std::optional<unsigned long> EffectiveId(std::string_view status, std::string_view name) {
  auto field = StatusField(status, name);
  if (!field) return std::nullopt;
  auto numbers = Numbers(*field);
  // Real, effective, saved set, file system.
  if (!numbers || numbers->size() != 4) return std::nullopt;
  return (*numbers)[1];
}

// Windows' generic rights, as they apply to a token.
ACCESS_MASK MapTokenAccess(ACCESS_MASK access) {
  if (access & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= TOKEN_ALL_ACCESS;
  if (access & GENERIC_READ) access |= READ_CONTROL | TOKEN_QUERY;
  if (access & GENERIC_WRITE)
    access |= READ_CONTROL | TOKEN_ADJUST_PRIVILEGES | TOKEN_ADJUST_GROUPS | TOKEN_ADJUST_DEFAULT;
  if (access & GENERIC_EXECUTE) access |= READ_CONTROL;
  return access & ~(MAXIMUM_ALLOWED | GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

}  // namespace

HANDLE InsertToken(UserIdentity identity, ACCESS_MASK access, TokenKind kind) {
  return InsertHandle(
      std::make_shared<TokenObject>(std::move(identity), MapTokenAccess(access), kind));
}

std::optional<UserIdentity> ParseStatusIdentity(std::string_view status) {
  auto uid = EffectiveId(status, "Uid");
  auto gid = EffectiveId(status, "Gid");
  auto groupsField = StatusField(status, "Groups");
  if (!uid || !gid || !groupsField) return std::nullopt;
  auto groups = Numbers(*groupsField);
  if (!groups) return std::nullopt;
  UserIdentity identity;
  identity.uid = static_cast<uid_t>(*uid);
  identity.gid = static_cast<gid_t>(*gid);
  identity.groups.assign(groups->begin(), groups->end());
  return identity;
}

}  // namespace keslet::posix

namespace keslet::posix::unguarded {

/***********************************************************************
 *           OpenProcess
 *
 * Process 0 (the idle process on Windows) and ids that name no process, or
 * only a thread of one, fail with ERROR_INVALID_PARAMETER. Rights beyond the
 * limited query need what Linux asks for reading another process's memory
 * (the same user, or CAP_SYS_PTRACE), judged with the thread's file-system
 * identity as Windows judges with the impersonation token.
 */
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL /*bInheritHandle*/, DWORD dwProcessId) {
  using namespace keslet::posix;
  if (faults::InjectedFailure("OpenProcess")) return nullptr;
  if (dwProcessId == 0 || dwProcessId > static_cast<DWORD>(INT_MAX)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = "/proc/" + std::to_string(dwProcessId);
  UniqueFd directory(
      RetryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!directory) {
    Fail(errno == ENOENT || errno == ESRCH ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno));
    return nullptr;
  }
  std::string status;
  if (!ReadProcFile(directory.get(), "status", &status)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto tgid = StatusField(status, "Tgid");
  auto numbers = tgid ? Numbers(*tgid) : std::nullopt;
  if (!numbers || numbers->size() != 1 || (*numbers)[0] != dwProcessId) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const pid_t pid = static_cast<pid_t>(dwProcessId);
  SettleThreadIdentity();
  if (pid != getpid() &&
      (dwDesiredAccess & ~static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE))) {
    UniqueFd probe(RetryOnEintr(
        [&] { return openat(directory.get(), "environ", O_RDONLY | O_CLOEXEC); }));
    if (!probe) {
      Fail(errno == ENOENT || errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return InsertHandle(std::make_shared<ProcessObject>(pid, std::move(directory), dwDesiredAccess));
}

/***********************************************************************
 *           OpenProcessToken
 *
 * The token of this process (the pseudo-handle, or a handle opened by its
 * id) is this process's own identity, whatever the calling thread
 * impersonates. Another process's token is its effective identity as its
 * /proc status shows it now.
 */
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  using namespace keslet::posix;
  if (faults::InjectedFailure("OpenProcessToken")) return FALSE;
  if (TokenHandle == nullptr) return Fail(ERROR_NOACCESS);
  if (ProcessHandle == GetCurrentProcess()) {
    *TokenHandle = InsertToken(ProcessOwnIdentity(), DesiredAccess, TokenKind::ThisProcess);
    return TRUE;
  }
  auto process = LookupHandle<ProcessObject>(ProcessHandle);
  if (!process) return FALSE;
  if ((process->access() & kQueryRights) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (process->pid() == getpid()) {
    *TokenHandle = InsertToken(ProcessOwnIdentity(), DesiredAccess, TokenKind::ThisProcess);
    return TRUE;
  }
  std::string status;
  if (!ReadProcFile(process->directory(), "status", &status)) {
    return Fail(errno == ENOENT || errno == ESRCH ? ERROR_INVALID_PARAMETER
                                                  : Win32ErrorFromErrno(errno));
  }
  auto identity = ParseStatusIdentity(status);
  if (!identity) return Fail(ERROR_GEN_FAILURE);
  *TokenHandle = InsertToken(std::move(*identity), DesiredAccess, TokenKind::OtherProcess);
  return TRUE;
}

/***********************************************************************
 *           GetTokenInformation
 */
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength) {
  using namespace keslet::posix;
  if (ReturnLength == nullptr) return Fail(ERROR_NOACCESS);
  auto token = LookupHandle<TokenObject>(TokenHandle);
  if (!token) return FALSE;
  if ((token->access() & TOKEN_QUERY) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (TokenInformationClass != TokenUser) return Fail(ERROR_NOT_SUPPORTED);
  const std::vector<BYTE> sid = SidOfUser(token->identity().uid);
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  *ReturnLength = needed;
  if (TokenInformation == nullptr || TokenInformationLength < needed) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* user = static_cast<TOKEN_USER*>(TokenInformation);
  BYTE* place = static_cast<BYTE*>(TokenInformation) + sizeof(TOKEN_USER);
  memcpy(place, sid.data(), sid.size());
  user->User.Sid = place;
  user->User.Attributes = 0;
  return TRUE;
}

}  // namespace keslet::posix::unguarded

using keslet::posix::Fail;
using keslet::posix::FailWith;
using keslet::posix::WithoutExceptions;

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
  return WithoutExceptions(FailWith<HANDLE>(nullptr), keslet::posix::unguarded::OpenProcess,
                           dwDesiredAccess, bInheritHandle, dwProcessId);
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  return WithoutExceptions(Fail, keslet::posix::unguarded::OpenProcessToken, ProcessHandle,
                           DesiredAccess, TokenHandle);
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength,
                                PDWORD ReturnLength) {
  return WithoutExceptions(Fail, keslet::posix::unguarded::GetTokenInformation, TokenHandle,
                           TokenInformationClass, TokenInformation, TokenInformationLength,
                           ReturnLength);
}
