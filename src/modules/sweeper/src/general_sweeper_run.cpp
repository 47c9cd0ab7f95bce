#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/pwa_wave.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/nodes/scope_wave.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/general_sweeper.hpp"
#include "quvane/module_sweeper/sweep_point_statistics.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"

// The run step: one polled event per call drives the point machine (write a point, confirm it,
// collect until every counted node has its samples, move on), feeds the statistics and writes the
// finished points; the grid-value confirmation and AWG trigger tracking that start points.

namespace quvane::detail {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isDemod(const EventStatistics& s) { return dynamic_cast<const BasicEventStatistics<CoreDemodSample>*>(&s) != nullptr; }

uint64_t ticksFor(double seconds, double timeBase, bool roundUp) {
  const double ticks = seconds / timeBase;
  return static_cast<uint64_t>(roundUp ? std::ceil(ticks) : ticks);
}

/// The channel index of a demodulator or impedance path: the fourth piece split at "/".
uint64_t channelOfPath(const std::string& path) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  while (true) {
    const std::size_t slash = path.find('/', begin);
    pieces.push_back(path.substr(begin, slash - begin));
    if (slash == std::string::npos) break;
    begin = slash + 1;
  }
  if (pieces.size() <= 3) return 0;
  std::string piece = pieces[3];
  bool negative = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    negative = piece[0] == '-';
    piece.erase(0, 1);
  }
  const auto value = boost::lexical_cast<uint64_t>(piece);
  return negative ? uint64_t{0} - value : value;
}

uint32_t triggerBitsAt(const QVEvent& event, std::size_t i) {
  switch (event.valueType) {
    case QV_VALUE_TYPE_DEMOD_SAMPLE: return readEventRecord<QVDemodSample>(event, i).trigger;
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return readEventRecord<QVImpedanceSample>(event, i).trigger;
    case QV_VALUE_TYPE_CNT_SAMPLE: return readEventRecord<QVCounterSample>(event, i).trigger;
    default: QV_THROW(QVAPIException("QVEvent struct does not contain selected element."));
  }
}

uint64_t timestampAt(const QVEvent& event, std::size_t i) {
  switch (event.valueType) {
    case QV_VALUE_TYPE_DEMOD_SAMPLE: return readEventRecord<QVDemodSample>(event, i).timestamp;
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return readEventRecord<QVImpedanceSample>(event, i).timestamp;
    case QV_VALUE_TYPE_CNT_SAMPLE: return readEventRecord<QVCounterSample>(event, i).timestamp;
    case QV_VALUE_TYPE_DOUBLE_DATA_TS: return readEventRecord<QVDoubleData>(event, i).timestamp;
    default: QV_THROW(QVAPIException("QVEvent struct does not contain selected element."));
  }
}

}  // namespace

void GeneralSweeper::publishRemainingTime(double value) { remainingTimeParam_->setDouble(value); }

