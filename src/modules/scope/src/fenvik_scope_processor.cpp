#include "quvane/module_scope/fenvik_scope_processor.hpp"

#include <atomic>
#include <cstring>

#include "quvane/module_fft/fft_length.hpp"
#include "quvane/module_fft/fft_window.hpp"
#include "quvane/module_fft/fftw_plan.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/module_support/vector_elements.hpp"

namespace quvane {
namespace detail {
namespace {

/// Shared by every scope module of the process, whose threads advance it.
std::atomic<uint32_t> fenvikSequence{0};

void prepare(ScopeAverager& averager, const ScopeModuleSettings& settings, size_t length) {
  averager.size(length, settings.averagerRestart);
  averager.configure(settings.averagerWeight);
}

class ComplexTimeProcessor final : public ComplexScopeDataProcessor {
 public:
  explicit ComplexTimeProcessor(const ScopeModuleSettings* settings) : settings_(settings) {}
  FenvikScopeResult process(std::span<const std::complex<double>> values, uint64_t m, uint32_t segments,
                            double) override {
    FenvikScopeResult out{FenvikScopeKind::complexTime, {}};
    const uint64_t used = m * segments;
    prepare(averager_, *settings_, 2 * used);
    out.values.reserve(2 * used);
    size_t i = 0;
    for (uint64_t j = 0; j < used; ++j) out.values.push_back(averager_.update(i++, static_cast<float>(values[j].real())));
    for (uint64_t j = 0; j < used; ++j) out.values.push_back(averager_.update(i++, static_cast<float>(values[j].imag())));
    return out;
  }

 private:
  const ScopeModuleSettings* settings_;
  ScopeAverager averager_;
};

class ComplexFftProcessor final : public ComplexScopeDataProcessor {
 public:
  explicit ComplexFftProcessor(const ScopeModuleSettings* settings) : settings_(settings) {}
  FenvikScopeResult process(std::span<const std::complex<double>> values, uint64_t m, uint32_t segments,
                            double dtSeconds) override {
    FenvikScopeResult out{FenvikScopeKind::complexSpectrum, {}};
    const uint64_t length = floorPowerOfTwo(m);
    prepare(averager_, *settings_, length * segments);
    if (length == 0) return out;
    const auto window = windows_.get(settings_->fftWindow, length);
    plan_.setSize(length);
    out.values.reserve(length * segments);
    size_t i = 0;
    for (uint32_t b = 0; b < segments; ++b) {
      const std::complex<double>* segment = values.data() + b * m;
      forEachCoefficient(*window, length, [&](uint64_t j, double w) {
        const auto wf = static_cast<float>(w);
        plan_.setInput(j, static_cast<float>(segment[j].real()) * wf, static_cast<float>(segment[j].imag()) * wf);
      });
      plan_.execute();
      const float scale = 1.0f / (static_cast<float>(window->getCoherentGain()) * static_cast<float>(length));
      const double rbw = window->getEnbw() / (static_cast<double>(length) * dtSeconds);
      for (uint64_t n = 0; n < length; ++n) {
        const uint64_t bin = (length / 2 + n) % length;
        const float v = spectrumValue(*settings_, plan_.outputMagnitude(bin) * scale, rbw);
        out.values.push_back(averager_.update(i++, v));
      }
    }
    return out;
  }

 private:
  const ScopeModuleSettings* settings_;
  ScopeAverager averager_;
  ComplexToComplexFloatFft plan_;
  FftWindowCache windows_;
};

class RealTimeProcessor final : public FenvikRealScopeDataProcessor {
 public:
  explicit RealTimeProcessor(const ScopeModuleSettings* settings) : settings_(settings) {}
  FenvikScopeResult process(std::span<const double> values, uint64_t m, uint32_t segments, double) override {
    FenvikScopeResult out{FenvikScopeKind::realTime, {}};
    const uint64_t used = m * segments;
    prepare(averager_, *settings_, used);
    out.values.reserve(used);
    for (uint64_t j = 0; j < used; ++j) out.values.push_back(averager_.update(j, static_cast<float>(values[j])));
    return out;
  }

