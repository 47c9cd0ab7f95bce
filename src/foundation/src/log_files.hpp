#pragma once

// The file sink's back end: numbered log files that rotate by size, and the bound on the files a
// process leaves. Used by the logger set-up; not part of the public interface.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>

namespace quvane::logging::detail {

struct LogFileLimits {
  /// A file is closed before a line would take it past this size.
  uintmax_t rotationSize;
  /// The files a process leaves, the one it writes included.
  size_t maxFiles;
  /// The bytes of the files a process closed.
  uintmax_t maxBytes;
  /// Below this free space on the disk a process removes its oldest closed files.
  uintmax_t minFreeSpace;
};

/// The log files this process wrote and closed, oldest first: the only files it ever removes, so
/// that the logs of the user's other sessions in the same folder survive.
class OwnLogFiles {
 public:
  /// Adds a closed file, then removes the oldest own files while a limit is passed.
  void add(const boost::filesystem::path& file, uintmax_t size, const LogFileLimits& limits);

 private:
  struct Entry {
    boost::filesystem::path path;
    uintmax_t size;
  };
  bool passesLimits(const LogFileLimits& limits) const;

  std::mutex lock_;
  std::deque<Entry> files_;
  uintmax_t bytes_ = 0;
};

/// The files of the whole process, over every sink it makes.
OwnLogFiles& ownLogFiles();

/// The first counter after the highest one that a file named prefix_YYYYMMDD_NNNNN.log in the
/// directory carries; 0 when there is none.
uint64_t nextLogFileCounter(const boost::filesystem::path& directory, const std::string& prefix);

/// Writes each line to the current file of the directory, opened when the first line comes and
/// rotated before a line would pass the rotation size. A file is only ever created new, so a file
/// of another process with the same name is never written over. A file that cannot be created or
/// written drops records, says so once on the standard error stream and is tried again after a
/// pause; no line makes it loop or wait.
class LogFileBackend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
 public:
  LogFileBackend(boost::filesystem::path directory, std::string prefix, LogFileLimits limits, OwnLogFiles& own);
  /// Closes the current file and hands it to the process's own files.
  ~LogFileBackend();
  LogFileBackend(const LogFileBackend&) = delete;
  LogFileBackend& operator=(const LogFileBackend&) = delete;

  void consume(const boost::log::record_view& record, const std::string& line);

 private:
  bool openNextFile();
  void closeFile();
  void fail(const char* action, const boost::filesystem::path& file, int error);

  boost::filesystem::path directory_;
  std::string prefix_;
  LogFileLimits limits_;
  OwnLogFiles& own_;
  uint64_t counter_;
  int fd_ = -1;
  boost::filesystem::path current_;
  uintmax_t written_ = 0;
  bool failing_ = false;
  uint64_t dropped_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_;
};

}  // namespace quvane::logging::detail
