#include "quvane/module_daq/data_resampler.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <algorithm>

#include "quvane/foundation/logging.hpp"
#include "quvane/module_daq/trigger_metadata.hpp"
#include "quvane/nodes/pwa_wave.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/select_signal.hpp"
#include "quvane/nodes/typed_node_visitor_impl.hpp"

namespace quvane::detail {
namespace {

constexpr double kNaNValue = std::numeric_limits<double>::quiet_NaN();

// Types whose samples carry numbered values; the rest place their timestamps with NaN values.
template <typename T>
constexpr bool kHasValues = false;
template <> constexpr bool kHasValues<CoreInteger> = true;
template <> constexpr bool kHasValues<CoreDemodSample> = true;
template <> constexpr bool kHasValues<CoreAuxInSample> = true;
template <> constexpr bool kHasValues<CoreDioSample> = true;
template <> constexpr bool kHasValues<CoreDouble> = true;
template <> constexpr bool kHasValues<CoreComplex> = true;
template <> constexpr bool kHasValues<CorePwaWave> = true;
template <> constexpr bool kHasValues<CoreImpedanceSample> = true;
template <> constexpr bool kHasValues<CoreCounterSample> = true;
template <> constexpr bool kHasValues<CoreTriggerSample> = true;

template <typename T>
double valueOf(const T& sample, uint64_t index) {
  if constexpr (kHasValues<T>) {
    return selectSignal(sample, static_cast<size_t>(index));
  } else {
    (void)sample;
    (void)index;
    return kNaNValue;
  }
}

template <typename T>
uint64_t stampOf(const T& sample) {
  return SampleTraits<T>::timestamp(sample);
}

// The first sample in [from, size) at or after t, in the wrapping sense of device timestamps.
template <typename T>
size_t firstAtOrAfter(const std::vector<T>& samples, size_t from, uint64_t t) {
  size_t lo = from;
  size_t hi = samples.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (static_cast<int64_t>(t - stampOf(samples[mid])) > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

template <typename T>
bool liesOnGrid(const qvData<T>& node, const ResampleRequest& request) {
  const auto& chunks = node.chunkList();
  if (chunks.empty() || request.gridDelta == 0) {
    return false;
  }
  for (const auto& chunk : chunks) {
    if (chunk->continuousTime.rate_change) {
      return false;
    }
  }
  const ContinuousTime& last = chunks.back()->continuousTime;
  if (last.min_delta != request.gridDelta) {
    return false;
  }
  const auto offset = static_cast<int64_t>(last.last_timestamp - request.gridStart);
  return offset % static_cast<int64_t>(request.gridDelta) == 0;
}

template <typename T>
class RowPlacer {
  enum class Next { bracket, lossCheck, nextColumn, leaveChunk };

 public:
  RowPlacer(qvData<T>& node, NodeTrigMetaData& row, const std::vector<uint64_t>& indices, const ResampleRequest& request)
      : node_(node), row_(row), indices_(indices), req_(request) {}

  void copyExact() {
    row_.setOnGrid(true);
    const uint64_t end = gridTime(req_.gridColumns);
    uint64_t c = 0;
    uint64_t g = req_.gridStart;
    uint64_t total = 0;
    for (const auto& chunk : node_.chunkList()) {
      const auto& samples = chunk->samples;
      if (samples.empty()) continue;
      const size_t lo = firstAtOrAfter(samples, 0, g);
      if (lo == samples.size()) continue;
      const size_t hi = firstAtOrAfter(samples, lo, end);
      const size_t n = hi - lo;
      if (n == 0) continue;
      for (size_t s = lo; s < hi; ++s) {
        const uint64_t stamp = stampOf(samples[s]);
        while (c < req_.gridColumns && g < stamp) {
          ++c;
          g = gridTime(c);
        }
        if (c >= row_.timestamps().size()) {
          QV_LOG(error) << "Out of bound access in exact mode due to sudden step size change. "
                        << "This should never happen as the chunk should be removed in this case.";
          break;
        }
        row_.timestamps()[c] = stamp;
        storeValues(samples[s], c);
        ++c;
        g = gridTime(c);
      }
      total += n;
    }
    row_.setPreview(req_.isPreview);
    row_.setSampleCount(total);
    if (!req_.isPreview && total != req_.gridColumns) {
      QV_LOG(warning) << "Missed samples in on grid sampling. Number of samples: " << total
                      << ", cols: " << req_.gridColumns;
      row_.noteSampleLoss();
    }
  }

  void resample() {
    row_.setOnGrid(false);
    const uint64_t half = req_.gridDelta / 2;
    const uint64_t w0 = req_.gridStart < half ? req_.gridStart : req_.gridStart - half;
    const uint64_t w1 = w0 + req_.gridDelta * req_.gridColumns;
    const bool averaging = req_.gridMode == 2 || req_.gridMode == 4;
    std::vector<double> sums(indices_.size());
    uint64_t b = 0;
    uint64_t written = 0;
    const T* prev = nullptr;
    std::optional<uint64_t> minGap;

    for (const auto& chunk : node_.chunkList()) {
      if (b >= req_.gridColumns) break;
      const auto& samples = chunk->samples;
      const size_t size = samples.size();
      uint64_t losses = 0;
      size_t lo = firstAtOrAfter(samples, 0, w0);
      size_t hi = lo != size ? firstAtOrAfter(samples, lo, w1) : size;
      if (lo != 0 && lo != size) --lo;
      if (hi != 0 && hi != size) ++hi;
      size_t p = lo;

      while (b < req_.gridColumns) {
        const uint64_t g = gridTime(b);
        std::fill(sums.begin(), sums.end(), 0.0);
        uint64_t k = 0;
        Next next = Next::bracket;

        if (p == hi) {
          next = endOfRange(samples, hi, prev, p, g);
        } else if (stampOf(samples[p]) <= g) {
          for (uint64_t i = 0;; ++i) {
            prev = &samples[p];
            const uint64_t stamp = stampOf(samples[p]);
            if (i >= 3 && stamp + half >= g) {
              if (k == 0) row_.timestamps()[b] = stamp;
              addValues(samples[p], sums);
              ++k;
            }
            ++p;
            if (p == hi) {
              next = endOfRange(samples, hi, prev, p, g);
              break;
            }
            if (stampOf(samples[p]) > g) break;
          }
        }
        if (next == Next::leaveChunk) break;
        if (next == Next::bracket) {
          next = (prev == nullptr || stampOf(*prev) > g) ? Next::nextColumn : Next::lossCheck;
        }
        if (next == Next::lossCheck) {
          const uint64_t gap = stampOf(samples[p]) - stampOf(*prev);
          if (minGap && gap >= 2 * *minGap) {
            ++losses;
          } else {
            if (k >= 1 && averaging) {
              for (size_t q = p; q != hi && stampOf(samples[q]) < g + half; ++q) {
                addValues(samples[q], sums);
                ++k;
              }
              for (size_t j = 0; j < sums.size(); ++j) {
                row_.values()[j][b] = sums[j] / static_cast<double>(k);
              }
            } else {
              interpolate(*prev, samples[p], g, b);
            }
            ++written;
            minGap = minGap ? std::min(*minGap, gap) : gap;
          }
        }
        ++b;
      }
      if (losses > 0) {
        QV_LOG(debug) << "DataResampler detected sample loss " << losses << " times.";
        if (!req_.isPreview) row_.noteSampleLoss();
      }
    }
    row_.setPreview(req_.isPreview);
    row_.setSampleCount(written);
  }

 private:
  uint64_t gridTime(uint64_t column) const { return req_.gridStart + column * req_.gridDelta; }

  // The scan reached the end of the chunk's range: either the column waits for the next chunk,
  // or the whole chunk lies after the window and the column is bracketed by its first sample.
  static Next endOfRange(const std::vector<T>& samples, size_t hi, const T*& prev, size_t& p, uint64_t g) {
    if (samples.empty()) return Next::leaveChunk;
    if (prev == nullptr) {
      if (hi == samples.size()) prev = &samples[hi - 1];
      return Next::leaveChunk;
    }
    if (hi != 0) return Next::leaveChunk;
    p = hi;
    return stampOf(*prev) <= g ? Next::lossCheck : Next::nextColumn;
  }

  void addValues(const T& sample, std::vector<double>& sums) const {
    for (size_t j = 0; j < indices_.size(); ++j) {
      sums[j] += valueOf(sample, indices_[j]);
    }
  }

  void storeValues(const T& sample, uint64_t column) {
    for (size_t j = 0; j < indices_.size(); ++j) {
      row_.values()[j][column] = valueOf(sample, indices_[j]);
    }
  }

  void interpolate(const T& before, const T& after, uint64_t g, uint64_t column) {
    const auto span = static_cast<int64_t>(stampOf(after) - stampOf(before));
    const auto offset = static_cast<int64_t>(g - stampOf(before));
    const bool linear = req_.gridMode == 2 || req_.gridMode == 4;
    for (size_t j = 0; j < indices_.size(); ++j) {
      double v = valueOf(before, indices_[j]);
      if (linear) {
        v = v + (valueOf(after, indices_[j]) - v) * (static_cast<double>(offset) / static_cast<double>(span));
      } else if (offset > (span >> 1)) {
        v = valueOf(after, indices_[j]);
      }
      row_.values()[j][column] = v;
    }
    row_.timestamps()[column] = g;
  }

  qvData<T>& node_;
  NodeTrigMetaData& row_;
  const std::vector<uint64_t>& indices_;
  const ResampleRequest& req_;
};

// Demodulator and impedance rows carry the frequency on to their spectra.
template <typename T>
void reportFrequency(const qvData<T>& node, double* frequencyOut) {
  if constexpr (std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreImpedanceSample>) {
    for (const auto& chunk : node.chunkList()) {
      if (!chunk->samples.empty()) {
        if (frequencyOut != nullptr) *frequencyOut = chunk->samples.back().frequency;
        return;
      }
    }
  } else {
    (void)node;
    (void)frequencyOut;
  }
}

}  // namespace

DataResampler::DataResampler(NodeTrigMetaData& nodeRow, const std::vector<uint64_t>& signalIndices,
                             const ResampleRequest& request, double* frequencyOut)
    : nodeRow_(nodeRow), signalIndices_(signalIndices), request_(request), frequencyOut_(frequencyOut) {}

template <typename T>
void DataResampler::place(qvData<T>& node) {
  RowPlacer<T> placer(node, nodeRow_, signalIndices_, request_);
  if (liesOnGrid(node, request_)) {
    placer.copyExact();
  } else {
    placer.resample();
  }
  reportFrequency(node, frequencyOut_);
}

template <typename T>
void DataResampler::visitSamples(qvData<T>& node) {
  // Plain text has no value to place on a grid.
  if constexpr (!std::is_same_v<T, std::string>) place(node);
}

}  // namespace quvane::detail

namespace quvane {

template class TypedNodeVisitor<detail::DataResampler>;

}  // namespace quvane
