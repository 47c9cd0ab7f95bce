#pragma once

// The node container of one sample type, `qvData`, and what each sample type chooses for it.

#include <cstdint>
#include <iterator>
#include <limits>
#include <list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/resample.hpp"
#include "quvane/nodes/sample_loss_detector.hpp"
#include "quvane/nodes/split_record.hpp"

namespace quvane {

template <typename T>
class qvData;

/// What one sample type chooses for its container. Each instance of `qvData` needs a
/// specialisation with
///   static uint64_t timestamp(const T&);
///   static void setTimestamp(T&, uint64_t);
///   static T defaultSample();                      // also the hole sample and the new grid cell
///   static void decodeEvent(const QVEvent&, std::vector<T>& out);  // appends the event's samples
///   static T interpolate(const T& previous, const T& next, uint64_t gridTime, int mode);
///   static void addToMean(T& mean, const T& sample, uint64_t joined);  // `joined` samples so far
///   static T meanSample(const T& mean, uint64_t gridTime);
///   static void storeCell(T& cell, const T& value, uint32_t count, bool average);
/// and optionally
///   static double value(const T&);                 // `lastValue`; NaN without it
///   static bool usesEquisampledAppend(const qvData<T>&, const QVEvent&);  // default: never
///   static bool eventCarriesTimestamps(const QVEvent&);  // default: always
///   static void appendEvent(qvData<T>&, const QVEvent&);  // replaces the generic append
///   static void appendVectorEvent(qvData<T>&, const QVEvent&);  // gives the container appendVectorEvent
///   static bool alignToTimestamp(qvData<T>&, uint64_t&);  // default: true, nothing changed
///   static void appendRecordBlock(std::span<const uint8_t>, std::vector<T>&);  // gives appendRecordsAsReceived
template <typename T>
struct SampleTraits;

namespace detail {

[[noreturn]] void throwDifferentNodeTypes();
[[noreturn]] void throwChunkIndexOutOfRange(size_t index, size_t chunks);
[[noreturn]] void throwInvalidGrid(const std::string& reason);

}  // namespace detail

/// The container of one sample type: a list of chunks, oldest first, of which the last is the
/// one being filled; a copy of the newest sample, which survives when chunks are cleared or
/// moved away; and the state of the loss detector of the equisampled stream.
template <typename T>
class qvData : public QvNode {
 public:
  using Sample = T;
  using Traits = SampleTraits<T>;
  using Chunk = qvDataChunk<T>;
  using ChunkPtr = std::shared_ptr<Chunk>;
  using ChunkList = std::list<ChunkPtr>;

  explicit qvData(bool timestamped) : QvNode(timestamped), lastSample_(Traits::defaultSample()) {}
  qvData(bool timestamped, const Chunk& chunk) : qvData(timestamped) {
    chunkList_.push_back(std::make_shared<Chunk>(chunk));
  }
  /// One chunk holding `sample`, as module parameters hold their values; `lastSample` stays default.
  qvData(bool timestamped, const T& sample) : qvData(timestamped) {
    auto chunk = std::make_shared<Chunk>();
    chunk->samples.push_back(sample);
    chunkList_.push_back(std::move(chunk));
  }

  const T& lastSample() const noexcept { return lastSample_; }
  T& lastSample() noexcept { return lastSample_; }
  void setLastSample(const T& sample) { lastSample_ = sample; }
  const ChunkList& chunkList() const noexcept { return chunkList_; }
  ChunkList& chunkList() noexcept { return chunkList_; }
  const SampleLossDetector& lossDetector() const noexcept { return lossDetector_; }

  /// The newest chunk; throws "Accessing last data chunk on empty data." without one.
  Chunk& lastChunk() {
    if (chunkList_.empty()) {
      throwLastDataChunkNotFound();
    }
    return *chunkList_.back();
  }
  const Chunk& lastChunk() const { return const_cast<qvData*>(this)->lastChunk(); }

  void accept(CoreNodeVisitor& visitor) override {
    if constexpr (requires(CoreNodeVisitor & v, qvData<T> & n) { v.visit(n); }) {
      visitor.visit(*this);
    }
  }

  std::shared_ptr<QvNode> makeEmptyCopy() const override { return makeSibling(); }

