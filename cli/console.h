// The program's two outputs: results on standard output, warnings, errors and
// the progress bar on standard error, each coloured only where colour is
// wanted. Writes are whole lines under one lock, so that the workers of a
// parallel quarantine never mix their lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace keslet::cli {

// How much the program says on standard error: -q keeps errors alone (no
// notes, warnings or progress bar), -v adds notes of what it does.
enum class Verbosity { kQuiet, kNormal, kVerbose };

class Console {
 public:
  Console();

  void SetVerbosity(Verbosity verbosity) { m_verbosity = verbosity; }
  Verbosity verbosity() const { return m_verbosity; }

  void Out(std::string_view line);
  // From now on every line of standard output is flushed at once, also into
  // a pipe.
  void FlushEachLine() { m_outFlushed = true; }
  // "keslet: warning: ..." and "keslet: error: ..." on standard error.
  void Warning(std::string_view text);
  void Error(std::string_view text);
  // A line on standard error as it stands ("keslet: ..." notes); none with -q.
  void Note(std::string_view text);
  // A note only -v asks for.
  void Detail(std::string_view text);
  // Whether a progress bar may be shown: not with -q.
  bool ProgressWanted() const { return m_verbosity != Verbosity::kQuiet; }

  // Text shown in a colour on standard output when colour is wanted there.
  std::string Good(std::string_view text) const { return Paint(text, "32", m_outColour); }
  std::string Bad(std::string_view text) const { return Paint(text, "31", m_outColour); }
  std::string Faint(std::string_view text) const { return Paint(text, "2", m_outColour); }

  // The progress bar's line: written in place, and cleared before any other
  // line reaches the terminal.
  void StatusLine(std::string_view text);
  void ClearStatusLine();

 private:
  static std::string Paint(std::string_view text, const char* code, bool enabled);
  void WriteError(std::string_view prefix, const char* code, std::string_view text);
  void ClearStatusLocked();

  std::mutex m_lock;
  bool m_outColour;
  bool m_errColour;
  bool m_outTerminal;
  bool m_outFlushed = false;
  bool m_statusShown = false;
  Verbosity m_verbosity = Verbosity::kNormal;
};

}  // namespace keslet::cli
