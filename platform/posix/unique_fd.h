// An owned POSIX file descriptor, closed once when its owner goes, so that no
// error path of a call leaks one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace keslet::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }

  int release() { return std::exchange(m_fd, -1); }
  // close() is not retried on EINTR: Linux has released the descriptor
  // whatever it reports, and a retry could close a descriptor another thread
  // has just been given.
  void reset(int fd = -1) {
    int old = std::exchange(m_fd, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int m_fd = -1;
};

// Runs a system call again while it is interrupted by a signal.
template <class Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace keslet::posix
