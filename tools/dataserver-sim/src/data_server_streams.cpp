#include "data_server_session.hpp"
#include "quvane/nodes/qv_event.h"

// The simulated data server's streams: real-time at the pace of device time, or unpaced as fast as
// the client reads.

namespace quvane::sim::detail {

void Session::startStreaming() {
  if (streams_.empty()) return;
  if (server_.options.unpaced) {
    if (!writing_) generateUnpaced();
    return;
  }
  if (!streamTimerArmed_) armStreamTimer();
}

void Session::armStreamTimer() {
  streamTimerArmed_ = true;
  streamTimer_.expires_after(server_.options.streamInterval);
  streamTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    self->streamTimerArmed_ = false;
    if (error || self->closed_) return;
    self->generateRealtime();
    if (!self->streams_.empty()) self->armStreamTimer();
  });
}

// Sends `count` records of a stream from its next timestamp on, in frames of at most one event.
void Session::emit(const std::string& path, Stream& stream, const StreamInfo& info, uint64_t count) {
  if (stream.lose > 0) {
    const uint64_t skipped = std::min<uint64_t>(stream.lose, count);
    stream.next += stream.lose * stream.step;
    count -= skipped;
    stream.lose = 0;
  }
  const uint64_t perFrame = info.recordSize == 0 ? 1 : QV_EVENT_DATA_SIZE / info.recordSize;
  while (count > 0) {
    const auto n = static_cast<uint32_t>(std::min(count, perFrame));
    scratch_.clear();
    server_.tree.appendRecords(path, stream.next, stream.step, n, stream.sequence, scratch_, apiLevel_);
    sendPollData(info.valueType, n, path, scratch_);
    stream.next += n * stream.step;
    count -= n;
  }
}

// Returns the stream's info when it streams now, (re)starting it at the next whole step.
std::optional<StreamInfo> Session::prepare(const std::string& path, Stream& stream) {
  const auto info = server_.tree.streamInfo(path, apiLevel_);
  if (!info || info->step == 0) {
    stream.started = false;
    return std::nullopt;
  }
  if (!stream.started || stream.step != info->step) {
    const uint64_t now = server_.tree.now(*info->device);
    stream.step = info->step;
    stream.next = (now / stream.step + 1) * stream.step;
    stream.started = true;
  }
  return info;
}

void Session::generateRealtime() {
  if (server_.streamsPaused) return;
  for (auto& [path, stream] : streams_) {
    const auto info = prepare(path, stream);
    if (!info) continue;
    const uint64_t now = server_.tree.now(*info->device);
    if (now < stream.next) continue;
    if (queuedBytes_ > kMaxQueuedBytes) {
      // The client does not read: leave a gap instead of growing without bound.
      stream.next = (now / stream.step + 1) * stream.step;
      continue;
    }
    emit(path, stream, *info, (now - stream.next) / stream.step + 1);
  }
}

void Session::generateUnpaced() {
  if (server_.streamsPaused) return;
  for (auto& [path, stream] : streams_) {
    const auto info = prepare(path, stream);
    if (!info) continue;
    emit(path, stream, *info, info->recordSize == 0 ? 1 : kUnpacedBatch);
  }
}

}  // namespace quvane::sim::detail