  std::shared_ptr<QvNode> makeLastChunkCopy() const override {
    auto copy = makeSibling();
    if (!chunkList_.empty()) {
      copy->chunkList_.push_back(std::make_shared<Chunk>(*chunkList_.back()));
    }
    return copy;
  }

  std::shared_ptr<QvNode> copySince(uint64_t timestamp) const override {
    auto first = chunkList_.end();
    while (first != chunkList_.begin() && (*std::prev(first))->header->created_timestamp > timestamp) {
      --first;
    }
    if (first == chunkList_.end()) {
      return std::make_shared<QvNodeNone>();
    }
    auto copy = makeSibling();
    for (auto it = first; it != chunkList_.end(); ++it) {
      copy->chunkList_.push_back(std::make_shared<Chunk>(**it));
    }
    return copy;
  }

  bool empty() const override { return chunkList_.empty(); }

  bool allChunksEmpty() const override {
    for (const auto& chunk : chunkList_) {
      if (!chunk->samples.empty()) {
        return false;
      }
    }
    return true;
  }

  void appendData(const QVEvent& event) override {
    takeAppendOrigin(eventPath(event));
    if constexpr (requires(qvData<T> & n) { Traits::appendEvent(n, event); }) {
      Traits::appendEvent(*this, event);
    } else {
      if (usesEquisampledAppend(event)) {
        appendDataEquisampled(event);
        return;
      }
      if (event.count == 0) {
        return;
      }
      Chunk& chunk = lastChunk();
      if (!decodeInto(chunk.samples, event)) {
        return;
      }
      if (eventCarriesTimestamps(event)) {
        chunk.continuousTime.last_timestamp = Traits::timestamp(chunk.samples.back());
      }
      lastSample_ = chunk.samples.back();
    }
  }

  /// As `appendData` of an event of `path` whose records lie apart from it, for a container of an
  /// equisampled stream that takes records as a block. False, with nothing changed, when a loss it
  /// finds would be thrown (the caller reports that) or its sample type cannot take them this way.
  bool appendRecordsAsReceived(std::string_view path, std::span<const uint8_t> records) {
    if constexpr (requires(std::vector<T>& out) { Traits::appendRecordBlock(records, out); }) {
      if (chunkList_.empty() || records.empty() || chunkList_.back()->continuousTime.throw_on_loss) {
        return false;
      }
      takeAppendOrigin(path);
      appendEquisampled(path, [&](std::vector<T>& samples) {
        return appendAllOrNothing(samples, [&] { Traits::appendRecordBlock(records, samples); });
      });
      return true;
    } else {
      return false;
    }
  }

  /// Feeds the blocks of a vector event into the vector in progress (vector containers only);
  /// modules call it directly to collect events of another vector type. A member template, so that
  /// explicit instantiations of the other containers leave it out.
  template <typename U = T>
  void appendVectorEvent(const QVEvent& event) {
    SampleTraits<U>::appendVectorEvent(*this, event);
  }

  /// Appends samples decoded elsewhere to the last chunk, without loss detection; the chunk's
  /// `last_timestamp` becomes the newest one's. An empty batch is only logged.
  void appendSamples(const std::vector<T>& samples) {
    if (samples.empty()) {
      QV_LOG(error) << "Received empty data for path " << name();
      return;
    }
    Chunk& chunk = lastChunk();
    chunk.continuousTime.last_timestamp = Traits::timestamp(samples.back());
    reserveForAppend(chunk.samples, samples.size());
    chunk.samples.insert(chunk.samples.end(), samples.begin(), samples.end());
    lastSample_ = chunk.samples.back();
  }

  /// Appends an event of a stream sampled at a fixed rate to the last chunk; when the chunk asks
  /// for it, detects sample loss, inserts hole samples for missing timestamps and reports loss.
  void appendDataEquisampled(const QVEvent& event) {
    if (event.count == 0) {
      return;
    }
    appendEquisampled(eventPath(event), [&](std::vector<T>& out) { return decodeInto(out, event); });
  }

