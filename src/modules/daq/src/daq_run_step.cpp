// The data acquisition module's run step: recording of polled events into the working history,
// watched demodulator settings, the software trigger stage, and once per buffer period the forced
// and continuous triggers, the choice of ready trigger events and the rotation of the history.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <regex>
#include <sstream>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_daq/data_acquisition_module.hpp"
#include "quvane/module_daq/grid_spacing.hpp"
#include "quvane/module_daq/signal_selection.hpp"
#include "quvane/module_sample_streams/buffer_node.hpp"
#include "quvane/module_sample_streams/device_clock.hpp"
#include "quvane/module_triggers/trigger_factory.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

constexpr auto kRecordPoll = std::chrono::milliseconds(500);
constexpr auto kIdlePoll = std::chrono::milliseconds(5);
constexpr auto kRowsAfterStreamEnd = std::chrono::seconds(5);

std::string lowerCase(const char* text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::toupper(x) == std::toupper(y);
         });
}

bool endsWithLowpass(const std::string& path) {
  static const std::string suffix = "lowpass";
  return path.size() >= suffix.size() && equalsIgnoringCase(path.substr(path.size() - suffix.size()), suffix);
}

bool hasData(const QVEvent& event) { return event.valueType != 0 && event.count != 0; }

const std::regex& settingPattern(int which) {
  static const std::regex patterns[] = {
      std::regex("/(dev[0-9]+)/demods/([0-9]+)/rate", std::regex::icase),
      std::regex("/(dev[0-9]+)/demods/([0-9]+)/order", std::regex::icase),
      std::regex("/(dev[0-9]+)/demods/([0-9]+)/timeconstant", std::regex::icase),
  };
  return patterns[which];
}

/// The last value of an event of one setting, read through a node of the event's type.
double settingValue(const QVEvent& event, int apiLevel) {
  auto node = makeEmptyNode(event, apiLevel);
  node->resize(1);
  node->appendData(event);
  return node->lastValue();
}

}  // namespace

int DataAcquisitionModule::pollNextEvent(std::chrono::milliseconds timeout) {
  keptRecords_ = {};
  if (!demodVectorBuffers_->nextEvent(*eventBuffer_)) {
    // Records left in the connection go straight into their working node: one copy, not two.
    keptRecords_ = session().pollEventKeepingSamples(*eventBuffer_, timeout);
    demodVectorBuffers_->addEvent(*eventBuffer_);
    if (!demodVectorBuffers_->nextEvent(*eventBuffer_) && detail::DemodVectorBuffers::discardVectorEvent(*eventBuffer_)) {
      return 1;
    }
  }
  return hasData(*eventBuffer_) ? 0 : 2;
}

bool DataAcquisitionModule::appendKeptRecords(const std::string& path, QvNode& node) {
  // The trigger reads the samples from the event.
  if (keptRecords_.empty() || (triggerSettings_.type != 0 && path == triggerSettings_.triggerPath)) {
    return false;
  }
  return appendRecordsAsReceived(node, *eventBuffer_, keptRecords_);
}

void DataAcquisitionModule::completeKeptRecords() noexcept { completeKeptSamples(*eventBuffer_, keptRecords_); }

void DataAcquisitionModule::makeWorkingNode(const std::string& path, uint32_t valueType, bool append) {
  std::shared_ptr<QvNode> node = sample_streams::makeBufferNode(session(), path, valueType);
  node->resize(bufferCount_);
  node->setDetectLoss((flags_ & kFlagDetect) != 0);
  if (append) {
    node->appendData(*eventBuffer_);
    updateNewestTimestamp(*node);
    reserveRestOfPeriod(*node);
  }
  workingTree_[path] = std::move(node);
}

