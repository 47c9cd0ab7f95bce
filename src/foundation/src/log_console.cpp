// The log's lines on the standard error stream, which never hold the caller for long.
#include "log_console.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quvane::logging::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How long a line waits for a full stream before the stream counts as taking nothing. A reader
// that keeps up, however slowly, loses no line; one that never reads costs the caller this once.
constexpr std::chrono::milliseconds streamPatience{1000};

// The buffers the runtime gave the two streams, taken before main: a stream whose buffer differs
// has been redirected by its host.
std::streambuf* const standardLogBuffer = std::clog.rdbuf();
std::streambuf* const standardErrorBuffer = std::cerr.rdbuf();

// A write to a pipe whose reader is gone raises SIGPIPE, whose default action ends the process:
// the signal is held back on this thread for the write and taken back if the write raised it.
ssize_t writeWithoutBrokenPipeSignal(int fd, const char* data, size_t size) {
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool raisedBefore = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = ::write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE && !raisedBefore) {
    const timespec noWait{};
    while (::sigtimedwait(&brokenPipe, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// Whether `fd` takes a write within the milliseconds, by poll: an error or a hang-up takes none.
bool writableWithin(int fd, int milliseconds) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready == 1 && (entry.revents & POLLOUT) != 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// The standard error stream of the process as the log writes to it.
class StandardError {
 public:
  void writeLine(std::string_view text);

 private:
  enum class Route {
    // No descriptor, or a pipe without a reader: nothing is taken.
    closed,
    // A pipe or FIFO, through a descriptor of our own that does not wait.
    pipe,
    // A socket, sent to without waiting.
    socket,
    // A terminal, or a pipe that cannot be opened again: written in pieces that a descriptor
    // which polls ready takes without waiting.
    terminal,
    // Anything else (a file, /dev/null), which takes what it is given.
    file,
  };

  void takeRoute();
  void releasePipe();
  /// Whether the stream has room for a write now: a pipe a free page, not only what is left of
  /// its last one.
  bool hasRoom() const;
  /// The bytes of `text` the stream took within the patience; fewer when it took nothing more in
  /// time or refused the rest.
  size_t take(std::string_view text);
  /// Begins `text`, keeping what is left of it for the next line; false when not a byte was taken.
  bool begin(std::string_view text);

  std::mutex lock_;
  Route route_ = Route::closed;
  int pipe_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string pending_;
  uint64_t dropped_ = 0;
  // Set once a line waited in vain: from then on lines are dropped, without a wait or a write,
  // until the stream has room again.
  bool stalled_ = false;
};

StandardError& standardError() {
  // Never destroyed: the sinks write through it until the process ends.
  static StandardError* const stream = new StandardError;
  return *stream;
}

void StandardError::releasePipe() {
  if (pipe_ >= 0) ::close(pipe_);
  pipe_ = -1;
}

// Looked at again for every line: the host may have closed the stream or put another one in its
// place since.
void StandardError::takeRoute() {
  struct stat status {};
  if (::fstat(STDERR_FILENO, &status) != 0) {
    releasePipe();
    route_ = Route::closed;
    return;
  }
  if (!S_ISFIFO(status.st_mode)) {
    releasePipe();
    route_ = S_ISSOCK(status.st_mode)     ? Route::socket
             : ::isatty(STDERR_FILENO) != 0 ? Route::terminal
                                            : Route::file;
    return;
  }
  if (pipe_ >= 0 && status.st_dev == device_ && status.st_ino == inode_) {
    route_ = Route::pipe;
    return;
  }
  releasePipe();
  // The stream's own descriptor is shared with other processes, whose writes must go on waiting as
  // they do: the pipe is opened once more, for this process alone, without waiting.
  pipe_ = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (pipe_ >= 0) {
    device_ = status.st_dev;
    inode_ = status.st_ino;
    route_ = Route::pipe;
  } else {
    route_ = errno == ENXIO ? Route::closed : Route::terminal;
  }
}

bool StandardError::hasRoom() const {
  switch (route_) {
    case Route::closed:
      return false;
    case Route::pipe:
      return writableWithin(pipe_, 0);
    case Route::socket:
    case Route::terminal:
    case Route::file:
      break;
  }
  return writableWithin(STDERR_FILENO, 0);
}

size_t StandardError::take(std::string_view text) {
  const Clock::time_point deadline = Clock::now() + streamPatience;
  const auto millisecondsLeft = [&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
  };
  size_t done = 0;
  while (done < text.size()) {
    const char* data = text.data() + done;
    const size_t left = text.size() - done;
    ssize_t written = -1;
    switch (route_) {
      case Route::pipe:
        written = writeWithoutBrokenPipeSignal(pipe_, data, left);
        break;
      case Route::socket:
        written = ::send(STDERR_FILENO, data, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case Route::terminal:
        // A piece no larger than an atomic write, which a descriptor that polls ready takes whole.
        if (!writableWithin(STDERR_FILENO, millisecondsLeft())) return done;
        written = writeWithoutBrokenPipeSignal(STDERR_FILENO, data, std::min<size_t>(left, PIPE_BUF));
        break;
      case Route::file:
        written = ::write(STDERR_FILENO, data, left);
        break;
      case Route::closed:
        return done;
    }
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN && (route_ == Route::pipe || route_ == Route::socket)) {
      if (!writableWithin(route_ == Route::pipe ? pipe_ : STDERR_FILENO, millisecondsLeft())) return done;
    } else {
      return done;
    }
  }
  return done;
}

bool StandardError::begin(std::string_view text) {
  const size_t done = take(text);
  stalled_ = done < text.size();
  if (done == 0) return false;
  pending_.assign(text.substr(done));
  return true;
}

void StandardError::writeLine(std::string_view text) {
  std::lock_guard lock(lock_);
  takeRoute();
  // A short line squeezed into what is left of a full pipe does not end the stall: each would end
  // it for the next line to wait in vain again.
  if (stalled_ && !hasRoom()) {
    ++dropped_;
    return;
  }
  stalled_ = false;
  if (!pending_.empty()) {
    pending_.erase(0, take(pending_));
    stalled_ = !pending_.empty();
    if (stalled_) {
      ++dropped_;
      return;
    }
  }
  if (dropped_ > 0) {
    const std::string notice = "Warning: " + std::to_string(dropped_) +
                               " log records were dropped while the standard error stream took none.\n";
    if (!begin(notice)) {
      ++dropped_;
      return;
    }
    dropped_ = pending_.empty() ? 0 : 1;
    if (dropped_ > 0) return;
  }
  if (!begin(text)) ++dropped_;
}

}  // namespace

void writeLogLine(std::ostream& stream, std::string_view line) {
  const bool addEnd = line.empty() || line.back() != '\n';
  std::streambuf* const standard = &stream == &std::cerr ? standardErrorBuffer : standardLogBuffer;
  if (stream.rdbuf() != standard) {
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    if (addEnd) stream.put('\n');
    return;
  }
  if (!addEnd) {
    standardError().writeLine(line);
    return;
  }
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  standardError().writeLine(text);
}

void ConsoleLogBackend::consume(const boost::log::record_view&, const std::string& line) {
  writeLogLine(std::clog, line);
}

}  // namespace quvane::logging::detail
