// How far a parallel quarantine has come, for the progress bar: the sizes of
// the files done, and of the data files that the running quarantines are
// writing, which each one names as soon as it has made it.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

#include "operations/quarantine.h"

namespace keslet::cli {

class QuarantineProgress {
 public:
  // One quarantine while it runs: the observer it is given, and afterwards
  // the data file it made.
  class Watch final : public QuarantineObserver {
   public:
    explicit Watch(QuarantineProgress& progress);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Counts `sourceSize` as done.
    ~Watch();

    void DataFileCreated(const WideString& path) noexcept override;
    void Done(uint64_t sourceSize) { m_sourceSize = sourceSize; }
    // The data file the quarantine made; nullopt before it made one.
    std::optional<WideString> dataFile() const;

   private:
    QuarantineProgress& m_progress;
    std::list<std::optional<WideString>>::iterator m_slot;
    uint64_t m_sourceSize = 0;
  };

  // The bytes done: finished sources, and what the running ones wrote.
  uint64_t Sample();

 private:
  std::mutex m_lock;
  std::list<std::optional<WideString>> m_running;  // each watch's data file
  uint64_t m_doneBytes = 0;
};

}  // namespace keslet::cli
