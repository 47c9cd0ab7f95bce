#pragma once

// Where the streamed values of every Cap'n Proto connection of a broker meet. One bounded queue
// per node path, in a path index the broker can walk; a poll takes the oldest values of one path
// and the paths take turns in the order of their texts, so a path that streams fast cannot starve
// the others. Values beyond a path's byte limit, or beyond the total limit over all paths, are
// dropped oldest first; every loss is logged (throttled) and counted until the owner takes the
// counts. Runs on one KJ event loop and takes no lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include <kj/async.h>
#include <kj/timer.h>

#include "quvane/capnp/stream_value.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kj_asio/exception_or.hpp"
#include "quvane/kj_asio/hopefully.hpp"
#include "quvane/kj_asio/producer_consumer_map.hpp"
#include "quvane/nodes/path_index.hpp"

struct QVEvent;

namespace quvane {

class FairQueue final : public AnnotatedValueSink {
 public:
  class PathQueue;
  using Index = PathIndexNode<std::optional<PathQueue>>;

  /// Bytes held over all paths when the caller names no limit: a server that streams many paths
  /// cannot make the client hold more than this.
  static constexpr uint64_t defaultTotalLimit = uint64_t{1} << 30;

  FairQueue(kj::Timer& timer, uint64_t sizeLimit, uint64_t totalLimit = defaultTotalLimit);
  ~FairQueue() override;
  FairQueue(const FairQueue&) = delete;
  FairQueue& operator=(const FairQueue&) = delete;

  /// Copies the value into the queue of its path and marks the path ready; once closed, drops it.
  void push(quvane_capnp::AnnotatedValue::Reader value) override;
  /// Counts values that arrived for the path but could not be taken as lost.
  void lose(const std::string& path, uint64_t values) override;
  /// Takes no value from now on: what is queued stays to be polled.
  void close() noexcept { closed_ = true; }

  /// Fills the event with the oldest values of the next ready path. When no value arrives within
  /// the time-out the event is left cleared and the result is success. A value that cannot be
  /// converted is lost (takeLostValues). The event must outlive the promise.
  kj_asio::Hopefully<void> populate(QVEvent& event, std::chrono::milliseconds timeout);
  /// As `populate`, except that the records of a demodulator-sample value that one event takes
  /// whole stay in the value, which leaves the queue: then the event holds all but its data, and
  /// the records are returned, valid until the next populate.
  kj_asio::Hopefully<std::span<const uint8_t>> populateKeepingSamples(QVEvent& event,
                                                                      std::chrono::milliseconds timeout);

  /// The next path queue that holds values; it is out of the ready paths while the caller has it.
  kj::Promise<PathQueue*> waitData();

  /// Waits for a ready path and applies `consumer` to its queue; what it throws is the result's
  /// failure. A queue that still holds values afterwards is ready again.
  template <typename Consumer>
  kj::Promise<utils::ts::ExceptionOr<void>> consume(Consumer consumer);

  /// As above, but waits at most `timeout`. When the wait ends without a consumer step,
  /// `onFailure` is called; a time-out is success, any other failure of the wait a QVException
  /// with its description.
  template <typename Consumer, typename OnFailure>
  kj::Promise<utils::ts::ExceptionOr<void>> consume(Consumer consumer, OnFailure onFailure,
                                                    std::chrono::milliseconds timeout);

  /// The path queues by path, for the broker's walks.
  Index& pathIndex() noexcept;

  /// Values dropped since the last call, counted by path (the path text as the server sent it).
  std::map<std::string, uint64_t> takeLostValues();
  /// Values dropped since the queue was made.
  uint64_t lostValueCount() const noexcept { return lostTotal_; }
  /// Bytes held over all paths.
  uint64_t heldBytes() const noexcept { return heldBytes_; }
  uint64_t sizeLimit() const noexcept { return sizeLimit_; }
  uint64_t totalLimit() const noexcept { return totalLimit_; }

 private:
  friend class PathQueue;

  void noteLoss(const std::string& path, uint64_t values, const char* reason);
  /// The records the last populate left in their value are no longer read.
  void releaseLent() noexcept;
  void enforceTotalLimit();