  double lastValue() const override {
    if constexpr (requires(const T& s) { Traits::value(s); }) {
      if (!chunkList_.empty() && !chunkList_.back()->samples.empty()) {
        return Traits::value(chunkList_.back()->samples.back());
      }
      return Traits::value(lastSample_);
    } else {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }

  size_t chunks() const override { return chunkList_.size(); }
  size_t lastChunkSamples() const override { return chunkList_.empty() ? 0 : chunkList_.back()->samples.size(); }
  void reserveLastChunk(size_t samples, size_t minimum) override {
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (chunkList_.empty()) return;
      samples = std::min(samples, detail::maxReservedSampleBytes() / sizeof(T));
      try {
        reserveSamples(chunkList_.back()->samples, samples, minimum);
      } catch (const std::bad_alloc&) {
        // The appends will ask for their memory as they come.
      }
    }
  }

  void resize(size_t count) override {
    if (chunkList_.size() < count) {
      growBy(count - chunkList_.size());
    }
    while (chunkList_.size() > count) {
      chunkList_.pop_front();
    }
  }

  void growBy(size_t count) override {
    ContinuousTime inherited;
    if (!chunkList_.empty()) {
      inheritContinuousTime(chunkList_.back()->continuousTime, inherited);
    }
    for (size_t i = 0; i < count; ++i) {
      auto chunk = std::make_shared<Chunk>();
      chunk->continuousTime = inherited;
      chunkList_.push_back(std::move(chunk));
    }
  }

  bool alignToTimestamp(uint64_t& timestamp) override {
    if constexpr (requires(qvData<T> & n) { Traits::alignToTimestamp(n, timestamp); }) {
      return Traits::alignToTimestamp(*this, timestamp);
    } else {
      return true;
    }
  }

  void setThrowOnLoss(bool on) override {
    for (auto& chunk : chunkList_) {
      chunk->continuousTime.throw_on_loss = on;
    }
  }
  void setDetectLoss(bool on) override {
    for (auto& chunk : chunkList_) {
      chunk->continuousTime.detect_loss = on;
    }
  }
  void setFillHoles(bool on) override {
    for (auto& chunk : chunkList_) {
      chunk->continuousTime.fill_holes = on;
    }
  }

  uint64_t lastMinDelta() const override { return lastChunk().continuousTime.min_delta; }

  std::shared_ptr<ChunkHeader> chunkHeader(size_t index) const override {
    if (index >= chunkList_.size()) {
      detail::throwChunkIndexOutOfRange(index, chunkList_.size());
    }
    return (*std::next(chunkList_.begin(), static_cast<std::ptrdiff_t>(index)))->header;
  }

  std::shared_ptr<ChunkHeader> lastChunkHeader() const override { return lastChunk().header; }

  void setLastChunkHeader(std::shared_ptr<ChunkHeader> header) override {
    Chunk& chunk = lastChunk();
    if (!header) {
      QV_THROW(QVAPIException("A data chunk needs a chunk header."));
    }
    chunk.header = std::move(header);
  }

  void setLastContinuousTime(const ContinuousTime& record) override { lastChunk().continuousTime = record; }
  ContinuousTime* lastChunkContinuity() noexcept override {
    return chunkList_.empty() ? nullptr : &chunkList_.back()->continuousTime;
  }
  SampleLossDetector* streamLossDetector() noexcept override { return &lossDetector_; }

  void shiftBuffer() override {
    // Without a chunk to inherit from the oldest one would be lost: refuse before changing anything.
    if (chunkList_.size() < 2) {
      throwLastDataChunkNotFound();
    }
    ChunkPtr chunk = std::move(chunkList_.front());
    chunkList_.pop_front();
    const Chunk& last = *chunkList_.back();
    chunk->clear();
    shrinkSampleBuffer(*chunk, last.samples.size());
    inheritContinuousTime(last.continuousTime, chunk->continuousTime);
    chunkList_.push_back(std::move(chunk));
  }

  void clearLastBuffer() override {
    Chunk& chunk = lastChunk();
    const ContinuousTime remembered = chunk.continuousTime;
    const size_t held = chunk.samples.size();
    if (held != 0) {
      lastSample_ = chunk.samples.back();
    }
    chunk.clear();
    shrinkSampleBuffer(chunk, 2 * held);
    inheritContinuousTime(remembered, chunk.continuousTime);
  }

