#include "quvane/module_scope/scope_intake.hpp"

#include <algorithm>
#include <cstring>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/path_parsing.hpp"

namespace quvane {
namespace {

/// A shot's samples are sized from its header before any block arrives; a header claiming more
/// than this is not believed.
constexpr uint64_t kMaxShotBytes = uint64_t{1} << 30;

template <typename T>
std::span<const T> samplesOf(const std::vector<T, AlignedAllocator<T>>& owned, std::span<const T> view) {
  return owned.empty() ? view : std::span<const T>(owned.data(), owned.size());
}

size_t sampleBytes(uint8_t type) { return type == kScopeFormatInt16 ? 2 : 4; }

bool sameConfiguration(const CoreScopeWave& a, const CoreScopeWave& b) {
  // dt compared bit for bit: two NaNs are the same setting.
  return std::memcmp(&a.dt, &b.dt, sizeof(double)) == 0 && a.sampleformat == b.sampleformat &&
         a.totalsamples == b.totalsamples && a.channelenable == b.channelenable && a.totalsegments == b.totalsegments;
}

template <typename T>
void copyChannels(std::span<const T> from, std::vector<T, AlignedAllocator<T>>& to, bool interleaved, uint32_t channels,
                  uint64_t count, uint64_t total, uint64_t at) {
  for (uint32_t j = 0; j < channels; ++j) {
    T* out = to.data() + total * j + at;
    if (interleaved) {
      for (uint64_t k = 0; k < count; ++k) out[k] = from[j + channels * k];
    } else {
      std::copy_n(from.data() + j * count, count, out);
    }
  }
}

}  // namespace

// ---- ScopeBlockAssembler ----

ScopeBlockAssembler::ScopeBlockAssembler(std::shared_ptr<detail::ScopeProcessor> processor)
    : processor_(std::move(processor)) {}

bool ScopeBlockAssembler::addBlock(const CoreScopeWave& block) {
  if (reference_ && !sameConfiguration(block, *reference_)) processor_->reset();
  if (block.blocknumber == 0) {
    shot_ = processor_->prepareShot(block);
    reference_ = std::make_shared<CoreScopeWave>(block, CoreScopeWave::HeaderOnly{});
    CoreScopeWave& t = shot_->samples.back();
    t.samplecount = 0;
    t.sampleformat &= 3;
    const uint64_t values = static_cast<uint64_t>(block.channelCount) * block.totalsamples;
    const uint8_t type = block.sampleFormat();
    if (type == 3) {
      QV_LOG(error) << "Unknown scope sample format " << static_cast<int>(block.sampleformat);
      shot_.reset();
      return false;
    }
    if (values > kMaxShotBytes / sampleBytes(type)) {
      QV_LOG(error) << "Scope shot of " << block.channelCount << " channels of " << block.totalsamples
                    << " samples exceeds the limit of " << kMaxShotBytes << " bytes; shot dropped.";
      shot_.reset();
      return false;
    }
    if (type == kScopeFormatInt16) t.int16Samples.resize(values, 0);
    if (type == kScopeFormatInt32) t.int32Samples.resize(values, 0);
    if (type == kScopeFormatFloat) t.floatSamples.resize(values, 0.0f);
    lastBlock_ = -1;
    assembled_ = 0;
  }
  if (!shot_) return false;
  CoreScopeWave& t = shot_->samples.back();
  if (block.blocknumber != 0 && block.sequencenumber != t.sequencenumber) {
    QV_LOG(warning) << "Detected non-matching sequence in continuation scope block. Lost data? Skip until next "
                       "segment.";
    shot_.reset();
    return false;
  }
  const int32_t next = lastBlock_ + 1;
  lastBlock_ = static_cast<int32_t>(block.blocknumber);
  if (static_cast<int64_t>(block.blocknumber) == next) {
    if (assembled_ + block.samplecount <= block.totalsamples) {
      t.flags |= block.flags;
      t.timestamp = block.timestamp;
      t.samplecount += block.samplecount;
      if (copyBlock(block, t)) {
        assembled_ += block.samplecount;
      } else {
        t.flags |= 0x4;
      }
    } else {
      QV_LOG(error) << "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot.";
      t.flags |= 0x4;
    }
  } else {
    t.flags |= 0x4;
  }
  if (block.blockmarker == 0) {
    processor_->processPartialShot(shot_);
    return false;
  }
  if (t.samplecount == t.totalsamples) {
    processor_->processShot(shot_);
  } else {
    QV_LOG(warning) << "Inconsistent segment assembly detected, ignoring segment.";
  }
  shot_.reset();
  return true;
}

bool ScopeBlockAssembler::copyBlock(const CoreScopeWave& block, CoreScopeWave& shot) {
  const uint8_t format = block.sampleformat;
  if (format == 3 || format > 6) {
    for (uint32_t j = 0; j < block.channelCount; ++j) {
      QV_LOG(error) << "Not supported scope sample format, scope block ignored.";
    }
    return false;
  }
  const uint32_t channels = block.channelCount;
  const uint64_t count = block.samplecount;
  const uint64_t total = shot.totalsamples;
  // A continuation that does not match the shot it continues, or carries fewer samples than its
  // header says, would write or read outside the shot's buffers.
  if (block.sampleFormat() != shot.sampleFormat() || channels > shot.channelCount || block.totalsamples != total) {
    return false;
  }
  const bool interleaved = block.isInterleaved();
  const uint64_t needed = static_cast<uint64_t>(channels) * count;
  switch (block.sampleFormat()) {
    case kScopeFormatInt16: {
      const auto from = samplesOf(block.int16Samples, block.int16View);
      if (from.size() < needed) return false;
      copyChannels(from, shot.int16Samples, interleaved, channels, count, total, assembled_);
      break;
    }
    case kScopeFormatInt32: {
      const auto from = samplesOf(block.int32Samples, block.int32View);
      if (from.size() < needed) return false;
      copyChannels(from, shot.int32Samples, interleaved, channels, count, total, assembled_);
      break;
    }
    default: {
      const auto from = samplesOf(block.floatSamples, block.floatView);
      if (from.size() < needed) return false;
      copyChannels(from, shot.floatSamples, interleaved, channels, count, total, assembled_);
      break;
    }
  }
  return true;
}

// ---- GeneralEventProcessor ----

GeneralEventProcessor::GeneralEventProcessor(std::shared_ptr<detail::ScopeHistory> result,
                                             ScopeModuleSettings* settings, StatusTimes* statusTimes,
                                             int32_t apiLevel, std::shared_ptr<TimeTracker> tracker,
                                             std::shared_ptr<ChunkNameGenerator> chunkNames)
    : result_(std::move(result)),
      settings_(settings),
      statusTimes_(statusTimes),
      tracker_(std::move(tracker)),
      chunkNames_(std::move(chunkNames)),
      apiLevel_(apiLevel) {}

bool GeneralEventProcessor::processEvent(const QVEvent& event, double timeBase) {
  const std::string path = getEventPathLower(event);
  const CoreScopeWave block = getScopeBlock(event, path, timeBase);
  ScopeBlockAssembler& assembler = makeScopeProcessor();
  // Averaging and spectra are kept per segment: records without a segment count (those of API
  // levels below 5) are all skipped, which the processor's own warning leaves unexplained.
  if (block.totalsegments == 0 && settings_->mode != 0 && !toldUnusable_) {
    toldUnusable_ = true;
    QV_LOG(warning) << "Scope module: the scope records of " << path << " carry no segment count, which mode "
                    << settings_->mode << " needs; every shot of them is skipped. Connect with API level 5 or "
                    << "above, or set mode 0 (passthrough).";
  }
  return assembler.addBlock(block);
}

CoreScopeWave GeneralEventProcessor::getScopeBlock(const QVEvent& event, const std::string& path, double timeBase) {
  switch (event.valueType) {
    case QV_VALUE_TYPE_SCOPE_WAVE_EX: return CoreScopeWave(readScopeWaveExRecord(event), false, timeBase);
    case QV_VALUE_TYPE_SCOPE_WAVE: return CoreScopeWave(readScopeWaveRecord(event), false, timeBase);
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD: {
      CoreScopeWave block(readScopeWaveOldRecord(event), false);
      if (apiLevel_ <= 1) {
        const std::string device = extractDeviceFromPath(path);
        const auto found = statusTimes_->find(device);
        if (found == statusTimes_->end()) {
          QV_LOG(warning) << "Unknown approximate TS for device " << device;
        } else {
          const auto approximate = static_cast<uint64_t>(found->second);
          block.timestamp = approximate;
          block.startTimestamp = approximate;
          block.triggertimestamp = approximate;
          ++found->second;
        }
      }
      return block;
    }
    default: QV_THROW(QVException("Unexpected event type."));
  }
}

ScopeBlockAssembler& GeneralEventProcessor::makeScopeProcessor() {
  if (assembler_) return *assembler_;
  std::shared_ptr<detail::ScopeProcessor> processor;
  switch (settings_->mode) {
    case 0:
      processor = std::make_shared<detail::PassThroughScopeProcessor>(settings_, result_, chunkNames_, tracker_);
      break;
    case 1:
      processor = std::make_shared<detail::MovingAverageScopeProcessor>(settings_, result_, chunkNames_, tracker_);
      break;
    case 3:
      processor = std::make_shared<detail::RealFftScopeProcessor>(settings_, result_, chunkNames_, tracker_);
      break;
    default: QV_THROW(QVException("Unsupported scope module mode."));
  }
  assembler_.emplace(std::move(processor));
  return *assembler_;
}

// ---- NodeDataProcessor ----

namespace detail {

NodeDataProcessor::NodeDataProcessor(std::shared_ptr<ScopeHistory> result, ScopeModuleSettings* settings,
                                     StatusTimes* statusTimes, int32_t apiLevel, std::shared_ptr<TimeTracker> tracker,
                                     double timeBase, std::shared_ptr<ChunkNameGenerator> chunkNames)
    : result_(std::move(result)),
      settings_(settings),
      statusTimes_(statusTimes),
      apiLevel_(apiLevel),
      tracker_(std::move(tracker)),
      chunkNames_(std::move(chunkNames)),
      timeBase_(timeBase) {}

bool NodeDataProcessor::process(NodeData& data) {
  completed_ = false;
  data.accept(*this);
  return completed_;
}

void NodeDataProcessor::visit(const QVEvent& event) {
  switch (event.valueType) {
    case QV_VALUE_TYPE_INTEGER: {
      // A status time without values carries nothing to keep.
      if (event.count == 0) return;
      const std::string device = extractDeviceFromPath(getEventPathLower(event));
      (*statusTimes_)[device] = readEventRecord<int64_t>(event, event.count - 1);
      return;
    }
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD:
    case QV_VALUE_TYPE_SCOPE_WAVE:
    case QV_VALUE_TYPE_SCOPE_WAVE_EX: {
      // An event without a record holds no block.
      if (event.count == 0) return;
      if (std::holds_alternative<std::monostate>(kind_)) {
        kind_ = std::make_unique<GeneralEventProcessor>(result_, settings_, statusTimes_, apiLevel_, tracker_,
                                                        chunkNames_);
      }
      completed_ = std::get<std::unique_ptr<GeneralEventProcessor>>(kind_)->processEvent(event, timeBase_);
      return;
    }
    default: return;
  }
}

void NodeDataProcessor::visit(std::vector<FenvikScopeVectorData>& records) {
  if (records.empty()) return;
  if (std::holds_alternative<std::monostate>(kind_)) {
    kind_ = std::make_unique<FenvikDataProcessor>(result_, settings_, tracker_, chunkNames_);
  }
  completed_ = std::get<std::unique_ptr<FenvikDataProcessor>>(kind_)->process(records.back(), timeBase_);
}

template <typename Result, typename OfProcessor, typename OfFenvik>
Result NodeDataProcessor::ask(OfProcessor ofProcessor, OfFenvik ofFenvik) const {
  if (const auto* general = std::get_if<std::unique_ptr<GeneralEventProcessor>>(&kind_)) {
    const auto& assembler = (*general)->assembler();
    return assembler ? ofProcessor(assembler->processor()) : Result{};
  }
  if (const auto* fenvik = std::get_if<std::unique_ptr<FenvikDataProcessor>>(&kind_)) return ofFenvik(**fenvik);
  return Result{};
}

double NodeDataProcessor::progress() const {
  return ask<double>([](const ScopeProcessor& p) { return p.progress(); },
                     [](const FenvikDataProcessor& p) { return p.progress(); });
}

uint64_t NodeDataProcessor::records() const {
  return ask<uint64_t>([](const ScopeProcessor& p) { return p.records(); },
                       [](const FenvikDataProcessor& p) { return p.records(); });
}

}  // namespace detail
}  // namespace quvane