  uint64_t sizeLimit_;
  uint64_t totalLimit_;
  kj::Timer& timer_;
  // Behind a pointer: a path queue is not complete here.
  std::unique_ptr<Index> pathIndex_;
  kj_asio::ProducerConsumerMap<std::string, PathQueue*> readyPaths_;
  // The queues that hold values, by the arrival number of their oldest value: the total limit
  // drops the oldest value of all.
  std::set<std::pair<uint64_t, PathQueue*>> heads_;
  uint64_t nextSequence_ = 0;
  uint64_t heldBytes_ = 0;
  std::map<std::string, uint64_t> lost_;
  uint64_t lostTotal_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lossLoggedAt_;
  // The value whose records the last populate left in it, and those records.
  std::unique_ptr<OwnedStreamValue> lent_;
  std::span<const uint8_t> lentRecords_;
  bool closed_ = false;
};

/// The values of one path, oldest first, holding at most the byte limit.
class FairQueue::PathQueue final : public AnnotatedValueSink {
 public:
  struct QueuedValue : detail::OwnedStreamValueWithCumulativeSize {
    QueuedValue(quvane_capnp::AnnotatedValue::Reader reader, uint64_t cumulative, uint64_t arrival)
        : OwnedStreamValueWithCumulativeSize(reader, cumulative), sequence(arrival) {}
    /// Arrival number over all paths of the fair queue.
    uint64_t sequence;
  };

  PathQueue(FairQueue& owner, std::string path, uint64_t sizeLimit);
  PathQueue(const PathQueue&) = delete;
  PathQueue& operator=(const PathQueue&) = delete;

  /// Refuses a value older than the minimum timestamp; otherwise appends a copy and drops the
  /// oldest values while the queue holds more than its limit.
  void push(quvane_capnp::AnnotatedValue::Reader value) override;
  /// Drops the values older than `timestamp` and refuses such values from now on.
  void dropOlderThan(uint64_t timestamp);

  /// Fills the event from the oldest values and drops those it used up. A value that cannot be
  /// converted is dropped and counted as lost, and the event is filled from the values after it.
  void fillEvent(QVEvent& event);
  /// As `fillEvent`, except that an oldest value whose records one event takes whole leaves the
  /// queue into `lent`, its records staying in it (see keepDemodRecords); returns them.
  std::span<const uint8_t> fillEventKeepingSamples(QVEvent& event, std::unique_ptr<OwnedStreamValue>& lent);

  const std::string& path() const noexcept { return path_; }
  bool empty() const noexcept { return values_.empty(); }
  std::size_t size() const noexcept { return values_.size(); }
  uint64_t minTimestamp() const noexcept { return minTimestamp_; }
  uint64_t totalBytes() const noexcept { return totalBytes_; }
  uint64_t heldBytes() const noexcept { return values_.empty() ? 0 : totalBytes_ - values_.front().cumulativeSize; }
  const std::deque<QueuedValue>& values() const noexcept { return values_; }

 private:
  friend class FairQueue;

  /// Drops the oldest `count` values (at most all), keeping the fair queue's totals.
  void dropFront(std::size_t count);
  template <typename Change>
  void change(Change&& change);

  FairQueue& owner_;
  std::string path_;
  uint64_t sizeLimit_;
  uint64_t minTimestamp_ = 0;
  uint64_t totalBytes_ = 0;
  std::deque<QueuedValue> values_;
};

inline FairQueue::Index& FairQueue::pathIndex() noexcept { return *pathIndex_; }

template <typename Consumer>
kj::Promise<utils::ts::ExceptionOr<void>> FairQueue::consume(Consumer consumer) {
  return waitData().then([this, consumer = std::move(consumer)](PathQueue* queue) mutable {
    utils::ts::ExceptionOr<void> result = utils::ts::ok();
    try {
      consumer(*queue);
    } catch (...) {
      result = utils::ts::captureException();
    }
    if (!queue->empty()) {
      readyPaths_.push(queue->path(), queue);
    }
    return result;
  });
}

template <typename Consumer, typename OnFailure>
kj::Promise<utils::ts::ExceptionOr<void>> FairQueue::consume(Consumer consumer, OnFailure onFailure,
                                                             std::chrono::milliseconds timeout) {
  const kj::TimePoint deadline = kj::systemPreciseMonotonicClock().now() + timeout.count() * kj::MILLISECONDS;
  return timer_.timeoutAt(deadline, consume(std::move(consumer)))
      .catch_([onFailure = std::move(onFailure)](kj::Exception&& exception) mutable -> utils::ts::ExceptionOr<void> {
        onFailure();
        if (exception.getType() == kj::Exception::Type::OVERLOADED) {
          return utils::ts::ok();
        }
        return utils::ts::ExceptionOr<void>(QVException(exception.getDescription().cStr()));
      });
}

}  // namespace quvane