void GeneralSweeper::run() {
  processPendingRequests();
  if (clearHistory_) {
    std::lock_guard lock(resultMutex_);
    if (!results_.empty()) results_.trimHistory(0);
    clearHistory_ = false;
    clearHistoryParam_->setInt(0);
  }
  if (finished_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    serveSaveAndRead();
    return;
  }
  QVEvent& event = *pollEvent_;
  session().pollEvent(event, std::chrono::milliseconds(500));
  if (event.valueType == 0 || event.count == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    serveSaveAndRead();
    return;
  }
  const std::string path = lower(event.path);
  auto entry = statistics_.find(path);
  if (entry == statistics_.end() && !updateStatsList(path, entry)) {
    if (runState_ == kAwaitGridValue && boost::algorithm::iends_with(path, gridNode_)) {
      RegexCaptures captures;
      if (oscFrequencyNodeRegex().matchesWhole(path, captures) && captures.size() >= 4 && captures[2].matched &&
          captures[3].matched) {
        const std::string name = captures[2].text;
        const auto index = boost::lexical_cast<uint64_t>(captures[3].text);
        SweepDevice* device = findDevice(name);
        if (device == nullptr && !devices_.empty()) device = &devices_.front();
        if (device != nullptr) {
          const bool confirmed = confirmGridValue(expectedGridValue_, index, *device);
          QV_LOG(debug) << "Oscillator " << index << " on device " << name << " result " << std::boolalpha
                        << confirmed;
        }
      }
    }
    serveSaveAndRead();
    return;
  }
  watchForLoss(path);
  EventStatistics& stats = *entry->second;
  SweepDevice& device = devices_.at(stats.deviceIndex());
  if (stats.isTimestamped() && event.valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
    latestDemodTimestamp_ = stats.lastTimestamp();
  } else if (!stats.isTimestamped()) {
    stats.setLastTimestamp(latestDemodTimestamp_);
  }

  bool feed = false;
  switch (runState_) {
    case kNextPoint: startStep(stepIndex_, stats, device); break;
    case kStartPoint: startPoint(stats, device); break;
    case kAwaitGridValue: feed = confirmGridValue(expectedGridValue_, stats.demodIndex(), device); break;
    case kAwaitFirstSample:
      switch (event.valueType) {
        case 3: case 5: case 6: case 8: case 32: case 33: case 35: case 36: case 38: case 46: case 48: case 50:
        case 67: case 68: {
          uint64_t first = 0;
          std::memcpy(&first, event.data, sizeof first);
          pointSetTimestamps_.at(currentPoint_) = first;
          pointNextTimestamps_.at(currentPoint_) =
              first + ticksFor(pointSettlingTimes_.at(currentPoint_), device.timeBase, false);
          ++pointsStarted_;
          runState_ = kCollect;
          feed = true;
          break;
        }
        case 1: case 2: case 4: case 7: case 16: break;
        default: QV_THROW(QVException("Unknown event type."));
      }
      break;
    case kAwaitAwgTrigger:
      trackAwgTriggers(device.timeBase);
      feed = true;
      break;
    case kCollect: feed = true; break;
    case kSweepEnd: endSweep(); break;
    default: break;
  }
  if (feed) {
    const auto [completedAny, last] = feedStatistics(path, stats);
    if (completedAny && last > stepIndex_) completeSteps(last);
  }
  // Impedance auto-suppress renewal.
  if (fastSweep_ && !device.impedances.empty() && currentPoint_ < gridValues_.size() &&
      gridValues_[currentPoint_] < 10 && stats.lastTimestamp() >= device.autoSuppressDeadline) {
    renewImpedanceAutoSuppress(device, stats.lastTimestamp());
  }
  serveSaveAndRead();
}

void GeneralSweeper::completeSteps(uint64_t last) {
  {
    std::lock_guard lock(estimateMutex_);
    for (uint64_t j = stepIndex_; j < last; ++j) {
      const uint64_t p = pointOrder_.at(j);
      if (pointOnePeriod_.at(p) && gridValues_.at(p) > 2e-7) remainingTime_ -= 1.0 / gridValues_[p];
      remainingTime_ -= (pointOverhead_ + pointSettlingTimes_.at(p)) + averagingTc_ * pointAveragingBase_.at(p);
      if (remainingTime_ < 0) remainingTime_ = 0;
    }
    if (awgControl_) {
      publishRemainingTime(remainingTime_);
    } else {
      const auto now = std::chrono::steady_clock::now();
      lastEstimateTime_ = now;
      const double elapsed = std::chrono::duration<double>(now - sweepStartTime_).count();
      if (elapsed > 10 && sweepTimeEstimate_ - remainingTime_ > 10) {
        timeScale_ = elapsed / (sweepTimeEstimate_ - remainingTime_);
      }
      progressQueries_ = 0;
      publishRemainingTime(remainingTime_ * timeScale_);
    }
  }
  resultsStamp_ = pointNextTimestamps_.at(pointOrder_.at(last - 1));
  results_.setTimestamp(lower(pollEvent_->path), resultsStamp_);
  stepIndex_ = last;
  runState_ = kNextPoint;
  // The event that completed the step starts the next one without being fed.
  EventStatistics& stats = *statistics_.at(lower(pollEvent_->path));
  startStep(last, stats, devices_.at(stats.deviceIndex()));
}