size_t DataAcquisitionModule::streamSamples(const QvNode& node, double seconds) const {
  const uint64_t delta = node.lastMinDelta();
  const double tick = node.timeBase() > 0.0 ? node.timeBase() : timeBase_;
  if (delta == 0 || !(tick > 0.0) || !(seconds > 0.0)) {
    return 0;
  }
  return static_cast<size_t>(std::min(seconds / (static_cast<double>(delta) * tick), 1e12));
}

// The stream's rate tells how much the rest of the period brings: reserved once, a fast stream is
// taken in without a chain of doubling copies into fresh memory (the first period lasts a second).
// A stream that brings more still grows as before.
void DataAcquisitionModule::reserveRestOfPeriod(QvNode& node) {
  const double left =
      std::chrono::duration<double>(bufferSwitchTime_ - std::chrono::steady_clock::now()).count() + bufferMargin_;
  const size_t expected = streamSamples(node, left);
  if (expected == 0) {
    return;
  }
  const size_t samples = node.lastChunkSamples() + expected;
  node.reserveLastChunk(samples + samples / 4, samples);
}

void DataAcquisitionModule::updateNewestTimestamp(QvNode& node) {
  sample_streams::advanceDeviceClock(node, newestTimestamp_, static_cast<uint32_t>(deviceFamily_));
}

void DataAcquisitionModule::recordData() {
  const auto deadline = std::chrono::steady_clock::now() + kRecordPoll;
  while (pollNextEvent(kRecordPoll) == 1 && std::chrono::steady_clock::now() < deadline) {
  }
  if (!hasData(*eventBuffer_)) {
    return;
  }
  const std::string path = lowerCase(eventBuffer_->path);
  if (auto found = workingTree_.find(path); found != workingTree_.end()) {
    if (!appendKeptRecords(path, *found->second)) {
      completeKeptRecords();
      found->second->appendData(*eventBuffer_);
    }
    updateNewestTimestamp(*found->second);
    feedTrigger(path);
    return;
  }
  completeKeptRecords();
  const auto entry = subscriptions_.find(path);
  if (entry == subscriptions_.end() || !(entry->second.hasUserSignal || entry->second.hasModuleSignal)) {
    QV_LOG(warning) << "Found not subscribed node '" << path << "'.";
    feedTrigger(path);
    return;
  }
  const ModuleSubscription& subscription = entry->second;
  if (subscription.hasUserSignal) {
    if (workingTree_.empty() && !device_.empty()) {
      makeWorkingNode(lowpassPath(), QV_VALUE_TYPE_DOUBLE_DATA_TS, false);
    }
    makeWorkingNode(path, eventBuffer_->valueType, true);
  }
  if (subscription.hasModuleSignal && !equalsIgnoringCase(path, triggerSettings_.triggerPath)) {
    watchedSettingChanged(path);
  }
  feedTrigger(path);
}

void DataAcquisitionModule::watchedSettingChanged(const std::string& path) {
  const auto restarting = [&] { QV_LOG(status) << "Received update for '" << path << "' - restarting."; };
  const int apiLevel = static_cast<int>(session().apiLevel());
  std::smatch match;
  if (std::regex_match(path, match, settingPattern(0))) {
    restarting();
    const auto demod = std::stoull(match[2].str());
    auto& infos = demodInfos_[match[1].str()];
    if (demod < infos.size() && (infos[demod].moduleSubscribed || infos[demod].otherSubscribed) &&
        spectrumEnabled_) {
      const double rate = settingValue(*eventBuffer_, apiLevel);
      QV_LOG(status) << "Detected sampling rate change on subscribed demodulator " << path << ": " << numberText(rate)
                     << " Hz";
      if (rate != frequencySpan_) {
        frequencySpan_ = rate;
        frequencySpanParam_->setDouble(rate);
        resetState();
      }
    }
    return;
  }
  const bool order = std::regex_match(path, settingPattern(1));
  if (order || std::regex_match(path, settingPattern(2))) {
    const uint64_t demod = extractIndexFromPathLevel(path, 2);
    auto& infos = demodInfos_[extractDeviceFromPath(path)];
    // A demodulator the module never subscribed has no record to update.
    if (demod >= infos.size()) {
      return;
    }
    const double value = settingValue(*eventBuffer_, apiLevel);
    if (order) {
      infos[demod].order = static_cast<int64_t>(value);
    } else {
      infos[demod].timeConstant = value;
    }
    if (spectrumEnabled_ && autoBandwidth_) {
      restarting();
      resetState();
    }
    // Counted first: a reset changes the subscription table that the count walks.
    size_t fftEntries = 0;
    for (const auto& [subscribedPath, subscription] : subscriptions_) {
      (void)subscribedPath;
      const bool fft = std::any_of(subscription.signals.begin(), subscription.signals.end(), [](const auto& s) {
        const auto* info = dynamic_cast<const DataAcquisitionModuleSigInfo*>(s.second.sigInfo.get());
        if (info == nullptr) {
          QV_THROW(QVException("Signal info missing - check subscription."));
        }
        return info->isFft;
      });
      fftEntries += fft ? 1 : 0;
    }
    for (size_t i = 0; i < fftEntries; ++i) {
      restarting();
      resetState();
    }
    return;
  }
  restarting();
  resetState();
}

