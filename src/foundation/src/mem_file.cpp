#include "quvane/foundation/mem_file.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

constexpr std::size_t kBlockSize = 4096;
// Room for 4095 digits and the terminating zero of the original C text.
constexpr std::size_t kDigitStoreSize = 4096;
constexpr std::size_t kMaxDigits = kDigitStoreSize - 1;

bool isSeparator(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

class MemParser {
 public:
  MemParser(uint8_t* buffer, uint32_t size, int32_t* used)
      : buffer_(buffer),
        // The count is a signed 32-bit value: positions it cannot express are never written.
        capacity_(buffer == nullptr ? 0 : std::min<uint64_t>(size, std::numeric_limits<int32_t>::max())),
        used_(used) {}

  /// Runs one byte through the state machine; 0 to go on, else the result code.
  int32_t feed(uint8_t c) {
    switch (state_) {
      case State::between:
        return between(c);
      case State::commentStart:
        if (c == '/') {
          state_ = State::lineComment;
        } else if (c == '*') {
          state_ = State::blockComment;
          // The star of the opening already counts: "/*/" is a complete comment.
          lastWasStar_ = true;
        } else {
          return QV_ERROR_COMMAND;
        }
        return QV_SUCCESS;
      case State::lineComment:
        if (c == '\n') state_ = State::between;
        return QV_SUCCESS;
      case State::blockComment:
        if (c == '/' && lastWasStar_) {
          state_ = State::between;
        } else {
          lastWasStar_ = c == '*';
        }
        return QV_SUCCESS;
      case State::address:
      case State::word:
        return inRun(c);
    }
    return QV_ERROR_COMMAND;
  }

 private:
  enum class State { between, commentStart, lineComment, blockComment, address, word };

  int32_t between(uint8_t c) {
    if (isSeparator(c)) return QV_SUCCESS;
    if (c == '/') {
      state_ = State::commentStart;
    } else if (c == '@') {
      state_ = State::address;
      digitCount_ = 0;
    } else if (hexValue(c) >= 0) {
      state_ = State::word;
      digits_[0] = static_cast<uint8_t>(hexValue(c));
      digitCount_ = 1;
    } else {
      return QV_ERROR_COMMAND;
    }
    return QV_SUCCESS;
  }

  int32_t inRun(uint8_t c) {
    const int value = hexValue(c);
    if (value >= 0) {
      if (digitCount_ > kMaxDigits) return QV_ERROR_LENGTH;
      digits_[digitCount_++] = static_cast<uint8_t>(value);
      return QV_SUCCESS;
    }
    if (!isSeparator(c) && c != '/') return QV_ERROR_COMMAND;
    if (state_ == State::word) {
      writeBuffer();
    } else {
      if (digitCount_ > kMaxDigits) return QV_ERROR_LENGTH;
      setAddress();
    }
    state_ = c == '/' ? State::commentStart : State::between;
    return QV_SUCCESS;
  }

  void setAddress() {
    // Kept to 32 bits by saturation: an address too large for 32 bits lies past every buffer
    // and must not wrap around onto the start of it.
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    uint64_t value = 0;
    for (std::size_t i = 0; i < digitCount_; ++i) {
      value = std::min(kMax + 1, value * 16 + digits_[i]);
    }
    position_ = std::min(value, kMax);
  }

  void writeBuffer() {
    if (digitCount_ > kMaxDigits) {
      QV_THROW(QVOutOfRangeException());
    }
    std::size_t i = 0;
    if (digitCount_ % 2 == 1) {
      store(digits_[0]);
      i = 1;
    }
    for (; i < digitCount_; i += 2) {
      store(static_cast<uint8_t>(digits_[i] << 4 | digits_[i + 1]));
    }
  }

  void store(uint8_t byte) {
    if (position_ >= capacity_) {
      QV_THROW(QVOutOfRangeException());
    }
    buffer_[position_] = byte;
    ++position_;
    if (used_ != nullptr && static_cast<int64_t>(position_) > *used_) {
      *used_ = static_cast<int32_t>(position_);
    }
  }

  uint8_t* buffer_;
  uint64_t capacity_;
  int32_t* used_;
  State state_ = State::between;
  bool lastWasStar_ = false;
  uint64_t position_ = 0;
  std::size_t digitCount_ = 0;
  std::array<uint8_t, kDigitStoreSize> digits_{};
};

}  // namespace

int32_t readMemFile(const char* path, uint8_t* buffer, uint32_t size, int32_t* used) {
  if (buffer != nullptr && size > 0) {
    std::memset(buffer, 0, size);
  }
  if (used != nullptr) {
    *used = 0;
  }
  if (path == nullptr) {
    return QV_ERROR_FILE;
  }
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    return QV_ERROR_FILE;
  }

  MemParser parser(buffer, size, used);
  std::array<uint8_t, kBlockSize> block;
  try {
    for (;;) {
      const std::size_t count = std::fread(block.data(), 1, block.size(), file.get());
      for (std::size_t i = 0; i < count; ++i) {
        if (const int32_t result = parser.feed(block[i]); result != QV_SUCCESS) {
          return result;
        }
      }
      if (count < block.size()) {
        // A read failure (a directory, an I/O error) is not a complete file.
        return std::ferror(file.get()) != 0 ? QV_ERROR_FILE : QV_SUCCESS;
      }
    }
  } catch (const QVOutOfRangeException&) {
    return QV_ERROR_LENGTH;
  }
}

}  // namespace quvane