void GeneralSweeper::startStep(uint64_t k, EventStatistics& stats, SweepDevice& device) {
  if (k >= gridValues_.size()) {
    std::fill(pointSetTimestamps_.begin(), pointSetTimestamps_.end(), 0);
    std::fill(pointNextTimestamps_.begin(), pointNextTimestamps_.end(), 0);
    std::fill(pointSkipped_.begin(), pointSkipped_.end(), 0);
    runState_ = kSweepEnd;
    return;
  }
  currentPoint_ = pointOrder_.at(k);
  runState_ = kStartPoint;
  startPoint(stats, device);
}

void GeneralSweeper::startPoint(EventStatistics& stats, SweepDevice& device) {
  const uint64_t p = currentPoint_;
  const double grid = gridValues_.at(p);
  for (SweepDevice& d : devices_) {
    d.gridValueConfirmed = false;
    for (DemodInfo& info : d.demods) {
      if (!info.subscribed && !info.usedByImpedance) continue;
      const auto a = static_cast<uint64_t>(averagingTime_ * info.rate);
      const auto b = static_cast<uint64_t>(info.rate * (averagingTc_ * pointAveragingBase_.at(p)) + 0.5);
      uint64_t required = std::max<uint64_t>({averagingSamples_, a, b});
      if (required == 0) required = 1;
      if (info.usedByImpedance && filterMode_ == 0 && pointOnePeriod_.at(p)) required = 1;
      info.requiredSamples = static_cast<int64_t>(required);
    }
  }
  // Current-input ranges.
  try {
    if (impedanceRangeControl_ && currentInputsInternal_ && !frequencyLimits_.empty()) {
      for (std::size_t i = 0; i < frequencyLimits_.size(); ++i) {
        if (!(frequencyLimits_[i].second < grid)) continue;
        const double range = frequencyLimits_[i].first == 0 ? 1e-7 : frequencyLimits_[i].first;
        const bool sameBand =
            i == 0 ? frequencyLimits_[0].second < gridNodeValue_
                   : frequencyLimits_[i].second < gridNodeValue_ && gridNodeValue_ <= frequencyLimits_[i - 1].second;
        if (stepIndex_ == 0 || !sameBand) asyncSetDoubleAll("raw/currins/0/rangestep/minrange", range);
        break;
      }
      if (impedanceAutoRange_ && stepIndex_ != 0) {
        if (currentInputsInternal_ && voltageInputsInternal_) {
          asyncSetIntAll("raw/impedance/rangesteptrigger", 1);
        } else if (currentInputsInternal_) {
          asyncSetIntAll("currins/0/rangestep/trigger", 1);
        } else if (voltageInputsInternal_) {
          asyncSetIntAll("sigins/0/rangestep/trigger", 1);
        }
      }
    }
  } catch (const QVException&) {
  }
  // Filters.
  if (fastSweep_ && bandwidthControl_ != 0) {
    const auto switchSinc = [&](int64_t on) {
      forUsedDemods([&](SweepDevice& d, std::size_t index) {
        session().setInt(NodePath(devicePath(d, "demods/" + std::to_string(index) + "/sinc")), on);
      });
      echoAll();
      fastSincFilter_ = on != 0;
    };
    if (pointSincFilter_.at(p) == 0 && fastSincFilter_) {
      switchSinc(0);
    } else if (pointSincFilter_.at(p) == 1 && !fastSincFilter_) {
      switchSinc(1);
    }
    if (!(pointTimeConstants_.at(p) == lastTimeConstant_)) {
      if (logAutoBandwidth_ && grid > gridNodeValue_) asyncSetDoubleAll(gridNode_, grid * 1.01);
      forUsedDemods([&](SweepDevice& d, std::size_t index) {
        session().asyncSetDouble(NodePath(devicePath(d, "demods/" + std::to_string(index) + "/timeconstant")),
                                 pointTimeConstants_[p]);
      });
      lastTimeConstant_ = pointTimeConstants_[p];
    }
  }
  // Grid value.
  int32_t next = kAwaitFirstSample;
  if (awgControl_) {
    next = kAwaitAwgTrigger;
    if (!gridNodeIsAwgTrigger_) asyncSetDoubleAll("raw/awgs/0/sweeps/0/value", grid);
  } else if (fastSweep_) {
    if (impedanceAutoRange_ && stepIndex_ == 0) {
      setDoubleAllConfirmed(gridNode_, grid * 1.01);
      restartImpedanceRanging();
    }
    if (fastSincFilter_) {
      setDoubleAllConfirmed(gridNode_, grid);
    } else {
      asyncSetDoubleAll(gridNode_, grid);
    }
    gridValueEchoed_ = false;
    expectedGridValue_ = grid;
    next = kAwaitGridValue;
  } else {
    if (!devices_.empty()) session().setDouble(NodePath(devicePath(devices_.front(), gridNode_)), grid);
    if (impedanceAutoRange_ && stepIndex_ == 0) restartImpedanceRanging();
    echoAll();
  }
  runState_ = next;
  gridNodeValue_ = grid;
  if (fastSweep_ && !device.impedances.empty() && stats.lastTimestamp() >= device.autoSuppressDeadline) {
    renewImpedanceAutoSuppress(device, stats.lastTimestamp());
  }
}

