/*
 * Writes results to standard output, and messages and the progress line to standard error, holding
 * one lock for the whole of each write. Before printing, Out and WriteError erase a progress line
 * that is showing, so that no text lands behind it. The flag m_statusShown, kept under the same
 * lock, tells them whether there is one. Colour is decided once for each stream, at construction.
 */
#include "cli/console.h"

#include <cstdio>

#include "cli/terminal.h"

namespace keslet::cli {

Console::Console()
    : m_outColour(ColourWanted(OutputStream::kStandardOutput)),
      m_errColour(ColourWanted(OutputStream::kStandardError)),
      m_outTerminal(IsTerminal(OutputStream::kStandardOutput)) {}

std::string Console::Paint(std::string_view text, const char* code, bool enabled) {
  if (!enabled) return std::string(text);
  return std::string("\x1b[") + code + "m" + std::string(text) + "\x1b[0m";
}

void Console::Out(std::string_view line) {
  std::lock_guard<std::mutex> guard(m_lock);
  ClearStatusLocked();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // A person watching sees each line as it comes; a pipe gets whole buffers
  // (standard error flushes them before each of its lines).
  if (m_outTerminal || m_outFlushed) std::fflush(stdout);
}

void Console::WriteError(std::string_view prefix, const char* code, std::string_view text) {
  std::lock_guard<std::mutex> guard(m_lock);
  ClearStatusLocked();
  // Results printed before must come before the message that follows them.
  std::fflush(stdout);
  // An empty prefix skips Paint, which would otherwise put bare escape codes into a note.
  std::string line = "keslet: " + (prefix.empty() ? std::string() : Paint(prefix, code, m_errColour)) +
                     std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Console::Warning(std::string_view text) {
  if (m_verbosity != Verbosity::kQuiet) WriteError("warning: ", "33", text);
}
void Console::Error(std::string_view text) { WriteError("error: ", "31", text); }
void Console::Note(std::string_view text) {
  if (m_verbosity != Verbosity::kQuiet) WriteError("", "", text);
}
void Console::Detail(std::string_view text) {
  if (m_verbosity == Verbosity::kVerbose) WriteError("", "", text);
}

void Console::StatusLine(std::string_view text) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The carriage return goes back to the first column, and the erase code after the text removes
  // what a longer earlier text left. Without a newline, the next call writes over the same line.
  std::string line = "\r" + std::string(text) + "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  m_statusShown = true;
}

void Console::ClearStatusLine() {
  std::lock_guard<std::mutex> guard(m_lock);
  ClearStatusLocked();
}

// The caller must hold m_lock already. The mutex is not recursive, so Out and WriteError cannot
// use ClearStatusLine instead.
void Console::ClearStatusLocked() {
  if (!m_statusShown) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  m_statusShown = false;
}

}  // namespace keslet::cli
