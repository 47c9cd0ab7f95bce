#pragma once

// Renders command-log entries into lines of the current syntax and writes them to the log.

#include <complex>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quvane/command_log/api_command_info.hpp"
#include "quvane/command_log/log_formatter.hpp"

namespace quvane {

class ApiCommandLogWriter {
 public:
  /// Called with every entry line, also when no file takes it. Slots may be connected on another
  /// thread than the one that writes; a slot connected while a line is delivered sees the next one.
  class LineSignal {
   public:
    using Slot = std::function<void(std::string)>;
    /// Slots run in the order in which they were connected.
    void connect(Slot slot);
    /// Calls every slot with its own copy of the line.
    void operator()(const std::string& line) const;

   private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<Slot>> slots_;
  };

  struct ConnectionParameters {
    std::string host;
    uint16_t port;
    int32_t apiLevel;
  };

  /// Starts in Telnet syntax with every command disabled and the header pending.
  explicit ApiCommandLogWriter(std::ostream& stream);
  ~ApiCommandLogWriter();
  ApiCommandLogWriter(const ApiCommandLogWriter&) = delete;
  ApiCommandLogWriter& operator=(const ApiCommandLogWriter&) = delete;

  /// 0 Telnet, 1 MATLAB, 2 Python, 3 .NET; any other number logs an error and gives Telnet.
  void setFormat(int32_t format);
  LogFormatter& formatter() noexcept { return *formatter_; }

  void setMask(uint32_t mask) noexcept { mask_ = mask; }
  uint32_t mask() const noexcept { return mask_; }
  /// False when the stream is bad or the code's highest bit is not enabled.
  bool accepts(uint32_t code) const;

  void writeCommand(uint32_t code, const std::string& path, const std::string& value);
  void writeCommand(uint32_t code, const std::string& path, unsigned int value);
  void writeCommand(uint32_t code, const std::string& path, long long value);
  void writeCommand(uint32_t code, const std::string& path, double value);
  void writeCommand(uint32_t code, const std::string& path, std::complex<double> value);
  void writeCommand(uint32_t code, const std::string& path, const VectorParams& value);
  /// The poll line: duration in seconds, time-out in milliseconds.
  void writeCommand(uint32_t code, double duration, int64_t timeout);

  /// Writes the header, and the connect line when the connection is known, before the first line.
  void writeHeaderIfPending();
  /// The one output point of entry lines; without `endLine` the next write continues the line.
  void writeLine(const std::string& line, bool endLine);

  void setConnectionParameters(ConnectionParameters parameters) { connection_ = std::move(parameters); }

  bool firstListItem() const noexcept { return firstListItem_; }
  void setFirstListItem(bool first) noexcept { firstListItem_ = first; }
  bool headerPending() const noexcept { return headerPending_; }

  std::ostream& stream() noexcept { return stream_; }
  LineSignal& lineSignal() noexcept { return lineSignal_; }

 private:
  template <typename T>
  void writeValueCommand(uint32_t code, const std::string& path, const T& value);

  std::ostream& stream_;
  LineSignal lineSignal_;
  uint32_t mask_ = 0;
  std::unique_ptr<LogFormatter> formatter_;
  bool headerPending_ = true;
  bool firstListItem_ = true;
  std::optional<ConnectionParameters> connection_;
};

}  // namespace quvane