void GeneralSweeper::endSweep() {
  ++loopsDone_;
  results_.finishAll();
  if (!endless_ && loopsDone_ >= loopCount_) {
    resultsStamp_ = pointNextTimestamps_.at(currentPoint_);
    finished_ = true;
    return;
  }
  stepIndex_ = 0;
  currentPoint_ = pointOrder_.front();
  pointsStarted_ = 0;
  lastAwgTimestamp_ = 0;
  std::fill(pointSetTimestamps_.begin(), pointSetTimestamps_.end(), 0);
  std::fill(pointNextTimestamps_.begin(), pointNextTimestamps_.end(), 0);
  std::fill(pointSkipped_.begin(), pointSkipped_.end(), 0);
  for (auto& [path, stats] : statistics_) {
    stats->setPointIndex(0);
    stats->setSampleIndex(0);
  }
  if (bandwidthControl_ == 0) {
    for (SweepDevice& device : devices_) {
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        const DemodInfo& info = device.demods[d];
        if (!info.subscribed) continue;
        const std::string base = "demods/" + std::to_string(d) + "/";
        session().asyncSetInt(NodePath(devicePath(device, base + "order")), info.order);
        session().asyncSetDouble(NodePath(devicePath(device, base + "timeconstant")), info.timeConstant);
      }
    }
  }
  if (awgControl_) restartAwgSweep();
  runState_ = kNextPoint;
  {
    std::lock_guard lock(estimateMutex_);
    remainingTime_ = sweepTimeEstimate_;
    if (!awgControl_) {
      timeScale_ = 1.0;
      sweepStartTime_ = lastEstimateTime_ = std::chrono::steady_clock::now();
    }
  }
  results_.addEmptyChunk();
}

void GeneralSweeper::serveSaveAndRead() {
  // A sweeper that never ran knows no device; its save is still answered (it has nothing to save).
  LazyDeviceType type(deviceTypes_.empty() ? DeviceType() : deviceTypes_.front());
  results_.processSaveRequest(save_, type);
  std::unique_lock lock(exitMutex_);
  if (!readRequested_) return;
  results_.saveOnRead(save_, type);
  results_.moveTo(readBuffer_, !finished_);
  readRequested_ = false;
  readDone_ = true;
  lock.unlock();
  exitCondition_.notify_one();
}

// --- Statistics -------------------------------------------------------------------------------------------

