#include "quvane/adapters/fair_queue.hpp"

#include <algorithm>
#include <iterator>

#include "quvane/capnp/event_filling.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {
namespace {

// A server that floods the client would otherwise flood the log as well.
constexpr std::chrono::seconds kLossLogInterval{10};
// Paths counted apart until they are taken; losses of further paths count under "".
constexpr std::size_t kMaxLostPaths = 1024;

uint64_t sizeOf(quvane_capnp::AnnotatedValue::Reader value) { return value.totalSize().wordCount * 8; }

std::string pathOf(quvane_capnp::AnnotatedValue::Reader value) {
  if (!value.hasMetadata()) {
    return {};
  }
  const auto text = value.getMetadata().getPath();
  return std::string(text.cStr(), strnlen(text.cStr(), text.size()));
}

uint64_t timestampOf(const StreamValue& value) {
  const auto& reader = value.reader();
  return reader.hasMetadata() ? reader.getMetadata().getTimestamp() : 0;
}

}  // namespace

FairQueue::FairQueue(kj::Timer& timer, uint64_t sizeLimit, uint64_t totalLimit)
    : sizeLimit_(sizeLimit), totalLimit_(totalLimit), timer_(timer), pathIndex_(std::make_unique<Index>()) {}

// The ready paths refer to queues of the index: they go first.
FairQueue::~FairQueue() = default;

void FairQueue::push(quvane_capnp::AnnotatedValue::Reader value) {
  if (closed_) return;  // it belongs after the end of the streams
  std::string path = pathOf(value);
  std::optional<PathQueue>& slot = pathIndex_->emplacePath(path).value();
  if (!slot) {
    slot.emplace(*this, path, sizeLimit_);
  }
  slot->push(value);
  readyPaths_.push(std::move(path), &*slot);
}

kj::Promise<FairQueue::PathQueue*> FairQueue::waitData() {
  return readyPaths_.popUntil([](PathQueue* queue) { return !queue->empty(); });
}

void FairQueue::releaseLent() noexcept {
  lent_.reset();
  lentRecords_ = {};
}

kj_asio::Hopefully<void> FairQueue::populate(QVEvent& event, std::chrono::milliseconds timeout) {
  releaseLent();
  return consume([&event](PathQueue& queue) { queue.fillEvent(event); }, [&event] { clearEvent(event); }, timeout);
}

kj_asio::Hopefully<std::span<const uint8_t>> FairQueue::populateKeepingSamples(QVEvent& event,
                                                                               std::chrono::milliseconds timeout) {
  releaseLent();
  using Records = std::span<const uint8_t>;
  return kj_asio::Hopefully<Records>(
      consume([this, &event](PathQueue& queue) { lentRecords_ = queue.fillEventKeepingSamples(event, lent_); },
              [&event] { clearEvent(event); }, timeout)
          .then(kj_asio::ifOk([this]() -> utils::ts::ExceptionOr<Records> { return lentRecords_; })));
}

std::map<std::string, uint64_t> FairQueue::takeLostValues() { return std::exchange(lost_, {}); }

void FairQueue::lose(const std::string& path, uint64_t values) {
  if (!closed_) noteLoss(path, values, "because the client could not take them");
}

void FairQueue::noteLoss(const std::string& path, uint64_t values, const char* reason) {
  lost_[lost_.size() < kMaxLostPaths || lost_.contains(path) ? path : std::string()] += values;
  lostTotal_ += values;
  const auto now = std::chrono::steady_clock::now();
  if (lossLoggedAt_ && now - *lossLoggedAt_ < kLossLogInterval) {
    return;
  }
  lossLoggedAt_ = now;
  QV_LOG(warning) << "Dropped " << values << " streamed value(s) of '" << path << "' " << reason << "; "
                  << lostTotal_ << " dropped so far by this queue, further drops are logged at most every "
                  << kLossLogInterval.count() << " s.";
}