  void split(std::vector<std::shared_ptr<QvNode>>& output, const std::vector<SplitRecord>& records,
             const std::string& key) override {
    if (chunkList_.empty() || records.empty()) {
      QV_THROW(QVAPIException("No chunk available to split."));
    }
    const Chunk& chunk = *chunkList_.front();
    const auto& samples = chunk.samples;
    if (!timestamped()) {
      if (!records.back().keepsUntimedData) {
        output.push_back(makeSegment(chunk, samples.begin(), samples.end()));
      }
      return;
    }
    auto segmentStart = samples.begin();
    auto position = samples.begin();
    for (const SplitRecord& record : records) {
      position = detail::firstNotBefore<Traits>(position, samples.end(), findTimestampForPath(record, key));
      if (record.opensSegment) {
        segmentStart = position;
      } else if (position == samples.begin()) {
        output.push_back(makeSegment(chunk, position, position));
      } else {
        output.push_back(makeSegment(chunk, segmentStart, position));
      }
    }
    if (records.back().opensSegment) {
      output.push_back(makeSegment(chunk, segmentStart, samples.end()));
    }
  }

  void copyTo(std::shared_ptr<QvNode>& target, size_t expectedChunks) override {
    copyChunks(target, expectedChunks, false);
  }

  void copySelectedTo(std::shared_ptr<QvNode>& target, size_t expectedChunks) override {
    copyChunks(target, expectedChunks, true);
  }

  void transfer(std::shared_ptr<QvNode>& target, size_t count) override {
    qvData& other = sameType(target.get());
    size_t moved = 0;
    for (; moved < count && !chunkList_.empty(); ++moved) {
      ChunkPtr chunk = std::move(chunkList_.front());
      chunkList_.pop_front();
      other.chunkList_.push_back(std::move(chunk));
    }
    other.lastSample_ = lastSample_;
    if (moved < count) {
      throwNotEnoughToTransfer();
    }
  }

  void transferRecycle(std::shared_ptr<QvNode>& target, size_t count) override {
    qvData& other = sameType(target.get());
    const size_t moved = recycleInto(other, count);
    if (moved < count) {
      other.growBy(count - moved);
    }
  }

  void transferAndClear(std::shared_ptr<QvNode>& target, size_t count) override {
    qvData& other = sameType(target.get());
    if (recycleInto(other, count) < count) {
      throwNotEnoughToTransfer();
    }
  }

  void moveFirstChunkData(std::shared_ptr<QvNode>& target) override {
    auto* other = dynamic_cast<qvData*>(target.get());
    if (other == nullptr || chunkList_.empty() || other->chunkList_.empty()) {
      return;
    }
    Chunk& first = *chunkList_.front();
    Chunk& destination = *other->chunkList_.back();
    if (&first == &destination) {
      return;  // the same chunk: taking it over would only remove it
    }
    std::swap(destination.samples, first.samples);
    destination.continuousTime = first.continuousTime;
    const std::shared_ptr<ChunkHeader> former = destination.header;
    destination.header = first.header;
    if (former && destination.header) {
      if ((former->history_status & ChunkHeader::kHistoryColorChosen) != 0) {
        destination.header->history_color = former->history_color;
        destination.header->history_status |= ChunkHeader::kHistoryColorChosen;
      }
      if ((former->history_status & ChunkHeader::kHistoryNameChosen) != 0) {
        destination.header->history_name = former->history_name;
        destination.header->history_status |= ChunkHeader::kHistoryNameChosen;
      }
    }
    chunkList_.pop_front();
  }

  void removeEmptyChunks() override {
    chunkList_.remove_if([](const ChunkPtr& chunk) { return chunk->samples.empty(); });
  }

  void removeUnfinishedChunks() override {
    if (!chunkList_.empty() && !chunkList_.back()->header->isFinished()) {
      chunkList_.pop_back();
    }
  }

  bool removeChunk(uint64_t createdTimestamp) override {
    for (auto it = chunkList_.begin(); it != chunkList_.end(); ++it) {
      if ((*it)->header->created_timestamp == createdTimestamp) {
        const bool wasLast = std::next(it) == chunkList_.end();
        chunkList_.erase(it);
        return wasLast;
      }
    }
    return false;
  }