bool GeneralSweeper::updateStatsList(const std::string& path, StatisticsMap::iterator& entry) {
  const QVEvent& event = *pollEvent_;
  if (path.find("raw") != std::string::npos) return false;
  if (boost::algorithm::iends_with(path, "order")) {
    if (fastSweep_ && bandwidthControl_ != 0 && event.count > 0) {
      const int64_t value = event.valueType == QV_VALUE_TYPE_INTEGER_DATA_TS
                                ? readEventRecord<QVIntegerData>(event, event.count - 1).value
                                : readEventRecord<int64_t>(event, event.count - 1);
      if (value != static_cast<int64_t>(effectiveOrder_)) {
        QV_LOG(status) << "Detected a demodulator filter order change during the sweep.";
        resetStateUnlessFinished();
      }
    }
    return false;
  }
  if (!gridNode_.empty() && boost::algorithm::iends_with(path, gridNode_)) {
    if (fastSweep_ && fastSincFilter_ && event.count > 0) {
      gridValueEchoed_ = true;
      expectedGridValue_ = event.valueType == QV_VALUE_TYPE_DOUBLE_DATA_TS
                               ? readEventRecord<QVDoubleData>(event, event.count - 1).value
                               : readEventRecord<double>(event, event.count - 1);
    }
    return false;
  }
  const auto deviceIndex = [&]() -> uint64_t {
    const std::string device = extractDeviceFromPath(path);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (boost::algorithm::iequals(devices_[i].serial, device)) return i;
    }
    return 0;
  };
  std::shared_ptr<EventStatistics> object;
  const auto plain = [&](auto tag, bool timestamped) {
    using T = typename decltype(tag)::type;
    object = std::make_shared<BasicEventStatistics<T>>(timestamped, 0, 0, false);
  };
  switch (event.valueType) {
    case 1: plain(std::type_identity<double>{}, false); break;
    case 2: plain(std::type_identity<long long>{}, false); break;
    case 3:
      object = std::make_shared<BasicEventStatistics<CoreDemodSample>>(true, deviceIndex(), channelOfPath(path),
                                                                       phaseUnwrap_);
      object->reset();
      break;
    case 4: plain(std::type_identity<CoreScopeWave>{}, false); break;
    case 5:
      plain(std::type_identity<CoreAuxInSample>{}, true);
      object->reset();
      break;
    case 6: plain(std::type_identity<CoreDioSample>{}, true); break;
    case 7: plain(std::type_identity<std::string>{}, false); break;
    case 8: plain(std::type_identity<CorePwaWave>{}, true); break;
    case 16: plain(std::type_identity<CoreTreeChange>{}, false); break;
    case 32: plain(std::type_identity<double>{}, true); break;
    case 33: plain(std::type_identity<long long>{}, true); break;
    case 35: case 36: plain(std::type_identity<CoreScopeWave>{}, true); break;
    case 38:
      if (session().apiLevel() < QV_API_LEVEL6) {
        plain(std::type_identity<std::string>{}, true);
      } else {
        plain(std::type_identity<CoreString>{}, true);
      }
      break;
    case 46: plain(std::type_identity<CoreCounterSample>{}, true); break;
    case 48: plain(std::type_identity<CoreTreeChange>{}, true); break;
    case 50: plain(std::type_identity<CoreAsyncReply>{}, true); break;
    case 67: plain(std::type_identity<CoreVectorData>{}, true); break;
    case 68:
      object = std::make_shared<BasicEventStatistics<CoreImpedanceSample>>(true, deviceIndex(), channelOfPath(path),
                                                                           phaseUnwrap_);
      object->reset();
      break;
    default: QV_THROW(QVException("Unknown event type."));
  }
  entry = statistics_.emplace(path, std::move(object)).first;
  return true;
}

std::pair<bool, uint64_t> GeneralSweeper::feedStatistics(const std::string& path, EventStatistics& stats) {
  const QVEvent& event = *pollEvent_;
  const uint32_t t = event.valueType;
  SweepDevice& device = devices_.at(stats.deviceIndex());
  uint64_t k = stats.pointIndex();
  bool completedAny = false;
  while (k < pointsStarted_) {
    const uint64_t p = pointOrder_.at(k);
    if (pointSkipped_.at(p)) {
      stats.reset();
    } else {
      uint64_t required = averagingSamples_;
      if (t == QV_VALUE_TYPE_IMPEDANCE_SAMPLE) {
        required = static_cast<uint64_t>(
            device.demods.at(device.impedances.at(stats.demodIndex()).currentDemod).requiredSamples);
      } else if (t == QV_VALUE_TYPE_DEMOD_SAMPLE) {
        required = static_cast<uint64_t>(device.demods.at(stats.demodIndex()).requiredSamples);
      }
      if (!stats.update(event, pointNextTimestamps_.at(p), required)) break;
      writePoint(path, p, stats);
      stats.reset();
      completedAny = true;
    }
    ++k;
    stats.setPointIndex(k);
    stats.setSampleIndex(0);
  }
  uint64_t last = pointsStarted_;
  if (completedAny) {
    for (const auto& [otherPath, other] : statistics_) {
      const SweepDevice& owner = devices_.at(other->deviceIndex());
      if (isDemod(*other) && !owner.demods.at(other->demodIndex()).subscribed) continue;
      last = std::min(last, other->pointIndex());
    }
  }
  return {completedAny, last};
}

