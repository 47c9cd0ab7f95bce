#include "quvane/kadrel_front/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quvane::kadrel {
namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& why, int cause) {
  throw InputFileException(name, why, cause);
}

[[noreturn]] void refuseForError(const std::string& name, int cause) {
  refuse(name, std::system_category().message(cause), cause);
}

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a pipe, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is a device, not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string readUpTo(int fd, const std::string& name, std::uint64_t limit, std::uint64_t expected) {
  std::string text;
  text.reserve(static_cast<std::size_t>(std::min(expected, limit)));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      refuseForError(name, errno);
    }
    if (got == 0) return text;
    if (text.size() + static_cast<std::uint64_t>(got) > limit) {
      refuse(name, "it holds more than " + std::to_string(limit) + " bytes, the most an input may have", 0);
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::string readInputFile(const std::string& path, std::uint64_t limit) {
  // The kind is known before the open, which for a pipe would wait for a writer and for some
  // devices acts on the device; the descriptor's own kind is checked again after it.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) refuseForError(path, errno);
  if (!S_ISREG(status.st_mode)) refuse(path, kindOf(status.st_mode), 0);
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) refuseForError(path, errno);
  if (::fstat(file.get(), &status) != 0) refuseForError(path, errno);
  if (!S_ISREG(status.st_mode)) refuse(path, kindOf(status.st_mode), 0);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > limit) {
    refuse(path, "it has " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
                     " an input may have", 0);
  }
  return readUpTo(file.get(), path, limit, size);
}

std::string readInputStream(int fd, const std::string& name, std::uint64_t limit) {
  return readUpTo(fd, name, limit, 0);
}

}  // namespace quvane::kadrel
