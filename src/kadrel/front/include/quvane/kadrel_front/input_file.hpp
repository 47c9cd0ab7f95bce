#pragma once

// Reading a whole file that a user named as input (a program, a list of records). Only a regular
// file is read: a folder cannot be, and a device or a pipe may never end or may block the open
// itself. What is read is bounded before it is held.

#include <cstdint>
#include <string>

#include "quvane/kadrel_front/message_exception.hpp"

namespace quvane::kadrel {

/// "cannot read '<path>': <reason>"; `cause` is the system's error number, or 0 where the file is
/// of the wrong kind or too large.
class InputFileException : public MessageException {
 public:
  InputFileException(const std::string& path, std::string reason, int cause)
      : MessageException("cannot read '" + path + "': " + reason, "Input file error"),
        reason_(std::move(reason)),
        cause_(cause) {}
  const std::string& reason() const noexcept { return reason_; }
  int cause() const noexcept { return cause_; }

 private:
  std::string reason_;
  int cause_;
};

/// The largest input a compilation reads: far more than any program the instruction memories
/// could take, yet a bound on a file that is not what the user meant.
inline constexpr std::uint64_t kMaxInputFileBytes = std::uint64_t{64} << 20;

/// The contents of the regular file at `path`, at most `limit` bytes. Throws InputFileException
/// for a path that does not lead to a regular file or that cannot be opened or read, and for a
/// larger file.
std::string readInputFile(const std::string& path, std::uint64_t limit = kMaxInputFileBytes);

/// Everything the open descriptor `fd` (standard input, say) delivers up to its end, at most
/// `limit` bytes; `name` stands for it in the messages.
std::string readInputStream(int fd, const std::string& name, std::uint64_t limit = kMaxInputFileBytes);

}  // namespace quvane::kadrel