void FairQueue::enforceTotalLimit() {
  while (heldBytes_ > totalLimit_ && !heads_.empty()) {
    PathQueue& oldest = *heads_.begin()->second;
    oldest.dropFront(1);
    noteLoss(oldest.path(), 1, "because all paths together held more than their limit");
  }
}

FairQueue::PathQueue::PathQueue(FairQueue& owner, std::string path, uint64_t sizeLimit)
    : owner_(owner), path_(std::move(path)), sizeLimit_(sizeLimit) {}

// Every change takes values from the front or adds one at the back; the fair queue's totals and
// its order of oldest values follow from the state before and after.
template <typename Change>
void FairQueue::PathQueue::change(Change&& change) {
  const uint64_t heldBefore = heldBytes();
  const std::optional<uint64_t> headBefore = empty() ? std::nullopt : std::optional(values_.front().sequence);
  change();
  const std::optional<uint64_t> headAfter = empty() ? std::nullopt : std::optional(values_.front().sequence);
  owner_.heldBytes_ = owner_.heldBytes_ - heldBefore + heldBytes();
  if (headBefore != headAfter) {
    if (headBefore) {
      owner_.heads_.erase({*headBefore, this});
    }
    if (headAfter) {
      owner_.heads_.emplace(*headAfter, this);
    }
  }
}

void FairQueue::PathQueue::push(quvane_capnp::AnnotatedValue::Reader value) {
  const uint64_t timestamp = value.hasMetadata() ? value.getMetadata().getTimestamp() : 0;
  if (timestamp < minTimestamp_) {
    return;  // older than what the broker asked to keep
  }
  std::size_t dropped = 0;
  change([&] {
    values_.emplace_back(value, totalBytes_, owner_.nextSequence_++);
    totalBytes_ += sizeOf(value);
    while (!values_.empty() && heldBytes() > sizeLimit_) {
      values_.pop_front();
      ++dropped;
    }
  });
  if (dropped > 0) {
    owner_.noteLoss(path_, dropped, "because the path held more than its limit");
  }
  owner_.enforceTotalLimit();
}

void FairQueue::PathQueue::dropOlderThan(uint64_t timestamp) {
  // Values of one path arrive in timestamp order.
  const auto keep = std::partition_point(values_.begin(), values_.end(),
                                         [timestamp](const QueuedValue& v) { return timestampOf(v) < timestamp; });
  dropFront(static_cast<std::size_t>(std::distance(values_.begin(), keep)));
  minTimestamp_ = timestamp;
}

void FairQueue::PathQueue::dropFront(std::size_t count) {
  change([&] { values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(std::min(count, values_.size()))); });
}

std::span<const uint8_t> FairQueue::PathQueue::fillEventKeepingSamples(QVEvent& event,
                                                                       std::unique_ptr<OwnedStreamValue>& lent) {
  const std::span<const uint8_t> records =
      empty() ? std::span<const uint8_t>() : keepDemodRecords(path_, values_.front(), event);
  if (records.empty()) {
    fillEvent(event);
    return {};
  }
  change([&] {
    lent = std::make_unique<OwnedStreamValue>(std::move(values_.front()));
    values_.pop_front();
  });
  return records;
}

void FairQueue::PathQueue::fillEvent(QVEvent& event) {
  // A value that cannot be converted is lost on its own, as a frame the binary protocol cannot
  // decode: the values after it are polled as usual.
  while (!values_.empty()) {
    std::size_t taken = 0;
    try {
      auto next = values_.begin();
      dropFront(detail::fillEventFromStreamValues(
          path_,
          [&]() -> StreamValue* {
            if (next == values_.end()) {
              return nullptr;
            }
            ++taken;
            return &*next++;
          },
          event));
      return;
    } catch (const QVException& failure) {
      // The value that failed is the last one taken; those before it went into an event that is
      // now discarded.
      QV_LOG(debug) << "A streamed value of '" << path_ << "' could not be converted: " << failure.what();
      dropFront(taken);
      owner_.noteLoss(path_, taken, "because they could not be converted");
      clearEvent(event);
    }
  }
}

}  // namespace quvane
