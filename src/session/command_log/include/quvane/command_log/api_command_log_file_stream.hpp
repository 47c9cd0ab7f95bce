#pragma once

// The command-log sink of a front end's session: a log file and the writer that fills it.

#include <cstdint>
#include <memory>
#include <string>

#include "quvane/command_log/api_command_info.hpp"

namespace quvane {

class ApiCommandLogWriter;

class ApiCommandLogFileStream : public ApiCommandInfoSink {
 public:
  /// No file, every command disabled, Telnet syntax.
  ApiCommandLogFileStream();
  ~ApiCommandLogFileStream() override;
  ApiCommandLogFileStream(const ApiCommandLogFileStream&) = delete;
  ApiCommandLogFileStream& operator=(const ApiCommandLogFileStream&) = delete;

  /// Opens (and truncates) the file unless one is open, then enables the commands of `mask`.
  /// Raises QVException "Cannot open log file." when the file cannot be opened.
  void enableLogging(uint32_t mask, const std::string& fileName);
  /// Closes the file; later entries reach no file until logging is enabled again.
  void disableLogging();
  /// 0 Telnet, 1 MATLAB, 2 Python, 3 .NET (any other number: Telnet, with an error record).
  void setFormat(int32_t format);

  void record(const ApiCommandInfo& entry) override;

  ApiCommandLogWriter& writer() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quvane
