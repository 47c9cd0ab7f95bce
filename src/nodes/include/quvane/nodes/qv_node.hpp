#pragma once

// `QvNode`, the data of one node path: a history of samples divided into chunks.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quvane/nodes/qv_event.h"

namespace quvane {

class CoreNodeVisitor;
struct ChunkHeader;
struct ContinuousTime;
struct ResampleGrid;
struct SplitRecord;
class SampleLossDetector;

/// Seconds per timestamp tick of a 210 MHz clock.
inline constexpr double kDefaultTimeBase = 4.761904761904762e-9;

/// The data of one node path: a history of samples of one type, divided into chunks, with the
/// path, the time base of its timestamps and three flags. A container does no locking of its
/// own; it is used by one thread at a time.
class QvNode {
 public:
  explicit QvNode(bool timestamped) : timestamped_(timestamped) {}
  virtual ~QvNode();

  double timeBase() const noexcept { return timeBase_; }
  /// The node path, always lower-case.
  const std::string& name() const noexcept { return name_; }
  /// Front ends present every chunk separately instead of only the last one.
  bool chunked() const noexcept { return chunked_; }
  /// `appendData` takes timestamped samples through the loss-detecting append.
  bool equisampled() const noexcept { return equisampled_; }
  /// The samples carry timestamps of their own.
  bool timestamped() const noexcept { return timestamped_; }

  void setTimeBase(double seconds) noexcept { timeBase_ = seconds; }
  void setChunked(bool chunked) noexcept { chunked_ = chunked; }
  void setEquisampled(bool equisampled) noexcept { equisampled_ = equisampled; }
  /// Stores a lower-cased copy of the path.
  void setName(const std::string& path);
  void setName(const char* path);

  /// Refuses data of another path: throws `QVException` unless the name is empty or equals the
  /// path without regard to case.
  void checkAppendOrigin(const std::string& path) const;
  void checkAppendOrigin(const char* path) const;
  /// `checkAppendOrigin`, then `setName`: the node of an event is named after the event's path.
  void takeAppendOrigin(std::string_view path);

  virtual void accept(CoreNodeVisitor& visitor) = 0;
  virtual std::shared_ptr<QvNode> makeEmptyCopy() const = 0;
  virtual std::shared_ptr<QvNode> makeLastChunkCopy() const = 0;
  virtual std::shared_ptr<QvNode> copySince(uint64_t timestamp) const = 0;
  virtual bool empty() const { return true; }
  virtual bool allChunksEmpty() const { return true; }
  /// No container takes single values: every call throws "Illegal mixing of types.".
  virtual void push_back(double value);
  virtual void push_back(int64_t value);
  virtual void push_back(const std::complex<double>& value);
  virtual void push_back(const std::string& value);
  virtual void appendData(const QVEvent& event);
  /// The newest sample's value; NaN when there is none or the type has no scalar value.
  virtual double lastValue() const;
  virtual size_t chunks() const = 0;
  /// Samples in the newest chunk (0 without one).
  virtual size_t lastChunkSamples() const { return 0; }
  /// Makes room for about `samples` in the newest chunk (reused memory of at least `minimum`
  /// samples will do), so that appends up to that count do not move it; only a hint: containers
  /// without contiguous samples, or without the memory, ignore it.
  virtual void reserveLastChunk(size_t samples, size_t minimum) {}
  virtual void resize(size_t count) {}
  virtual void growBy(size_t count) = 0;
  virtual bool alignToTimestamp(uint64_t& timestamp) { return true; }
  virtual void setThrowOnLoss(bool on) {}
  virtual void setDetectLoss(bool on) {}
  virtual void setFillHoles(bool on) {}
  virtual uint64_t lastMinDelta() const = 0;
  virtual std::shared_ptr<ChunkHeader> chunkHeader(size_t index) const = 0;
  virtual std::shared_ptr<ChunkHeader> lastChunkHeader() const = 0;
  virtual void setLastChunkHeader(std::shared_ptr<ChunkHeader> header) = 0;
  virtual void setLastContinuousTime(const ContinuousTime& record) = 0;
  /// The continuity record of the last chunk; null without chunks. A poll carries a stream's
  /// continuity through it into the container of the next poll.
  virtual ContinuousTime* lastChunkContinuity() noexcept { return nullptr; }
  /// The loss detector of the equisampled append; null for a container without one.
  virtual SampleLossDetector* streamLossDetector() noexcept { return nullptr; }
  virtual void shiftBuffer() = 0;
  virtual void clearLastBuffer() = 0;
  virtual void split(std::vector<std::shared_ptr<QvNode>>& output, const std::vector<SplitRecord>& records,
                     const std::string& key) = 0;
  virtual void copyTo(std::shared_ptr<QvNode>& target, size_t expectedChunks) = 0;
  virtual void copySelectedTo(std::shared_ptr<QvNode>& target, size_t expectedChunks) = 0;
  virtual void transfer(std::shared_ptr<QvNode>& target, size_t count) = 0;
  virtual void transferRecycle(std::shared_ptr<QvNode>& target, size_t count) = 0;
  virtual void transferAndClear(std::shared_ptr<QvNode>& target, size_t count) = 0;
  virtual void moveFirstChunkData(std::shared_ptr<QvNode>& target) = 0;
  virtual void removeEmptyChunks() = 0;
  virtual void removeUnfinishedChunks() = 0;
  virtual bool removeChunk(uint64_t createdTimestamp) = 0;
  virtual bool makeDataChunk(const QvNode* source, uint64_t start, uint64_t end, uint64_t trigger,
                             bool inclusive) = 0;
  /// Resamples the source's samples within one grid row onto the columns of this container's
  /// grid chunk; true when a new grid chunk was started.
  virtual bool makeDataChunkResampled(const QvNode* source, ResampleGrid& grid, uint64_t start, uint64_t delta,
                                      uint64_t trigger, size_t columns, int mode, int operation, bool newChunk,
                                      size_t row, size_t rows, int direction) = 0;
  virtual bool appendToDataChunk(const QvNode* source, uint64_t start, uint64_t end, uint64_t trigger,
                                 bool inclusive) = 0;
  virtual void stampLastSample(uint64_t timestamp) = 0;
  virtual void setLastTimestamp(uint64_t timestamp) = 0;
  virtual uint64_t lastTimestamp() const = 0;