void DataAcquisitionModule::feedTrigger(const std::string& path) {
  TriggerSettings& t = triggerSettings_;
  if (t.type == 0) {
    return;
  }
  const bool isTriggerNode = path == t.triggerPath;
  auto found = triggers_.find(path);
  if (found == triggers_.end()) {
    const double timeBase = session().getTimeBase(NodePath(path));
    std::shared_ptr<qvTrigger> trigger = isTriggerNode ? makeTrigger(eventBuffer_->valueType, t, timeBase)
                                                       : std::make_shared<qvTrigger>(t, timeBase);
    found = triggers_.emplace(path, std::move(trigger)).first;
  }
  if (!isTriggerNode) {
    return;
  }
  qvTrigger& trigger = *found->second;
  const uint64_t wanted = t.count * std::max<uint64_t>(t.gridRepetitions, 1) * std::max<uint64_t>(t.gridRows, 1);
  trigger.processChunk(*eventBuffer_, triggerEvents_, wanted, newestTimestamp_);
  if (t.findlevel && trigger.findLevelDone()) {
    t.level = trigger.foundLevel();
    t.setHysteresis(trigger.foundHysteresis());
    t.findlevel = false;
    findLevelParam_->setInt(0);
    levelParam_->setDouble(t.level);
    hysteresisParam_->setDouble(t.hysteresis);
  }
}