void GeneralSweeper::watchForLoss(const std::string& path) {
  const QVEvent& event = *pollEvent_;
  switch (event.valueType) {
    case QV_VALUE_TYPE_DEMOD_SAMPLE:
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE:
    case QV_VALUE_TYPE_CNT_SAMPLE:
    case QV_VALUE_TYPE_DOUBLE_DATA_TS: break;
    default: return;
  }
  std::vector<uint64_t> timestamps(event.count);
  for (std::size_t i = 0; i < timestamps.size(); ++i) timestamps[i] = timestampAt(event, i);
  StreamLoss& loss = streamLoss_[path];
  loss.detector.detect(timestamps, loss.record);
  if (!loss.record.data_loss) return;
  // Found afresh in every event: each gap reaches the point after it.
  loss.record.data_loss = false;
  loss.record.block_loss = false;
  loss.sincePoint = true;
  if (!std::exchange(loss.told, true)) {
    QV_LOG(warning) << "Samples of " << path << " were lost on the way from the device during the sweep; "
                    << "its result is marked with data loss.";
  }
}

void GeneralSweeper::writePoint(const std::string& path, uint64_t p, EventStatistics& stats) {
  const uint32_t t = pollEvent_->valueType;
  const bool withPhase = t == QV_VALUE_TYPE_DEMOD_SAMPLE || t == QV_VALUE_TYPE_IMPEDANCE_SAMPLE;
  SweepPointRecord record;
  record.timeBase = devices_.at(0).timeBase;
  record.grid = gridValues_.at(p);
  record.bandwidth = pointBandwidths_.at(p);
  if (withPhase) {
    record.tc = pointTimeConstants_.at(p);
    record.tcMeas = pointTimeConstants_.at(p);
    record.settling = pointSettlingTimes_.at(p);
    record.setTimestamp = pointSetTimestamps_.at(p);
  }
  record.waveTimestamp = stats.lastTimestamp();
  record.nextTimestamp = pointNextTimestamps_.at(p);
  record.sampleCount = gridValues_.size();
  record.pointIndex = p;
  record.sweepMode = static_cast<uint8_t>(scan_);
  record.bandwidthMode = static_cast<uint8_t>(bandwidthControl_);
  record.hasPhase = withPhase;
  record.sincFilter = sincFilter_;
  record.phaseUnwrap = phaseUnwrap_;
  if (const auto loss = streamLoss_.find(path); loss != streamLoss_.end()) {
    record.dataLoss = std::exchange(loss->second.sincePoint, false);
  }
  if (withPhase && bandwidthControl_ == 0) {
    const SweepDevice& device = devices_.at(stats.deviceIndex());
    const uint64_t d =
        t == QV_VALUE_TYPE_DEMOD_SAMPLE ? stats.demodIndex() : device.impedances.at(stats.demodIndex()).currentDemod;
    record.bandwidth = device.demods.at(d).bandwidth;
    record.tc = device.demods.at(d).timeConstant;
  }
  results_.addPoint(path, stats.statistics(), record);
}

// --- Point confirmation -----------------------------------------------------------------------------------