  bool makeDataChunk(const QvNode* source, uint64_t start, uint64_t end, uint64_t trigger,
                     bool inclusive) override {
    const qvData& from = sameType(source);
    // The source's chunks as they are now, so that a container may window itself.
    const std::vector<ChunkPtr> sourceChunks(from.chunkList_.begin(), from.chunkList_.end());
    auto chunk = std::make_shared<Chunk>();
    chunk->continuousTime.trigger = trigger;
    chunkList_.push_back(chunk);
    for (const auto& sourceChunk : sourceChunks) {
      const auto& samples = sourceChunk->samples;
      auto first = detail::firstNotBefore<Traits>(samples.begin(), samples.end(), start);
      auto last = detail::firstNotBefore<Traits>(first, samples.end(), end);
      if (inclusive) {
        if (first != samples.begin() && first != samples.end()) {
          --first;
        }
        if (last != samples.begin() && last != samples.end()) {
          ++last;
        }
      }
      appendRange(chunk->samples, samples, first, last);
    }
    return true;
  }

  bool makeDataChunkResampled(const QvNode* source, ResampleGrid& grid, uint64_t start, uint64_t delta,
                              uint64_t trigger, size_t columns, int mode, int operation, bool newChunk, size_t row,
                              size_t rows, int direction) override {
    const qvData& from = sameType(source);
    if (delta == 0) {
      detail::throwInvalidGrid("the column step must be greater than 0");
    }
    if (row >= rows) {
      detail::throwInvalidGrid("row " + std::to_string(row) + " lies outside the " + std::to_string(rows) +
                               " rows");
    }
    if (columns != 0 && rows > std::numeric_limits<size_t>::max() / columns) {
      detail::throwInvalidGrid("too many cells");
    }
    const size_t cells = rows * columns;
    bool started = false;
    if (chunkList_.empty() || newChunk || grid.cellCounts.size() != cells) {
      chunkList_.push_back(std::make_shared<Chunk>());
      grid.cellCounts.clear();
      grid.rowValues.clear();
      grid.maxCellCount = 0;
      started = true;
    }
    Chunk& chunk = *chunkList_.back();
    grid.cellCounts.resize(cells, 0);
    grid.rowValues.resize(rows, 0);
    chunk.samples.resize(cells, Traits::defaultSample());
    chunk.continuousTime.trigger = trigger;

    detail::GridResampler<T, Traits> resampler(chunk.samples, grid, start, delta, columns, mode, operation, row,
                                               direction);
    if (from.lastMinDelta() == delta && (from.lastTimestamp() - start) % delta == 0) {
      QV_LOG(status) << "Ultra fast grid assignment possible";
      resampler.assignDirect(from.chunkList_);
    } else {
      resampler.resample(from.chunkList_);
    }
    return started;
  }

  bool appendToDataChunk(const QvNode* source, uint64_t start, uint64_t end, uint64_t trigger,
                         bool inclusive) override {
    const qvData& from = sameType(source);
    if (chunkList_.empty() || chunkList_.back()->samples.empty() ||
        Traits::timestamp(chunkList_.back()->samples.back()) < start) {
      return makeDataChunk(source, start, end, trigger, inclusive);
    }
    Chunk& chunk = *chunkList_.back();
    const uint64_t newest = Traits::timestamp(chunk.samples.back());
    const std::vector<ChunkPtr> sourceChunks(from.chunkList_.begin(), from.chunkList_.end());
    for (const auto& sourceChunk : sourceChunks) {
      const auto& samples = sourceChunk->samples;
      auto first = detail::firstAfter<Traits>(samples.begin(), samples.end(), newest);
      auto last = detail::firstNotBefore<Traits>(first, samples.end(), end);
      if (inclusive && last != samples.begin() && last != samples.end()) {
        ++last;
      }
      appendRange(chunk.samples, samples, first, last);
    }
    return false;
  }

  void stampLastSample(uint64_t timestamp) override {
    Chunk& chunk = lastChunk();
    if (!chunk.samples.empty()) {
      Traits::setTimestamp(chunk.samples.back(), timestamp);
    }
    chunk.header->changed_timestamp = timestamp;
    chunk.continuousTime.last_timestamp = timestamp;
  }