void DataAcquisitionModule::processTriggers() {
  const TriggerSettings& t = triggerSettings_;
  if (forceTriggerPending_.exchange(false)) {
    triggerEvents_.push_back(TriggerEvent{newestTimestamp_, 0});
  }
  if (t.type == 0) {
    if (!continuousWindowValid_) {
      uint64_t step = static_cast<uint64_t>(t.duration / (static_cast<double>(t.gridCols) * timeBase_) + 0.5);
      if (spectrumEnabled_ && overlapped_) {
        const auto m = static_cast<uint64_t>(bufferSize_ / (static_cast<double>(step) * timeBase_) + 0.5);
        step *= std::max<uint64_t>(m, 1);
      } else {
        step *= t.gridCols;
      }
      continuousStep_ = step;
      continuousNext_ = newestTimestamp_;
      continuousWindowValid_ = true;
    } else {
      queueContinuousRows();
    }
  }
  if (!triggerSeen_ && !triggerEvents_.empty()) {
    triggerSeen_ = true;
    triggeredParam_->setInt(1);
  }
  const auto delayTicks = static_cast<int64_t>(t.delay / timeBase_);
  lastLoopTime_ = std::chrono::steady_clock::now();
  if (bufferSwitchTime_ >= lastLoopTime_) {
    return;
  }
  if (!device_.empty()) {
    const auto low = workingTree_.find(lowpassPath());
    auto* node = low == workingTree_.end() ? nullptr : dynamic_cast<qvData<CoreDouble>*>(low->second.get());
    if (node != nullptr) {
      for (auto& [path, trigger] : triggers_) {
        (void)path;
        trigger->transferFilteredSamples(node->lastChunk().samples);
      }
    }
  }
  bool anySpacing = false;
  uint64_t d = std::numeric_limits<uint64_t>::max();
  for (const auto& [path, node] : workingTree_) {
    if (!endsWithLowpass(path) && node->chunks() > 0) {
      anySpacing = true;
      d = std::min(d, node->lastMinDelta());
    }
  }
  if (anySpacing) {
    if (d == 0) {
      QV_LOG(status) << "Rate change detected.";
    } else if (!sampleDeltaKnown_ || d != sampleDelta_) {
      sampleDeltaKnown_ = true;
      sampleDelta_ = d;
      if (t.gridMode == 4) {
        triggerSettings_.duration = daq::durationOfColumns(d, t.gridCols, timeBase_);
        QV_LOG(status) << "Updating duration to " << numberText(t.duration) << "s (" << d << ")"
                       << " to get samples on grid.";
        durationParam_->setDouble(t.duration);
        // Continuous events queued with the old duration would give overlapping rows.
        if (t.type == 0) {
          triggerEvents_.clear();
        }
        resetGrids();
        updateBufferSize();
      }
    }
  }
  const uint64_t margin = static_cast<uint64_t>(bufferMargin_ / timeBase_);
  const uint64_t t0 = bufferTimestamps_.empty() ? newestTimestamp_ : bufferTimestamps_[bufferTimestampIndex_];
  cutReadyRows(countTriggerEvents(triggerEvents_, static_cast<uint64_t>(delayTicks) - margin / 2, t0), preview_);
  for (auto& [path, node] : workingTree_) {
    (void)path;
    // The next period brings what the stream's rate gives, or as much as this one when the
    // module caught up with a backlog. Reserved with headroom up front, also for a recycled
    // buffer that the shift cut to this period's size: a period that brings more than its buffer
    // holds costs a copy into fresh memory, whose page faults cost far more than the copy.
    const size_t held = node->lastChunkSamples();
    const size_t perPeriod = std::max(held, streamSamples(*node, bufferSize_ + bufferMargin_));
    node->shiftBuffer();
    const size_t room = perPeriod + perPeriod / 4;
    node->reserveLastChunk(room, room);
  }
  bufferStartTime_ = bufferSwitchTime_;
  bufferSwitchTime_ = periodEndFrom(lastLoopTime_);
  periodTicks_ = periodStartTimestamp_ != 0 && newestTimestamp_ > periodStartTimestamp_
                     ? newestTimestamp_ - periodStartTimestamp_
                     : 0;
  periodStartTimestamp_ = newestTimestamp_;
  if (!bufferTimestamps_.empty()) {
    bufferTimestamps_[bufferTimestampIndex_] = newestTimestamp_;
    bufferTimestampIndex_ = (bufferTimestampIndex_ + 1) % bufferTimestamps_.size();
  }
  triggeredParam_->setInt(triggerSeen_ ? 1 : 0);
  triggerSeen_ = false;
  if (rowsDroppedInPeriod_ > 0) {
    QV_LOG(warning) << "Data acquisition falls behind: " << rowsDroppedInPeriod_
                    << " trigger rows dropped; the grid with the gap is marked with data loss.";
    rowsDroppedInPeriod_ = 0;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                            lastLoopTime_).count();
  if (elapsed >= 101000000) {
    rowRateFactor_ = std::max(0.001, 50.0 / static_cast<double>(elapsed / 1000000) * rowRateFactor_);
  } else if (elapsed <= 49999999) {
    rowRateFactor_ = std::min(1.0, rowRateFactor_ * 1.1);
  }
}