 private:
  const ScopeModuleSettings* settings_;
  ScopeAverager averager_;
};

class RealFftProcessor final : public FenvikRealScopeDataProcessor {
 public:
  explicit RealFftProcessor(const ScopeModuleSettings* settings) : settings_(settings) {}
  FenvikScopeResult process(std::span<const double> values, uint64_t m, uint32_t segments,
                            double dtSeconds) override {
    FenvikScopeResult out{FenvikScopeKind::realSpectrum, {}};
    const uint64_t bins = floorPowerOfTwo(m) / 2;
    out.values.assign(bins * segments, 0.0f);
    prepare(averager_, *settings_, bins * segments);
    if (bins == 0) return out;
    for (uint32_t b = 0; b < segments; ++b) {
      const double* segment = values.data() + b * m;
      const uint64_t length = floorPowerOfTwo(m);
      plan_.setSize(length);
      const auto window = windows_.get(settings_->fftWindow, length);
      forEachCoefficient(*window, length, [&](uint64_t j, double w) {
        plan_.setInput(j, static_cast<float>(segment[j]) * static_cast<float>(w));
      });
      plan_.execute();
      writeSpectrum(*settings_, length / 2, *window, dtSeconds,
                    std::span<float>(out.values.data() + b * bins, bins), averager_, b * bins,
                    [this](uint64_t i) { return plan_.singleSidedMagnitude(i); });
    }
    return out;
  }