 protected:
  QvNode(const QvNode&) = default;
  QvNode& operator=(const QvNode&) = default;

  /// The time base and flags of `other`, for containers made from it.
  void copyFlagsFrom(const QvNode& other) noexcept {
    timeBase_ = other.timeBase_;
    chunked_ = other.chunked_;
    equisampled_ = other.equisampled_;
  }

 private:
  double timeBase_ = kDefaultTimeBase;
  std::string name_;
  bool chunked_ = false;
  bool equisampled_ = false;
  bool timestamped_;
};

/// Marks the last chunk as missing the samples that would have followed it; nothing without chunks.
void markLastChunkDataLoss(QvNode& node) noexcept;

/// Marks the last chunk as missing samples and whole blocks: the stream behind it broke off.
void markLastChunkLoss(QvNode& node) noexcept;

/// The absence of a node value: a container without data.
class QvNodeNone : public QvNode {
 public:
  QvNodeNone() : QvNode(false) {}
  explicit QvNodeNone(bool timestamped) : QvNode(timestamped) {}

  void accept(CoreNodeVisitor& visitor) override;
  std::shared_ptr<QvNode> makeEmptyCopy() const override;
  std::shared_ptr<QvNode> makeLastChunkCopy() const override;
  std::shared_ptr<QvNode> copySince(uint64_t timestamp) const override;
  size_t chunks() const override { return 0; }
  void growBy(size_t count) override;
  uint64_t lastMinDelta() const override { return 0; }
  std::shared_ptr<ChunkHeader> chunkHeader(size_t index) const override;
  std::shared_ptr<ChunkHeader> lastChunkHeader() const override;
  void setLastChunkHeader(std::shared_ptr<ChunkHeader> header) override;
  void setLastContinuousTime(const ContinuousTime& record) override;
  void shiftBuffer() override;
  void clearLastBuffer() override;
  void split(std::vector<std::shared_ptr<QvNode>>& output, const std::vector<SplitRecord>& records,
             const std::string& key) override;
  void copyTo(std::shared_ptr<QvNode>& target, size_t expectedChunks) override;
  void copySelectedTo(std::shared_ptr<QvNode>& target, size_t expectedChunks) override;
  void transfer(std::shared_ptr<QvNode>& target, size_t count) override;
  void transferRecycle(std::shared_ptr<QvNode>& target, size_t count) override;
  void transferAndClear(std::shared_ptr<QvNode>& target, size_t count) override;
  void moveFirstChunkData(std::shared_ptr<QvNode>& target) override;
  void removeEmptyChunks() override;
  void removeUnfinishedChunks() override;
  bool removeChunk(uint64_t createdTimestamp) override;
  bool makeDataChunk(const QvNode* source, uint64_t start, uint64_t end, uint64_t trigger,
                     bool inclusive) override;
  bool makeDataChunkResampled(const QvNode* source, ResampleGrid& grid, uint64_t start, uint64_t delta,
                              uint64_t trigger, size_t columns, int mode, int operation, bool newChunk, size_t row,
                              size_t rows, int direction) override;
  bool appendToDataChunk(const QvNode* source, uint64_t start, uint64_t end, uint64_t trigger,
                         bool inclusive) override;
  void stampLastSample(uint64_t timestamp) override {}
  void setLastTimestamp(uint64_t timestamp) override {}
  uint64_t lastTimestamp() const override { return 0; }

 private:
  std::shared_ptr<QvNodeNone> makeSameKind() const;
};

/// Throws `QVAPIException` "Illegal signal index <index>.".
[[noreturn]] void throwExceptionIllegalIndex(size_t index);
/// Throws `QVAPIException` "Accessing last data chunk on empty data.".
[[noreturn]] void throwLastDataChunkNotFound();

}  // namespace quvane