void DataAcquisitionModule::queueContinuousRows() {
  const TriggerSettings& t = triggerSettings_;
  // Rows per period, rounded up, and the events of every period the history holds: the backlog
  // of twice the truncated rows per period cut rows in steady recording.
  // A stream that delivers more device time than wall time (a client catching up, a fast
  // sender) brings more rows per period: counted by wall time alone, the backlog would drop
  // the ready rows before they are cut.
  const double perPeriod = std::ceil(bufferSize_ / std::max(t.duration, 1e-300));
  const uint64_t arrived = continuousStep_ > 0 ? (periodTicks_ + continuousStep_ - 1) / continuousStep_ : 0;
  const auto rowsPerPeriod = std::max(static_cast<uint64_t>(std::min(perPeriod, 1e15)), arrived);
  const uint64_t backlog =
      std::max(2 * std::max<uint64_t>(bufferCount_, rowsPerPeriod), (bufferCount_ + 1) * (rowsPerPeriod + 1));
  // A zero step would never reach the newest timestamp.
  while (continuousStep_ > 0 && continuousNext_ + continuousStep_ < newestTimestamp_) {
    if (triggerEvents_.size() > backlog) {
      dropOldestTriggerEvents(triggerEvents_.size() - backlog);
    }
    continuousNext_ += continuousStep_;
    triggerEvents_.push_back(TriggerEvent{continuousNext_, 0});
  }
}

void DataAcquisitionModule::cutReadyRows(uint64_t ready, bool preview) {
  const TriggerSettings& t = triggerSettings_;
  const double wantedRows = static_cast<double>(std::max<uint64_t>(t.gridRows, 1)) *
                            static_cast<double>(historyLength_) *
                            static_cast<double>(std::max<uint64_t>(t.gridRepetitions, 1)) * rowRateFactor_;
  // Rows of many columns that wait for the assembly take memory too: no more than the grids' share.
  const uint64_t limit = std::min(std::max<uint64_t>(5, static_cast<uint64_t>(wantedRows)), rowsInFlight_);
  if (ready > limit) {
    dropOldestTriggerEvents(ready - limit);
    ready = limit;
    preview = false;
  } else {
    preview = preview && ready == 0 && rowsCompleted_ == 0 && gridNumber_ == 0 && !triggerEvents_.empty();
  }
  if (ready == 0 && !preview) {
    return;
  }
  for (uint64_t i = 0; i < std::max<uint64_t>(ready, 1); ++i) {
    cutRow(triggerEvents_.front(), limit, preview);
    if (!preview) {
      triggerEvents_.pop_front();
    }
  }
}

void DataAcquisitionModule::keepRowsOfEndedStream() noexcept {
  try {
    if (newestTimestamp_ <= 1 && deviceFamily_ != 1) {
      return;
    }
    const TriggerSettings& t = triggerSettings_;
    if (t.type == 0 && continuousWindowValid_) {
      queueContinuousRows();
    }
    // A row is whole once the stream passed its last column.
    const auto delayTicks = static_cast<int64_t>(t.delay / timeBase_);
    const uint64_t rowTicks = daq::columnSpacingTicks(t.duration, t.gridCols, timeBase_) * t.gridCols;
    const auto rowEnd = static_cast<uint64_t>(delayTicks) + rowTicks;
    cutReadyRows(countTriggerEvents(triggerEvents_, rowEnd, newestTimestamp_), false);
    assembleQueuedRows();
    // What the stream would have brought after its end is missing from the grid being filled.
    for (auto& [name, node] : results_) {
      (void)name;
      if (!node->empty() && fillsGrid(*node)) {
        markLastChunkDataLoss(*node);
      }
    }
  } catch (const std::exception& e) {
    QV_LOG(warning) << "The rows recorded before the stream ended could not all be kept: " << e.what();
  }
}