 private:
  const ScopeModuleSettings* settings_;
  ScopeAverager averager_;
  RealToComplexFloatFft plan_;
  FftWindowCache windows_;
};

}  // namespace

std::unique_ptr<ComplexScopeDataProcessor> makeComplexScopeDataProcessor(const ScopeModuleSettings* settings) {
  if (settings->mode == 3) return std::make_unique<ComplexFftProcessor>(settings);
  return std::make_unique<ComplexTimeProcessor>(settings);
}

std::unique_ptr<FenvikRealScopeDataProcessor> makeRealScopeDataProcessor(const ScopeModuleSettings* settings) {
  if (settings->mode == 3) return std::make_unique<RealFftProcessor>(settings);
  return std::make_unique<RealTimeProcessor>(settings);
}

CoreScopeWave makeFenvikScopeWave(FenvikScopeResult&& result, const FenvikScopeExtraHeader& header, double timeBase) {
  CoreScopeWave w(timeBase);
  const uint32_t channels = result.kind == FenvikScopeKind::complexTime ? 2 : 1;
  const uint64_t e = result.values.size() / channels;
  w.timestamp = header.timestamp + static_cast<uint64_t>(header.dt) * e;
  w.startTimestamp = header.timestamp;
  w.triggertimestamp = header.triggertimestamp;
  // The device's own clock, as the spectra's resolution bandwidth uses; a fixed 4 GHz tick would
  // shorten every other clock's dt.
  w.dt = static_cast<double>(header.dt) * timeBase;
  w.channelCount = channels;
  w.sequencenumber = fenvikSequence.fetch_add(1);
  w.segmentnumber = 0;
  w.totalsegments = header.segments;
  w.blocknumber = 0;
  w.totalsamples = e;
  w.datatransfermode = 0;
  w.blockmarker = 1;
  w.flags = kScopeUsesTotalSamples;
  w.sampleformat = kScopeFormatFloat;
  w.samplecount = 0;
  w.centerFrequency = header.centerfreq;
  w.channelbwlimit = {};
  w.channeloffset = {0.0, 0.0, 0.0, 0.0};
  w.channelscaling = {0.0f, 0.0f, 0.0f, 0.0f};
  const auto input = static_cast<uint8_t>(header.inputselectaveragecount & 0xFF);
  switch (result.kind) {
    case FenvikScopeKind::realTime:
      w.channelenable[0] = 1, w.channelinput[0] = input, w.channelscaling[0] = 1.0f;
      break;
    case FenvikScopeKind::complexTime:
      for (int c = 0; c < 2; ++c) w.channelenable[c] = 1, w.channelinput[c] = input, w.channelscaling[c] = 1.0f;
      break;
    case FenvikScopeKind::realSpectrum:
    case FenvikScopeKind::complexSpectrum:
      w.channelenable[2] = 1, w.channelinput[2] = input, w.channelscaling[2] = 1.0f;
      w.channelmath[2] = result.kind == FenvikScopeKind::realSpectrum ? 2 : 6;
      break;
  }
  w.floatSamples.assign(result.values.begin(), result.values.end());
  return w;
}

}  // namespace detail

FenvikDataProcessor::FenvikDataProcessor(std::shared_ptr<detail::ScopeHistory> result, ScopeModuleSettings* settings,
                                         std::shared_ptr<TimeTracker> tracker,
                                         std::shared_ptr<ChunkNameGenerator> chunkNames)
    : complex_(detail::makeComplexScopeDataProcessor(settings)),
      result_(std::move(result)),
      settings_(settings),
      tracker_(std::move(tracker)),
      chunkNames_(std::move(chunkNames)) {}

FenvikDataProcessor::~FenvikDataProcessor() = default;

bool FenvikDataProcessor::process(const FenvikScopeVectorData& record, double timeBase) {
  const auto type = record.elementType();
  if (type != QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE && type != QV_VECTOR_ELEMENT_TYPE_DOUBLE) {
    QV_THROW(QVException("Unsupported data element type in FenvikDataProcessor."));
  }
  progress_ = 0.0;
  const FenvikScopeExtraHeader& header = record.extraHeader();
  const double dtSeconds = static_cast<double>(header.dt) * timeBase;
  // A header without segments describes one segment: the whole vector.
  const uint32_t segments = std::max<uint32_t>(header.segments, 1);
  detail::FenvikScopeResult result;
  if (type == QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    std::vector<std::complex<double>> values;
    if (const auto& bytes = record.getData()) {
      values.resize(bytes->size() / sizeof(std::complex<double>));
      std::memcpy(values.data(), bytes->data(), values.size() * sizeof(std::complex<double>));
    }
    if (!complex_) {
      real_.reset();
      complex_ = detail::makeComplexScopeDataProcessor(settings_);
    }
    result = complex_->process(values, values.size() / segments, segments, dtSeconds);
  } else {
    const std::vector<double> values = convertVectorToDouble(record);
    if (!real_) {
      complex_.reset();
      real_ = detail::makeRealScopeDataProcessor(settings_);
    }
    result = real_->process(values, values.size() / segments, segments, dtSeconds);
  }
  FenvikScopeExtraHeader used = header;
  used.segments = segments;
  publish(detail::makeFenvikScopeWave(std::move(result), used, timeBase));
  progress_ = 1.0;
  return true;
}

void FenvikDataProcessor::publish(CoreScopeWave&& wave) {
  detail::dropOldestEntries(*result_, settings_->historylength, detail::kMaxScopeHistoryBytes);
  auto& chunks = result_->chunkList();
  auto header = std::make_shared<ChunkHeader>(wave.startTimestamp, chunkNames_->getName(wave.startTimestamp));
  header->grid_columns = wave.totalsegments;
  header->grid_rows = static_cast<uint32_t>(wave.totalsamples / std::max<uint32_t>(wave.totalsegments, 1));
  header->flags |= ChunkHeader::kFinished;
  result_->growBy(1);
  auto& chunk = *chunks.back();
  chunk.continuousTime.last_timestamp = wave.timestamp;
  chunk.header = header;
  chunk.samples.push_back(std::move(wave));
  header->chunk_size_bytes = chunk.samples.back().sizeInBytes();
  ++records_;
}

}  // namespace quvane
