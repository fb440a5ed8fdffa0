// Small file helpers the backup module's files share: descriptors that close themselves, whole writes,
// and the error texts of failed system calls.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace vondo::backup::files {

/** The system's text for an errno value, with its number. */
inline std::string cause(int error) {
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

/** Closes the descriptor when it goes out of scope. */
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  /** Closes now: 0, or the errno of close(2), which can report a failed write. */
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

/**
 * Writes every byte, repeating writes a signal interrupted and continuing after partial ones. 0, or the
 * errno of the failure (EIO when a write accepted no byte: "failed to write whole buffer").
 */
inline int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace vondo::backup::files