bool GeneralSweeper::confirmGridValue(double expected, uint64_t index, SweepDevice& device) {
  const QVEvent& event = *pollEvent_;
  if (event.count == 0) return false;
  const auto confirmFrequency = [&](const DemodInfo& d, auto readFrequency) {
    if (!d.controlled) return false;
    const auto h = static_cast<double>(d.harmonic);
    const double target = expected * h;
    const double tolerance = h * device.frequencyResolution;
    if (!(std::fabs(target - readFrequency(event.count - 1)) < tolerance)) return false;
    for (uint32_t i = 0; i < event.count; ++i) {
      if (std::fabs(target - readFrequency(i)) < tolerance) {
        device.confirmTimestamp = timestampAt(event, i);
        break;
      }
    }
    return true;
  };
  switch (event.valueType) {
    case QV_VALUE_TYPE_DEMOD_SAMPLE:
      if (!confirmFrequency(device.demods.at(index), [&](std::size_t i) {
            return readEventRecord<QVDemodSample>(event, i).frequency;
          })) {
        return false;
      }
      break;
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE:
      if (!confirmFrequency(device.demods.at(device.impedances.at(index).currentDemod), [&](std::size_t i) {
            return readEventRecord<QVImpedanceSample>(event, i).frequency;
          })) {
        return false;
      }
      break;
    case QV_VALUE_TYPE_DOUBLE_DATA_TS: {
      if (!boost::algorithm::iequals(event.path, device.gridNodePath)) return false;
      const double lastValue = readEventRecord<QVDoubleData>(event, event.count - 1).value;
      QV_LOG(debug) << "Frequency value " << event.path << ": " << lastValue;
      if (!(std::fabs(expected - lastValue) < device.frequencyResolution)) return false;
      for (uint32_t i = 0; i < event.count; ++i) {
        const QVDoubleData value = readEventRecord<QVDoubleData>(event, i);
        if (std::fabs(expected - value.value) < device.frequencyResolution) {
          device.confirmTimestamp = value.timestamp;
          break;
        }
      }
      QV_LOG(debug) << "Found frequency change on oscillator " << event.path << " " << expected;
      break;
    }
    default: return false;
  }
  if (devices_.size() >= 2) {
    device.gridValueConfirmed = true;
    for (const SweepDevice& d : devices_) {
      if (!d.gridValueConfirmed && (d.active || d.family == static_cast<int32_t>(DeviceFamily::Evrano))) return false;
    }
  }
  uint64_t latest = 0;
  for (const SweepDevice& d : devices_) latest = std::max(latest, d.confirmTimestamp);
  pointSetTimestamps_.at(currentPoint_) = latest;
  ++pointsStarted_;
  pointNextTimestamps_.at(currentPoint_) = latest + ticksFor(pointSettlingTimes_.at(currentPoint_), device.timeBase, true);
  runState_ = kCollect;
  return true;
}

bool GeneralSweeper::trackAwgTriggers(double timeBase) {
  const QVEvent& event = *pollEvent_;
  const uint32_t t = event.valueType;
  if ((t != QV_VALUE_TYPE_DEMOD_SAMPLE && t != QV_VALUE_TYPE_CNT_SAMPLE && t != QV_VALUE_TYPE_IMPEDANCE_SAMPLE) ||
      event.count == 0) {
    return false;
  }
  const uint64_t last = timestampAt(event, event.count - 1);
  if (last <= lastAwgTimestamp_) return false;
  const uint64_t n = pointOrder_.size();
  if (pointsStarted_ >= n) {
    QV_LOG(status) << "Large trigger index " << pointsStarted_;
  }
  uint32_t e = gridNodeIsAwgTrigger_ ? static_cast<uint32_t>(pointsStarted_) : 0;
  bool result = false;
  for (uint32_t i = 0; i < event.count; ++i) {
    const uint32_t bits = triggerBitsAt(event, i);
    if ((bits & awgTriggerMask_) == 0) {
      lastTriggerBits_ = bits;
      continue;
    }
    if (gridNodeIsAwgTrigger_) {
      const uint32_t a = bits >> 18;
      if (a > e) {
        const uint64_t u = a - e;
        const uint64_t start = pointsStarted_;
        if (start + u >= n) break;
        for (uint64_t j = start; j < start + u; ++j) pointSkipped_.at(pointOrder_.at(j)) = 1;
        pointsStarted_ = start + u;
      }
    }
    if ((lastTriggerBits_ & awgTriggerMask_) == 0 && pointsStarted_ < n) {
      const uint64_t p = pointOrder_.at(pointsStarted_);
      const uint64_t stamp = timestampAt(event, i);
      pointSetTimestamps_.at(p) = stamp;
      pointNextTimestamps_.at(p) = stamp + ticksFor(pointSettlingTimes_.at(p), timeBase, true);
      ++pointsStarted_;
      e = gridNodeIsAwgTrigger_ ? static_cast<uint32_t>(pointsStarted_) : 0;
      result = true;
    }
    lastTriggerBits_ = bits;
  }
  lastAwgTimestamp_ = last;
  return result;
}

}  // namespace quvane::detail
