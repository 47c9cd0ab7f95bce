#include "mat_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "quvane/foundation/block_pipeline.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"

namespace quvane::detail {
namespace {

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
// Deeper nesting than any file of ours holds; it keeps a hostile file from exhausting the stack.
constexpr int kMaxNesting = 100;

thread_local uint64_t tElementEnd = kNoEnd;
thread_local int tNesting = 0;
thread_local DeferredValues* tDeferred = nullptr;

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

DeferredValues* deferredValues() noexcept { return tDeferred; }

DeferValues::DeferValues(DeferredValues& values) noexcept : saved_(tDeferred) { tDeferred = &values; }

DeferValues::~DeferValues() { tDeferred = saved_; }

namespace {

void writeAt(int fd, const std::string& path, const unsigned char* bytes, uint64_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      QV_THROW(QVIOException("Writing the MAT file " + path + " failed: " + std::strerror(error), QV_ERROR_FILE));
    }
    bytes += n;
    size -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

// The values fill holes the rest of the file left. Allocating them in one request first makes
// the scattered writes cost what one sequential write does, and a full disk fails here, at once.
void reserveRoom(int fd, const std::string& path) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return;
  if (const int error = reserveFileRange(fd, 0, static_cast<uint64_t>(file.st_size))) {
    QV_THROW(QVIOException("Writing the MAT file " + path + " failed: " + std::strerror(error), QV_ERROR_FILE));
  }
}

}  // namespace

namespace {

using Entries = std::vector<const DeferredValues::Entry*>;

ColumnBlocks::GatherColumn gatherOf(const Entries& group) {
  return [&group](size_t g, uint64_t first, uint64_t n, unsigned char* out) { group[g]->gather(first, n, out); };
}

// Records per block: one write per field and block.
constexpr uint64_t kBlock = uint64_t{1} << 17;

// Fields of equal length, block by block; while one block is written, other threads gather the
// next, so that the two costs overlap instead of adding up.
void writeGroup(int fd, const std::string& path, const Entries& group) {
  const uint64_t count = group.front()->count;
  const uint64_t blocks = (count + kBlock - 1) / kBlock;
  auto lengthOf = [&](uint64_t k) { return std::min(kBlock, count - k * kBlock); };
  std::vector<size_t> elementBytes;
  for (const auto* entry : group) elementBytes.push_back(entry->elementSize);
  const ColumnBlocks buffers(std::move(elementBytes), std::min(count, kBlock), blocks);
  const ColumnBlocks::GatherColumn gatherColumn = gatherOf(group);
  runBlockPipeline(
      blocks, [&](uint64_t k, int slot) { buffers.gather(slot, k * kBlock, lengthOf(k), gatherColumn); },
      [&](uint64_t k, int slot) {
        for (size_t g = 0; g < group.size(); ++g) {
          const uint64_t size = group[g]->elementSize;
          writeAt(fd, path, buffers.column(slot, g), lengthOf(k) * size, group[g]->offset + k * kBlock * size);
        }
      });
}

// Fields of equal length gathered straight into the file; false when that cannot be done.
bool gatherIntoFile(int fd, const Entries& group) {
  std::vector<uint64_t> offsets;
  std::vector<size_t> elementBytes;
  for (const auto* entry : group) {
    offsets.push_back(entry->offset);
    elementBytes.push_back(entry->elementSize);
  }
  return quvane::gatherIntoFile(fd, offsets, elementBytes, group.front()->count, kBlock, 0,
                                gatherOf(group));
}

// The deferred values in groups of fields of equal length, in the order of their first field.
std::vector<Entries> groupsOf(const DeferredValues& values) {
  Entries pending;
  for (const auto& entry : values.entries) pending.push_back(&entry);
  std::vector<Entries> groups;
  while (!pending.empty()) {
    const uint64_t count = pending.front()->count;
    Entries group;
    std::erase_if(pending, [&](const DeferredValues::Entry* e) {
      if (e->count != count) return false;
      group.push_back(e);
      return true;
    });
    groups.push_back(std::move(group));
  }
  return groups;
}

// Cuts the file before byte `offset`, or removes it when it cannot be cut; what it did, for the
// failure's text.
std::string cutAt(int fd, const std::string& path, uint64_t offset) {
  struct stat file {};
  if (::fstat(fd, &file) == 0 && static_cast<uint64_t>(file.st_size) <= offset) return {};  // short already
  if (::ftruncate(fd, static_cast<off_t>(offset)) == 0) {
    return "; the file is cut to the " + std::to_string(offset) + " bytes before its first missing value";
  }
  const std::string reason = std::strerror(errno);
  return ::unlink(path.c_str()) == 0 ? "; the file is removed, as it could not be cut: " + reason
                                     : "; the file could be neither cut nor removed: " + reason;
}

// Where the first value of the entries of groups not `written` goes; none when all are.
std::optional<uint64_t> firstMissing(const std::vector<Entries>& groups, const std::vector<bool>& written) {
  std::optional<uint64_t> first;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (written[g]) continue;
    for (const auto* entry : groups[g]) first = std::min(first.value_or(entry->offset), entry->offset);
  }
  return first;
}

}  // namespace

void writeDeferred(const std::string& path, const DeferredValues& values) {
  if (values.entries.empty()) return;
  // Read as well as write: a mapping of the file for writing asks for both.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    QV_THROW(
        QVIOException("Cannot open the MAT file " + path + " for writing: " + std::strerror(errno), QV_ERROR_FILE));
  }
  const std::vector<Entries> groups = groupsOf(values);
  std::vector<bool> written(groups.size(), false);
  try {
    // Fields of more than one block go straight into the file; the others, and any the mapping
    // fails, are written.
    std::vector<size_t> toWrite;
    for (size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].front()->count > kBlock && gatherIntoFile(fd, groups[g])) {
        written[g] = true;
      } else {
        toWrite.push_back(g);
      }
    }
    if (!toWrite.empty()) reserveRoom(fd, path);
    for (const size_t g : toWrite) {
      writeGroup(fd, path, groups[g]);
      written[g] = true;
    }
  } catch (...) {
    const std::optional<uint64_t> missing = firstMissing(groups, written);
    const std::string left = missing ? cutAt(fd, path, *missing) : std::string();
    ::close(fd);
    try {
      throw;
    } catch (const QVException& e) {
      QV_THROW(QVIOException(e.what() + left, e.code()));
    }
  }
  if (::close(fd) != 0) {
    QV_THROW(QVIOException("Writing the MAT file " + path + " failed: " + std::strerror(errno), QV_ERROR_FILE));
  }
}

std::string cutBeforeValues(const std::string& path, const DeferredValues& values) {
  if (values.entries.empty()) return {};
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return {};
  uint64_t first = std::numeric_limits<uint64_t>::max();
  for (const auto& entry : values.entries) first = std::min(first, entry.offset);
  const std::string left = cutAt(fd, path, first);
  ::close(fd);
  return left;
}

}  // namespace quvane::detail
