/*
 * Draws a progress line from a thread of its own. The constructor starts the thread only when
 * progress is wanted and standard error is a capable terminal; Run waits out the delay, then
 * samples and redraws until Stop sets m_stopping and wakes it. m_lock guards that flag, and the
 * sampled function and the console must outlive the thread.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdlib>

#include "cli/terminal.h"
#include "cli/text_format.h"

namespace keslet::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

std::chrono::milliseconds Delay() {
  const char* text = getenv("KESLET_PROGRESS_DELAY");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The whole text must be a number: "0.5" gives 500 ms, while "2s", a negative value, or a day
    // or more falls back to one second. The upper bound also keeps the conversion to milliseconds
    // in range.
    if (end != text && *end == '\0' && seconds >= 0 && seconds < 86400) {
      return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    }
  }
  return std::chrono::seconds(1);
}

}  // namespace

ProgressBar::ProgressBar(Console& console, uint64_t total, std::function<uint64_t()> sample)
    : m_console(console),
      m_total(total),
      m_sample(std::move(sample)),
      m_start(std::chrono::steady_clock::now()) {
  if (console.ProgressWanted() && !DumbTerminal() && IsTerminal(OutputStream::kStandardError)) m_thread = std::thread([this] { Run(); });
}

ProgressBar::~ProgressBar() { Stop(); }

void ProgressBar::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock, so the thread cannot miss the wake-up between testing the flag and going
    // to sleep.
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) {
    // Joined before the line is cleared, or a last redraw could put the bar back. A later call
    // finds nothing to join and leaves the console alone.
    m_thread.join();
    m_console.ClearStatusLine();
  }
}

void ProgressBar::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  // Work that ends within the delay never shows a bar.
  if (m_wake.wait_for(lock, Delay(), [this] { return m_stopping; })) return;
  do {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // The cap keeps `total - done` in Text from wrapping around when the sample overshoots. The
    // lock is held here, so Stop waits for a redraw to finish and the sample must not call Stop.
    const uint64_t done = std::min(m_sample(), m_total);
    m_console.StatusLine(Text(done, m_total, seconds, TerminalColumns(OutputStream::kStandardError)));
  } while (!m_wake.wait_for(lock, kRedrawInterval, [this] { return m_stopping; }));
}

std::string ProgressBar::Text(uint64_t done, uint64_t total, double seconds, int columns) {
  // With 50 of 200 bytes done in 10 seconds, the fraction is 0.25, the rate 5 a second and the
  // time left 150 / 5 = 30 seconds. A total of zero counts as complete.
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string figures = " " + HumanSize(done) + " / " + HumanSize(total) + "  " +
                        HumanSize(static_cast<uint64_t>(rate)) + "/s  ";
  figures += rate > 0 ? ClockDuration(static_cast<int64_t>(static_cast<double>(total - done) / rate)) + " left"
                      : std::string("--:-- left");
  std::string percent = std::to_string(static_cast<int>(fraction * 100)) + "%";
  // Padded to four characters, the width of "100%", so the rest does not shift as the number
  // grows.
  percent.insert(0, 4 - std::min<size_t>(percent.size(), 4), ' ');
  // The bar takes what the figures leave of the line, within reason; one
  // column stays free so that the cursor never wraps.
  const int room = columns - 1 - static_cast<int>(percent.size() + figures.size()) - 3;
  // The 3 taken off above is for " [" and "]". A width of 40 at 0.25 gives 10 marks and 30 dots;
  // below 5 the bar is dropped and only the figures remain.
  const int width = std::clamp(room, 0, 40);
  std::string bar;
  if (width >= 5) {
    const int filled = static_cast<int>(fraction * width);
    bar = " [" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(width - filled), '.') + "]";
  }
  std::string line = percent + bar + figures;
  // On a narrow terminal the figures alone can be too long, so the line is cut to leave the last
  // column free.
  if (columns > 1 && line.size() > static_cast<size_t>(columns - 1)) line.resize(static_cast<size_t>(columns - 1));
  return line;
}

}  // namespace keslet::cli
