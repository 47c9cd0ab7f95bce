#pragma once

// Byte-level reading and writing of MAT elements. Reads are bounded by the bytes left in the
// stream and, while an element is read, by the end of that element: a length read from a file is
// checked here before anything is allocated for it.

#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace quvane {
class MATBase;
}

namespace quvane::detail {

/// An extent as the format's signed 32-bit field; QVException when it does not fit.
int32_t checkedExtent(uint64_t extent);
/// Renames an array, struct or cell through its name child (the third).
void renameArray(MATBase& element, const std::string& name);

void writeWord(std::ostream& stream, uint32_t word);
void writeBytes(std::ostream& stream, const void* data, uint64_t count);
void writeZeros(std::ostream& stream, uint64_t count);

/// Bytes that may still be read: to the end of the stream or of the element being read.
uint64_t bytesLeft(std::istream& stream);
/// Throws "<what> needs <count> bytes, <left> are left." when fewer are left.
void requireBytes(std::istream& stream, uint64_t count, const char* what);
void readBytes(std::istream& stream, void* data, uint64_t count, const char* what);
uint32_t readWord(std::istream& stream, const char* what);
void skipBytes(std::istream& stream, uint64_t count, const char* what);

/// While alive, reads of this thread end at `end` (a position of the stream being read) and one
/// more level of nesting is counted; too deep a nesting throws.
class ReadScope {
 public:
  ReadScope(std::istream& stream, uint64_t byteCount, const char* what);
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
  uint64_t end() const noexcept { return end_; }

 private:
  uint64_t end_;
  uint64_t savedEnd_;
};

/// A fresh bound for a new stream (the inflated bytes of a compressed element).
class StreamScope {
 public:
  explicit StreamScope(uint64_t size);
  ~StreamScope();
  StreamScope(const StreamScope&) = delete;
  StreamScope& operator=(const StreamScope&) = delete;

 private:
  uint64_t savedEnd_;
};

uint64_t streamPosition(std::istream& stream);

/// Values of gathered arrays that are written after the rest of the file, at their place in it:
/// arrays of the same length (the fields of one chunk of records) are gathered together, block by
/// block, so that the records pass through the cache once rather than once per field.
struct DeferredValues {
  struct Entry {
    uint64_t offset;
    uint64_t count;
    size_t elementSize;
    std::function<void(uint64_t first, uint64_t count, void* out)> gather;
  };
  /// Only what is written to this stream is deferred (not an element serialized elsewhere first).
  const std::ostream* stream = nullptr;
  std::vector<Entry> entries;
};

/// This thread's deferred values while a DeferValues is alive, else null: gathered arrays then
/// write their tags and leave room for their values.
DeferredValues* deferredValues() noexcept;

class DeferValues {
 public:
  explicit DeferValues(DeferredValues& values) noexcept;
  ~DeferValues();
  DeferValues(const DeferValues&) = delete;
  DeferValues& operator=(const DeferValues&) = delete;

 private:
  DeferredValues* saved_;
};

/// Writes the deferred values into the file at `path`, which holds everything else already, with
/// holes where the values go. A failure cuts the file before its first value that is missing (or
/// removes it when it cannot be cut), so that no reader takes it for whole, and says so.
void writeDeferred(const std::string& path, const DeferredValues& values);

/// Cuts the file at `path` before the first of the deferred values, which were never written, or
/// removes it when it cannot be cut; what it did, to be added to the failure's text (empty when
/// nothing was deferred).
std::string cutBeforeValues(const std::string& path, const DeferredValues& values);

}  // namespace quvane::detail