  void setLastTimestamp(uint64_t timestamp) override { lastChunk().continuousTime.last_timestamp = timestamp; }

  uint64_t lastTimestamp() const override { return lastChunk().continuousTime.last_timestamp; }

 private:
  /// The chunk's record; a new chunk first continues the stream of the one before it.
  ContinuousTime& continueStream(Chunk& chunk) {
    ContinuousTime& record = chunk.continuousTime;
    if (chunkList_.size() >= 2 && chunk.samples.empty()) {
      const ContinuousTime& before = (*std::prev(chunkList_.end(), 2))->continuousTime;
      record.last_timestamp = before.last_timestamp;
      record.min_delta = before.min_delta;
      record.pending_mismatch = before.pending_mismatch;
    }
    return record;
  }

  /// The equisampled append of the samples that `decode(samples)` appends (true when it appended
  /// any) to the last chunk, on behalf of `path`.
  template <typename Decode>
  void appendEquisampled(std::string_view path, Decode&& decode) {
    Chunk& chunk = lastChunk();
    ContinuousTime& record = continueStream(chunk);
    if (!record.detect_loss && !record.fill_holes) {
      if (decode(chunk.samples)) {
        takeNewest(chunk);
      }
      return;
    }

    // Decoded straight into the chunk: a stream without loss, the usual case, then costs no copy of
    // its samples and no buffer per append (a fresh one faults its pages in on every append).
    const size_t before = chunk.samples.size();
    decode(chunk.samples);
    const size_t received = chunk.samples.size() - before;
    thread_local std::vector<uint64_t> timestamps;
    timestamps.clear();
    timestamps.reserve(received);
    for (size_t i = before; i < chunk.samples.size(); ++i) {
      timestamps.push_back(Traits::timestamp(chunk.samples[i]));
    }
    std::vector<uint64_t> missing;
    size_t accepted = received;
    try {
      missing = lossDetector_.detect(timestamps, record);
    } catch (const detail::InvalidTimeDeltaException& e) {
      missing = e.getTimestamps();
      accepted = std::min<uint64_t>(e.getIndex(), received);
    } catch (...) {
      chunk.samples.erase(chunk.samples.begin() + static_cast<std::ptrdiff_t>(before), chunk.samples.end());
      throw;
    }
    if (!missing.empty() || accepted < received) {
      std::vector<T> fresh(std::make_move_iterator(chunk.samples.begin() + static_cast<std::ptrdiff_t>(before)),
                           std::make_move_iterator(chunk.samples.end()));
      chunk.samples.erase(chunk.samples.begin() + static_cast<std::ptrdiff_t>(before), chunk.samples.end());
      reserveForAppend(chunk.samples, accepted + missing.size());
      size_t m = 0;
      for (size_t i = 0; i < accepted; ++i) {
        while (m < missing.size() && missing[m] < timestamps[i]) {
          T hole = Traits::defaultSample();
          Traits::setTimestamp(hole, missing[m++]);
          chunk.samples.push_back(std::move(hole));
        }
        chunk.samples.push_back(std::move(fresh[i]));
      }
    }
    if (!chunk.samples.empty()) {
      record.last_timestamp = Traits::timestamp(chunk.samples.back());
      lastSample_ = chunk.samples.back();
    }
    if (record.throw_on_loss && record.data_loss) {
      throwSampleLoss(path);
    }
  }

  /// Takes the chunk's newest sample, just appended, as the stream's newest.
  void takeNewest(Chunk& chunk) {
    chunk.continuousTime.last_timestamp = Traits::timestamp(chunk.samples.back());
    lastSample_ = chunk.samples.back();
  }

  using SampleIt = typename std::vector<T>::const_iterator;

  /// A new container of this type with this one's time base and flags, no chunks and no name.
  std::shared_ptr<qvData> makeSibling() const {
    auto copy = std::make_shared<qvData>(timestamped());
    copy->copyFlagsFrom(*this);
    return copy;
  }

