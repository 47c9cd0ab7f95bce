// The log files: creating, writing and rotating them, and the bound on the files a process leaves.
#include "log_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

namespace quvane::logging::detail {
namespace fs = boost::filesystem;

namespace {

// Names taken by other processes in a row before this one gives up for the moment.
constexpr int maxNameAttempts = 1000;
// A file that could not be written is tried again after this pause, not for every record.
constexpr std::chrono::seconds retryPause{1};
// Counters longer than this are no counter of ours.
constexpr size_t maxCounterDigits = 9;

bool allDigits(const std::string& text, size_t begin, size_t end) {
  if (begin >= end) return false;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

std::string todayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

fs::path fileName(const fs::path& directory, const std::string& prefix, uint64_t counter) {
  char number[24];
  std::snprintf(number, sizeof number, "%05llu", static_cast<unsigned long long>(counter));
  return directory / (prefix + "_" + todayText() + "_" + number + ".log");
}

// The bytes written, which are fewer than asked for only when the system refused the rest.
size_t writeAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

void OwnLogFiles::add(const fs::path& file, uintmax_t size, const LogFileLimits& limits) {
  std::lock_guard lock(lock_);
  files_.push_back({file, size});
  bytes_ += size;
  // The file closed last stays whatever the disk holds: a session's newest lines are the ones its
  // user reads.
  while (files_.size() > 1 && !passesLimits(limits)) {
    boost::system::error_code ignored;  // a file someone else removed needs no removal
    fs::remove(files_.front().path, ignored);
    bytes_ -= files_.front().size;
    files_.pop_front();
  }
}

bool OwnLogFiles::passesLimits(const LogFileLimits& limits) const {
  // The file written next counts too.
  if (files_.size() + 1 > limits.maxFiles || bytes_ > limits.maxBytes) return false;
  boost::system::error_code error;
  const fs::space_info space = fs::space(files_.back().path.parent_path(), error);
  // A disk that cannot say how full it is holds the count and size bounds alone.
  return error || space.available >= limits.minFreeSpace;
}

OwnLogFiles& ownLogFiles() {
  // Never destroyed: sinks that close during static destruction still hand their files to it.
  static OwnLogFiles* const files = new OwnLogFiles;
  return *files;
}

uint64_t nextLogFileCounter(const fs::path& directory, const std::string& prefix) {
  const std::string start = prefix + "_";
  uint64_t next = 0;
  boost::system::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // prefix_YYYYMMDD_NNNNN.log, the counter of at least five digits
    const size_t day = start.size();
    const size_t counter = day + 9;
    if (name.size() < counter + 5 + 4 || name.compare(0, start.size(), start) != 0 ||
        !allDigits(name, day, day + 8) || name[day + 8] != '_' || name.compare(name.size() - 4, 4, ".log") != 0 ||
        !allDigits(name, counter, name.size() - 4) || name.size() - 4 - counter > maxCounterDigits) {
      continue;
    }
    next = std::max<uint64_t>(next, std::stoull(name.substr(counter, name.size() - 4 - counter)) + 1);
  }
  return next;
}

LogFileBackend::LogFileBackend(fs::path directory, std::string prefix, LogFileLimits limits, OwnLogFiles& own)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      limits_(limits),
      own_(own),
      counter_(nextLogFileCounter(directory_, prefix_)) {}

LogFileBackend::~LogFileBackend() {
  try {
    closeFile();
  } catch (...) {
  }
}

void LogFileBackend::consume(const boost::log::record_view&, const std::string& line) {
  if (failing_ && std::chrono::steady_clock::now() < nextAttempt_) {
    ++dropped_;
    return;
  }
  const bool addEnd = line.empty() || line.back() != '\n';
  const uintmax_t size = line.size() + (addEnd ? 1 : 0);
  // A file that holds nothing yet takes any line: an empty file is never rotated.
  if (fd_ >= 0 && written_ > 0 && written_ + size > limits_.rotationSize) {
    closeFile();
  }
  if (fd_ < 0 && !openNextFile()) {
    ++dropped_;
    return;
  }
  size_t done = writeAll(fd_, line.data(), line.size());
  if (done == line.size() && addEnd) {
    done += writeAll(fd_, "\n", 1);
  }
  written_ += done;
  if (done < size) {
    const int error = errno;
    const fs::path file = current_;
    closeFile();
    fail("write", file, error);
    ++dropped_;
    return;
  }
  if (failing_) {
    failing_ = false;
    std::cerr << "Log records are written again, to '" << current_.string() << "'; " << dropped_
              << " records were dropped.\n";
    dropped_ = 0;
  }
}

bool LogFileBackend::openNextFile() {
  fs::path file;
  for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
    file = fileName(directory_, prefix_, counter_++);
    // Created new or not at all: a name taken by another process's log stays its own.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      current_ = file;
      written_ = 0;
      return true;
    }
    if (errno != EEXIST) {
      fail("create", file, errno);
      return false;
    }
  }
  fail("create", file, EEXIST);
  return false;
}

void LogFileBackend::closeFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (written_ == 0) {
    boost::system::error_code ignored;
    fs::remove(current_, ignored);
  } else {
    own_.add(current_, written_, limits_);
  }
  written_ = 0;
}

void LogFileBackend::fail(const char* action, const fs::path& file, int error) {
  nextAttempt_ = std::chrono::steady_clock::now() + retryPause;
  if (failing_) return;
  failing_ = true;
  std::cerr << "Warning: Could not " << action << " the log file '" << file.string()
            << "': " << std::error_code(error, std::generic_category()).message()
            << ". Log records are dropped until the log can be written again.\n";
}

}  // namespace quvane::logging::detail