void DataAcquisitionModule::assembleQueuedRows() {
  // Rows pass the worker in order: once a marker pushed behind them comes back, all are ready.
  const auto marker = std::make_shared<detail::TriggerMetaData>(TriggerEvent{}, 0, 0.0);
  metaDataQueues_.processing->push(marker);
  const auto deadline = std::chrono::steady_clock::now() + kRowsAfterStreamEnd;
  while (!metaDataQueues_.processing->stopped() && std::chrono::steady_clock::now() < deadline) {
    const detail::TriggerMetaDataPtr ready = metaDataQueues_.ready->tryPop();
    if (ready == marker) {
      return;
    }
    if (ready == nullptr) {
      sleepMs(1);
    } else if (!assembleRow(*ready)) {
      return;
    }
  }
  QV_LOG(warning) << "The rows recorded before the stream ended were not all assembled in time.";
}

void DataAcquisitionModule::dropOldestTriggerEvents(uint64_t count) {
  count = std::min<uint64_t>(count, triggerEvents_.size());
  if (count == 0) {
    return;
  }
  triggerEvents_.erase(triggerEvents_.begin(), triggerEvents_.begin() + static_cast<std::ptrdiff_t>(count));
  rowsLostBeforeNextCut_ = true;
  rowsDroppedInPeriod_ += count;
}

void DataAcquisitionModule::resetGrids() {
  detail::clearMetaDataQueues(metaDataQueues_);
  detail::clearGridAccumulators(gridStore_);
  currentRow_ = 0;
  rowDone_ = true;
  // A fresh grid does not continue the old one: nothing is missing from it.
  rowsLostBeforeNextCut_ = false;
  rowsLostBeforeNextRow_ = false;
  rowAssembled_ = false;
}

void DataAcquisitionModule::clearHistory() {
  if (!results_.empty()) {
    for (auto& [path, node] : results_) {
      (void)path;
      node->resize(0);
    }
    resetGrids();
  }
  clearHistory_ = false;
  clearHistoryParam_->setInt(0);
}

void DataAcquisitionModule::run() {
  processPendingRequests();
  runQueuedInternal();
  publishGridLoad();
  if (clearHistory_) {
    clearHistory();
  }
  if (finished_) {
    if (triggeredParam_->getInt() != 0) {
      triggerSeen_ = false;
      triggeredParam_->setInt(0);
    }
    sleepMs(pollNextEvent(kIdlePoll) == 2 ? 20 : 1);
  } else {
    try {
      recordData();
    } catch (...) {
      keepRowsOfEndedStream();
      throw;
    }
    if (newestTimestamp_ > 1 || deviceFamily_ == 1) {
      processTriggers();
    }
    assembleRows();
    if (!hasData(*eventBuffer_)) {
      sleepMs(1);
    }
  }
  LazyDeviceType deviceType(deviceType_);
  save_.processSaveRequest(results_, deviceType);
  answerTransfer();
}

bool DataAcquisitionModule::fillsGrid(const QvNode& result) const {
  // An endless acquisition that overwrites fills its one grid again and again.
  return !result.lastChunkHeader()->isFinished() || (endless_ && overwrite_);
}

void DataAcquisitionModule::answerTransfer() {
  {
    std::lock_guard lock(exitMutex_);
    if (!readRequested_) {
      return;
    }
  }
  {
    LazyDeviceType deviceType(deviceType_);
    save_.saveOnRead(results_, deviceType);
  }
  std::lock_guard lock(exitMutex_);
  if (!readRequested_) {
    return;  // the reader gave up meanwhile
  }
  transferTree_.swap(results_);
  results_.clear();
  for (const auto& [path, node] : transferTree_) {
    if (node->empty()) {
      continue;
    }
    if (fillsGrid(*node)) {
      results_.emplace(path, node->makeLastChunkCopy());
    }
  }
  if (finished_) {
    for (auto& [path, node] : results_) {
      (void)path;
      node->resize(0);
    }
    resetGrids();
  }
  readRequested_ = false;
  readDone_ = true;
  exitCondition_.notify_one();
}

}  // namespace quvane
