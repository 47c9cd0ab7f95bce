#include "mat_io.hpp"

#include <array>
#include <istream>
#include <limits>
#include <ostream>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::detail {
namespace {

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
// Deeper nesting than any file of ours holds; it keeps a hostile file from exhausting the stack.
constexpr int kMaxNesting = 100;

thread_local uint64_t tElementEnd = kNoEnd;
thread_local int tNesting = 0;

}  // namespace

void writeWord(std::ostream& stream, uint32_t word) {
  stream.write(reinterpret_cast<const char*>(&word), sizeof word);
}

void writeBytes(std::ostream& stream, const void* data, uint64_t count) {
  if (count != 0) {
    stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
  }
}

void writeZeros(std::ostream& stream, uint64_t count) {
  static constexpr std::array<char, 4096> kZeros{};
  while (count > 0) {
    const uint64_t n = count < kZeros.size() ? count : kZeros.size();
    stream.write(kZeros.data(), static_cast<std::streamsize>(n));
    count -= n;
  }
}

uint64_t streamPosition(std::istream& stream) {
  const auto position = stream.tellg();
  if (position < 0) {
    QV_THROW(QVException("MAT data cannot be read: the stream has failed or cannot tell its position."));
  }
  return static_cast<uint64_t>(position);
}

uint64_t bytesLeft(std::istream& stream) {
  const uint64_t position = streamPosition(stream);
  stream.seekg(0, std::ios::end);
  const auto endPosition = stream.tellg();
  stream.seekg(static_cast<std::streamoff>(position), std::ios::beg);
  uint64_t end = endPosition < 0 ? kNoEnd : static_cast<uint64_t>(endPosition);
  if (tElementEnd < end) {
    end = tElementEnd;
  }
  return end > position ? end - position : 0;
}

void requireBytes(std::istream& stream, uint64_t count, const char* what) {
  const uint64_t left = bytesLeft(stream);
  if (count > left) {
    QV_THROW(QVException(std::string("Malformed MAT data: ") + what + " needs " + std::to_string(count) +
                         " bytes, " + std::to_string(left) + " are left."));
  }
}

void readBytes(std::istream& stream, void* data, uint64_t count, const char* what) {
  requireBytes(stream, count, what);
  if (count != 0) {
    stream.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
    if (static_cast<uint64_t>(stream.gcount()) != count) {
      QV_THROW(QVException(std::string("MAT data cannot be read: ") + what + " was cut short."));
    }
  }
}

uint32_t readWord(std::istream& stream, const char* what) {
  uint32_t word = 0;
  readBytes(stream, &word, sizeof word, what);
  return word;
}

void skipBytes(std::istream& stream, uint64_t count, const char* what) {
  requireBytes(stream, count, what);
  stream.seekg(static_cast<std::streamoff>(count), std::ios::cur);
}

namespace {

void enterLevel() {
  if (tNesting >= kMaxNesting) {
    QV_THROW(QVException("Malformed MAT data: elements nested deeper than " + std::to_string(kMaxNesting) +
                         " levels."));
  }
  ++tNesting;
}

}  // namespace

ReadScope::ReadScope(std::istream& stream, uint64_t byteCount, const char* what) : savedEnd_(tElementEnd) {
  requireBytes(stream, byteCount, what);
  end_ = streamPosition(stream) + byteCount;
  enterLevel();
  tElementEnd = end_;
}

ReadScope::~ReadScope() {
  tElementEnd = savedEnd_;
  --tNesting;
}

StreamScope::StreamScope(uint64_t size) : savedEnd_(tElementEnd) {
  enterLevel();
  tElementEnd = size;
}

StreamScope::~StreamScope() {
  tElementEnd = savedEnd_;
  --tNesting;
}

}  // namespace quvane::detail
