/*
 * Runs a program with CreateProcessW, its output and error tied to pipes and its input to the NUL
 * device, and returns what it wrote with its exit code. The arguments are converted from UTF-8 and
 * quoted into one command line. The extra variables are set in this process for the child to
 * inherit and cleared once it has started, so calls must not overlap in time.
 */
#include "tests/cli/program_run.h"

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/owners.h"
#include "tests/support/temp_dir.h"

namespace keslet::testing {
namespace {

// The quoting that CommandLineToArgvW undoes.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. One backslash and a quote become three
    // backslashes and a quote (1 * 2 + 1), while a backslash before a letter stays single.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes are doubled, or the last would escape the closing quote.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring Wide(const std::string& text) {
  WideString wide = FromUtf8(text);
  return std::wstring(wide.begin(), wide.end());
}

void Drain(HANDLE pipe, std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

ProgramRun RunProgramAt(const std::string& program, const std::vector<std::string>& arguments,
                        const Environment& extra) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
  // The child inherits each inheritable handle, so the read ends, which belong to this side alone,
  // are taken out.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

  std::wstring commandLine = Quote(Wide(program));
  for (const std::string& argument : arguments) commandLine += L" " + Quote(Wide(argument));
  for (const auto& [name, value] : extra) _putenv_s(name.c_str(), value.c_str());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  // Wine under a full machine (every test of a suite running at once) now
  // and then fails to start a process the first time; a few more tries tell
  // that from a program that cannot start at all, whose error is kept.
  BOOL started = FALSE;
  DWORD startError = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // CreateProcessW may write into the command line, hence the mutable buffer. The null
    // environment hands down this process's own, with the extra variables in it.
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process);
    if (!started) startError = GetLastError();
  }
  if (!started) run.err = "the program could not be started (error " + std::to_string(startError) + ")";
  for (const auto& [name, value] : extra) _putenv_s(name.c_str(), "");
  // ReadFile reports the end of a pipe only when no write handle is left, so this side's copies
  // must go before Drain starts.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(nothing);
  if (started) {
    // Both pipes are drained at once: a child blocked on a full error pipe would never end its
    // output. Each thread fills its own string.
    std::thread errors([&] { Drain(errRead, run.err); });
    Drain(outRead, run.out);
    errors.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (GetExitCodeProcess(process.hProcess, &status)) run.status = static_cast<int>(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  // Windows programs end their lines with CR LF; the tests compare LF lines.
  for (std::string* text : {&run.out, &run.err}) {
    std::string lf;
    for (size_t i = 0; i < text->size(); ++i) {
      // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
      if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
      lf += (*text)[i];
    }
    *text = lf;
  }
  return run;
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const Environment& extra) {
  return RunProgramAt(KESLET_PROGRAM, arguments, extra);
}

}  // namespace keslet::testing
