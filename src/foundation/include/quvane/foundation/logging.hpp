#pragma once

// The process-wide log: seven severities, a console and a rotating file sink.
// This header stays free of the logging library so that every unit may include it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace quvane::logging {

enum class Severity : int { trace = 0, debug = 1, info = 2, status = 3, warning = 4, error = 5, fatal = 6 };

/// Writes the severity's name; a value outside 0 to 6 writes nothing.
std::ostream& operator<<(std::ostream& stream, Severity severity);

/// Sets up logging for a front end with its file-name prefix ("qvDAQ", "qvAPI").
bool initLogs(const std::string& prefix);
/// Console sink always; file sink in `directory` (empty: the default) when `fileLogging` is set.
/// Returns false only when the console part failed.
bool initLogging(const std::string& prefix, const std::string& directory, bool fileLogging);
/// Creates and probes the log directory; returns it, or an empty text when no file can be written.
std::string prepareLogDirectory(const std::string& prefix, const std::string& directory);
/// Sets the console and the file threshold. Any integer is accepted.
void setLogLevel(Severity level);
Severity consoleLogLevel();
Severity fileLogLevel();
/// Names the calling thread in log lines; a thread keeps its first name.
void setThreadName(const std::string& name);
/// Flushes and removes every sink and disables logging.
void shutdownLogging();

/// The longest message text a record keeps, in bytes. A log file line, with its time stamp, thread
/// and severity, always fits in one file of the rotation size.
inline constexpr size_t maxMessageBytes = 16384;

namespace detail {

extern std::atomic<bool> loggingEnabled;
struct OpenRecord;

/// The text streamed into a record: the first `maxMessageBytes` bytes are kept, the rest only
/// counted, so that a message of any length costs bounded memory and time to write.
class MessageBuffer : public std::streambuf {
 public:
  /// The kept text, cut at a whole UTF-8 character; a cut text ends with the count of the
  /// bytes left out.
  std::string text() const;
  /// Takes over the text of another buffer, kept and left out.
  void assign(const MessageBuffer& other);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;

 private:
  std::string kept_;
  uint64_t leftOut_ = 0;
};

/// An output stream into a `MessageBuffer`.
class MessageStream : private MessageBuffer, public std::ostream {
 public:
  MessageStream() : std::ostream(static_cast<MessageBuffer*>(this)) {}
  std::string text() const { return MessageBuffer::text(); }
  void assign(const MessageStream& other) { MessageBuffer::assign(other); }
};

/// Records counted per severity 0 to 6, whether or not a sink shows them; each initialisation
/// starts them anew.
class StatisticsLoggerBackend {
 public:
  void consume(int severity) noexcept {
    if (severity >= 0 && severity < 7) {
      counts_[static_cast<size_t>(severity)].fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::array<uint64_t, 7> counts() const noexcept;
  void reset() noexcept;

 private:
  std::array<std::atomic<uint64_t>, 7> counts_{};
};

/// The statistics of the newest initialisation (all zero before the first one).
std::array<uint64_t, 7> statisticsCounts();

/// absoluteSourcePath against a given build directory.
std::string absoluteSourcePath(const std::string& path, const std::string& buildDirectory);

}  // namespace detail

/// One log record. While logging is disabled, or no sink shows the severity, the record
/// stays empty and nothing streamed into it is formatted.
class LogRecord {
 public:
  explicit LogRecord(Severity severity) {
    if (detail::loggingEnabled.load(std::memory_order_relaxed)) {
      open(severity);
    }
  }
  ~LogRecord() {
    if (record_ != nullptr) {
      push();
    }
  }
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  explicit operator bool() const noexcept { return record_ != nullptr; }
  /// The message stream of an open record.
  std::ostream& stream();

  template <typename T>
  LogRecord& operator<<(const T& value) {
    if (record_ != nullptr) {
      stream() << value;
    }
    return *this;
  }

 private:
  friend class ThrottledLogRecord;

  void open(Severity severity) noexcept;
  void push() noexcept;

  detail::OpenRecord* record_ = nullptr;
};

/// A message that is written at most once per interval; the text is always built.
class ThrottledLogRecord {
 public:
  ThrottledLogRecord(Severity severity, int64_t intervalSeconds)
      : severity_(severity), intervalSeconds_(intervalSeconds) {}
  ~ThrottledLogRecord();
  ThrottledLogRecord(const ThrottledLogRecord&) = delete;
  ThrottledLogRecord& operator=(const ThrottledLogRecord&) = delete;

  std::ostream& stream() { return text_; }
  template <typename T>
  ThrottledLogRecord& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  Severity severity_;
  detail::MessageStream text_;
  int64_t intervalSeconds_;
};

/// True when `text` may be logged now: not let through within the last interval.
bool shouldLog(int64_t intervalSeconds, const std::string& text);

/// Writes failures that were collected and then dropped (for example when several failures
/// collapse into one) as one record at severity debug; an empty text writes nothing.
void logDroppedExceptions(const std::string& text);
void logDroppedExceptions(const std::ostringstream& text);

/// Turns a source path recorded at a throw site (relative to the build directory) into an
/// absolute one.
std::string absoluteSourcePath(const std::string& path);

}  // namespace quvane::logging

/// Streams into a record only when it is open: QV_LOG(warning) << "text " << value;
#define QV_LOG(severity)                                                                       \
  if (::quvane::logging::LogRecord qvLogRecord_{::quvane::logging::Severity::severity}; !qvLogRecord_) { \
  } else                                                                                       \
    qvLogRecord_.stream()