  static qvData& sameType(QvNode* node) {
    auto* typed = dynamic_cast<qvData*>(node);
    if (typed == nullptr) {
      detail::throwDifferentNodeTypes();
    }
    return *typed;
  }
  static const qvData& sameType(const QvNode* node) {
    const auto* typed = dynamic_cast<const qvData*>(node);
    if (typed == nullptr) {
      detail::throwDifferentNodeTypes();
    }
    return *typed;
  }

  [[noreturn]] static void throwNotEnoughToTransfer() {
    QV_THROW(QVAPIException("Not enough chunks available to transfer."));
  }

  bool usesEquisampledAppend(const QVEvent& event) const {
    if constexpr (requires(const qvData<T>& n) { Traits::usesEquisampledAppend(n, event); }) {
      return Traits::usesEquisampledAppend(*this, event);
    } else {
      return false;
    }
  }

  static bool eventCarriesTimestamps(const QVEvent& event) {
    if constexpr (requires { Traits::eventCarriesTimestamps(event); }) {
      return Traits::eventCarriesTimestamps(event);
    } else {
      return true;
    }
  }

  /// Runs `append()`, which appends to `samples`; when it fails, they are left as they were.
  /// Answers whether anything was appended.
  template <typename Append>
  static bool appendAllOrNothing(std::vector<T>& samples, Append&& append) {
    const size_t before = samples.size();
    try {
      append();
    } catch (...) {
      samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(before), samples.end());
      throw;
    }
    return samples.size() != before;
  }

  /// Decodes the event's samples onto the end of `samples`; a malformed event leaves them as they
  /// were. Answers whether anything was appended.
  static bool decodeInto(std::vector<T>& samples, const QVEvent& event) {
    return appendAllOrNothing(samples, [&] { Traits::decodeEvent(event, samples); });
  }

  /// Appends [first, last) of `from` to `to`, also when both are the same buffer.
  static void appendRange(std::vector<T>& to, const std::vector<T>& from, SampleIt first, SampleIt last) {
    if (first == last) {
      return;
    }
    if (&to == &from) {
      std::vector<T> range(first, last);
      to.insert(to.end(), std::make_move_iterator(range.begin()), std::make_move_iterator(range.end()));
    } else {
      to.insert(to.end(), first, last);
    }
  }

  /// A container holding one chunk with [first, last) of `chunk`, as `split` hands them out.
  std::shared_ptr<QvNode> makeSegment(const Chunk& chunk, SampleIt first, SampleIt last) const {
    auto segment = std::make_shared<qvData>(timestamped());
    segment->setTimeBase(timeBase());
    segment->lastSample_ = lastSample_;
    auto piece = std::make_shared<Chunk>();
    piece->continuousTime = chunk.continuousTime;
    piece->samples.assign(first, last);
    segment->chunkList_.push_back(std::move(piece));
    return segment;
  }

  void copyChunks(std::shared_ptr<QvNode>& target, size_t expectedChunks, bool selectedOnly) {
    if (expectedChunks != chunkList_.size()) {
      QV_THROW(QVAPIException("Not enough or too many chunks available to copy."));
    }
    qvData& other = sameType(target.get());
    other.setChunked(chunked());
    other.setEquisampled(equisampled());
    const std::vector<ChunkPtr> chunks(chunkList_.begin(), chunkList_.end());
    for (const auto& chunk : chunks) {
      if (!selectedOnly || (chunk->header->history_status & ChunkHeader::kHistorySelected) != 0) {
        other.chunkList_.push_back(std::make_shared<Chunk>(*chunk));
      }
    }
  }

  /// Moves up to `count` chunks, cleared, from the front of this container to `other`.
  size_t recycleInto(qvData& other, size_t count) {
    size_t moved = 0;
    for (; moved < count && !chunkList_.empty(); ++moved) {
      ChunkPtr chunk = std::move(chunkList_.front());
      chunkList_.pop_front();
      chunk->clear();
      if (!other.chunkList_.empty()) {
        inheritContinuousTime(other.chunkList_.back()->continuousTime, chunk->continuousTime);
      }
      other.chunkList_.push_back(std::move(chunk));
    }
    return moved;
  }

  T lastSample_;
  ChunkList chunkList_;
  SampleLossDetector lossDetector_;
};

}  // namespace quvane
