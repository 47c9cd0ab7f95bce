// The recorder's run step, second half: once per buffer period the ready trigger events become
// frames (one chunk per frame and path) or grid rows, continuous recording moves one chunk per
// period, and the counters decide when the recording is complete.

#include <algorithm>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/module_recorder/recorder_module.hpp"
#include "quvane/module_recorder/recorder_history.hpp"

namespace quvane {

std::shared_ptr<ChunkHeader> RecorderModule::makeHeader(uint64_t timestamp) {
  auto header = std::make_shared<ChunkHeader>(timestamp, chunkNameGenerator_->getName(timestamp));
  header->sw_trigger_number = triggerNumber_;
  header->grid_mode = static_cast<uint32_t>(triggerSettings_.gridMode);
  return header;
}

void RecorderModule::transferLowpass() {
  const std::string lowpass = lowpassPath();
  const auto found = lowpass.empty() ? bufferNodes_.end() : bufferNodes_.find(lowpass);
  if (found == bufferNodes_.end() || triggers_.empty()) {
    return;
  }
  for (auto& [path, trigger] : triggers_) {
    (void)path;
    if (auto* node = dynamic_cast<qvData<CoreDouble>*>(found->second.get())) {
      trigger->transferFilteredSamples(node->lastChunk().samples);
    }
    found->second->setLastTimestamp(currentTimestamp_);
  }
}

QvNode& RecorderModule::historyNodeFor(const std::string& path, const QvNode& buffer) {
  auto& history = historyNodes_[path];
  if (!history) {
    history = buffer.makeEmptyCopy();
    history->setName(path);
    history->resize(historyCount_);
    history->setChunked(true);
    history->setEquisampled(true);
  }
  return *history;
}

double RecorderModule::tickSeconds() const {
  if (timeBase_ > 0.0) {
    return timeBase_;
  }
  // Without "device" the time base stays 0 and every tick count would divide by it: the time base
  // of the trigger path's data (or of any buffered path) serves instead.
  const auto found = bufferNodes_.find(triggerSettings_.triggerPath);
  if (found != bufferNodes_.end()) {
    return found->second->timeBase();
  }
  return bufferNodes_.empty() ? kDefaultTimeBase : bufferNodes_.begin()->second->timeBase();
}

void RecorderModule::recordEvent(const TriggerEvent& event, bool first, bool& recorded, bool& complete) {
  const TriggerSettings& t = triggerSettings_;
  const double timeBase = tickSeconds();
  const uint64_t delayTicks = static_cast<uint64_t>(toInt64(t.delay / timeBase));
  const uint64_t durationTicks = static_cast<uint64_t>(toInt64(t.duration / timeBase));
  const uint64_t frameStart = event.timestamp + delayTicks;
  const int64_t samplesPerColumn = toInt64(t.duration / (static_cast<double>(t.gridCols) * timeBase));
  const double columnDelay =
      static_cast<double>(t.gridCols) * (t.delay / t.duration) * static_cast<double>(samplesPerColumn);
  const uint64_t gridStart = static_cast<uint64_t>(toInt64(columnDelay)) + event.timestamp;
  for (auto& [path, buffer] : bufferNodes_) {
    QvNode& history = historyNodeFor(path, *buffer);
    if (t.gridMode == 0) {
      gridRow_ = 0;
      const bool made =
          !t.retrigger || first
              ? history.makeDataChunk(buffer.get(), frameStart, frameStart + durationTicks, event.timestamp, true)
              : history.appendToDataChunk(buffer.get(), frameStart, frameStart + durationTicks, event.timestamp,
                                          true);
      recorded = true;
      complete = true;
      if (made) {
        auto header = makeHeader(frameStart);
        header->setFlag(ChunkHeader::kFinished, true);
        header->grid_repetitions = 1;
        history.setLastChunkHeader(std::move(header));
      }
    } else {
      if (awgControl_) {
        gridRow_ = static_cast<uint64_t>(static_cast<uint32_t>(event.bits) >> 18);
      } else if (history.chunks() == 0) {
        gridRow_ = 0;
      }
      if (t.gridRows != 0 && gridRow_ >= t.gridRows) {
        gridRow_ = gridRow_ % t.gridRows;
      }
      const auto [state, created] = gridStates_.try_emplace(path);
      ResampleGrid& grid = state->second;
      // The largest cell count is how often the grid has been filled.
      if (gridRow_ == 0 && grid.maxCellCount >= t.gridRepetitions) {
        complete = true;
      }
      bool skip = false;
      if (complete) {
        if (history.chunks() > 0) {
          const auto header = history.lastChunkHeader();
          header->setFlag(ChunkHeader::kFinished, true);
          header->changed_timestamp = frameStart;
        }
        skip = !endless_ && completedCount_ + 1 >= t.count;
      }
      if (!skip) {
        // A column spacing of 0 ticks is refused by the resampling with its own message.
        if (history.makeDataChunkResampled(buffer.get(), grid, gridStart,
                                           static_cast<uint64_t>(std::max<int64_t>(samplesPerColumn, 0)),
                                           event.timestamp, t.gridCols, t.gridMode, t.gridOperation,
                                           created || complete, gridRow_, t.gridRows, t.gridDirection)) {
          recorded = true;
          auto header = makeHeader(frameStart);
          header->grid_rows = t.gridRows;
          header->grid_columns = t.gridCols;
          header->grid_operation = static_cast<uint32_t>(t.gridOperation);
          header->grid_direction = static_cast<uint32_t>(t.gridDirection);
          header->grid_repetitions = t.gridRepetitions;
          header->grid_col_delta = static_cast<double>(samplesPerColumn) * timeBase;
          header->grid_col_offset = columnDelay * timeBase;
          header->grid_row_delta = 1.0;
          header->grid_row_offset = 0.0;
          history.setLastChunkHeader(std::move(header));
        }
        const auto header = history.lastChunkHeader();
        header->changed_timestamp = frameStart;
        header->history_active_row = static_cast<uint32_t>(gridRow_.load());
      }
    }
    if (history.chunks() > 0) {
      history.setLastTimestamp(processedTimestamp_);
    }
  }
}

void RecorderModule::recordFrames() {
  stepTime_ = std::chrono::steady_clock::now();
  if (windowDeadline_ >= stepTime_) {
    return;
  }
  transferLowpass();
  const TriggerSettings& t = triggerSettings_;
  const double timeBase = tickSeconds();
  const uint64_t delayTicks = static_cast<uint64_t>(toInt64(t.delay / timeBase));
  const uint64_t marginTicks = static_cast<uint64_t>(toInt64(bufferMargin_ / timeBase));
  recordReadyEvents(countTriggerEvents(triggerEvents_, delayTicks - marginTicks / 2, processedTimestamp_));
  endBufferPeriod();
  windowStart_ = windowDeadline_;
  windowDeadline_ = steadyAfter(stepTime_, bufferSize_);
  processedTimestamp_ = currentTimestamp_;
  triggeredParam_->setInt(triggeredState_ ? 1 : 0);
  triggeredState_ = false;
}

void RecorderModule::endBufferPeriod() {
  for (auto& [path, node] : bufferNodes_) {
    (void)path;
    node->shiftBuffer();
  }
  if (recordsContinuously()) {
    recordContinuousChunk();
  }
}

bool RecorderModule::recordsContinuously() const noexcept {
  return triggerSettings_.type == kTriggerNone && triggerSettings_.gridMode == 0;
}

void RecorderModule::recordReadyEvents(uint64_t ready) {
  const TriggerSettings& t = triggerSettings_;
  const uint64_t limit = std::max<uint64_t>(t.gridRows, 1) * static_cast<uint64_t>(std::max<int64_t>(historyLength_, 0));
  if (ready > limit) {
    triggerEvents_.erase(triggerEvents_.begin(), triggerEvents_.begin() + static_cast<std::ptrdiff_t>(ready - limit));
    ready = limit;
  }
  for (uint64_t i = 0; i < ready; ++i) {
    const TriggerEvent event = triggerEvents_.front();
    bool recorded = false;
    bool complete = false;
    recordEvent(event, i == 0, recorded, complete);
    gridRow_ += 1;
    triggerEvents_.pop_front();
    if (recorded) {
      ++historyCount_;
      ++triggerNumber_;
    }
    if (complete && completedCount_ < triggerNumber_) {
      ++completedCount_;
    }
    resultTimestamp_ = currentTimestamp_;
    if (complete && !endless_ && completedCount_ >= t.count) {
      finished_.exchange(true);
      break;
    }
  }
  if (ready > 0) boundHistory();
}

// The length bounded only the events of one pass: records nobody read piled up from pass to pass.
void RecorderModule::boundHistory() {
  const uint64_t kept = boundRecorderHistory(historyNodes_, static_cast<uint64_t>(std::max<int64_t>(historyLength_, 1)),
                                             kMaxRecorderHistoryBytes);
  // A path recorded later starts at the count the others keep.
  historyCount_ = std::min(historyCount_, kept);
}

void RecorderModule::keepRecordsOfEndedStream() noexcept {
  try {
    const TriggerSettings& t = triggerSettings_;
    const double timeBase = tickSeconds();
    const uint64_t delayTicks = static_cast<uint64_t>(toInt64(t.delay / timeBase));
    const uint64_t durationTicks = static_cast<uint64_t>(toInt64(t.duration / timeBase));
    // A frame is whole once the stream passed its end.
    recordReadyEvents(countTriggerEvents(triggerEvents_, delayTicks + durationTicks, currentTimestamp_));
    const bool continuous = recordsContinuously();
    if (continuous) {
      endBufferPeriod();
    }
    // What the stream would have brought after its end is missing from a continuous recording's
    // last chunk and from a grid being filled; a finished frame is whole.
    for (auto& [path, node] : historyNodes_) {
      (void)path;
      if (node->chunks() != 0 && (continuous || !node->lastChunkHeader()->isFinished())) {
        markLastChunkDataLoss(*node);
      }
    }
  } catch (const std::exception& e) {
    QV_LOG(warning) << "The records taken before the stream ended could not all be kept: " << e.what();
  }
}

void RecorderModule::recordContinuousChunk() {
  if (bufferNodes_.empty()) {
    return;
  }
  bufferNodes_.transfer(historyNodes_, 1);
  for (auto& [path, node] : bufferNodes_) {
    (void)path;
    node->growBy(1);
  }
  auto header = makeHeader(currentTimestamp_);
  header->setFlag(ChunkHeader::kFinished, true);
  header->grid_repetitions = 1;
  for (auto& [path, node] : historyNodes_) {
    (void)path;
    if (node->chunks() > 0) {
      node->setLastChunkHeader(header);
    }
  }
  boundHistory();
  resultTimestamp_ = currentTimestamp_;
}

}  // namespace quvane
