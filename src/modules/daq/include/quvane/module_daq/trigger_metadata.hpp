#pragma once

// One trigger's record and its per-node rows: the column timestamps and values that the resampler
// writes, and the frequency-domain signals that the FFT worker fills. A record travels between the
// module thread and the worker through the metadata queues, so it is touched by one thread at a time.

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quvane/module_triggers/trigger.hpp"

namespace quvane::detail {

/// Parameters and results of one frequency-domain signal of a row.
class SignalFftMetaData {
 public:
  SignalFftMetaData(double timeBase, uint64_t sampleSpacing, uint64_t sourceIndex, uint64_t secondSourceIndex,
                    int32_t kind, int32_t windowType, double filterTimeConstant, uint64_t filterOrder,
                    double frequency)
      : timeBase_(timeBase), sampleSpacing_(sampleSpacing), sourceIndex_(sourceIndex),
        secondSourceIndex_(secondSourceIndex), kind_(kind), windowType_(windowType),
        filterTimeConstant_(filterTimeConstant), filterOrder_(filterOrder), frequency_(frequency) {}

  /// Kinds: 0 real, 1 complex, 2 phase, 3 frequency (phase derivative).
  static constexpr int32_t kReal = 0;
  static constexpr int32_t kComplex = 1;
  static constexpr int32_t kPhase = 2;
  static constexpr int32_t kFrequency = 3;

  double timeBase() const noexcept { return timeBase_; }
  uint64_t sampleSpacing() const noexcept { return sampleSpacing_; }
  uint64_t sourceIndex() const noexcept { return sourceIndex_; }
  uint64_t secondSourceIndex() const noexcept { return secondSourceIndex_; }
  int32_t kind() const noexcept { return kind_; }
  bool isComplex() const noexcept { return kind_ == kComplex; }
  bool isFrequency() const noexcept { return kind_ == kFrequency; }
  int32_t windowType() const noexcept { return windowType_; }
  double filterTimeConstant() const noexcept { return filterTimeConstant_; }
  uint64_t filterOrder() const noexcept { return filterOrder_; }
  double frequency() const noexcept { return frequency_; }
  uint64_t fftLength() const noexcept { return fftLength_; }
  uint64_t binCount() const noexcept { return binCount_; }
  uint64_t decimation() const noexcept { return decimation_; }
  double scale() const noexcept { return scale_; }
  double enbw() const noexcept { return enbw_; }
  std::vector<std::complex<double>>& spectrum() noexcept { return spectrum_; }
  const std::vector<std::complex<double>>& spectrum() const noexcept { return spectrum_; }

  void setFftLength(uint64_t length) noexcept { fftLength_ = length; }
  void setBinCount(uint64_t count) noexcept { binCount_ = count; }
  void setDecimation(uint64_t decimation) noexcept { decimation_ = decimation; }
  void setScale(double scale) noexcept { scale_ = scale; }
  void setEnbw(double enbw) noexcept { enbw_ = enbw; }

 private:
  double timeBase_;
  uint64_t sampleSpacing_;
  uint64_t sourceIndex_;
  uint64_t secondSourceIndex_;
  int32_t kind_;
  int32_t windowType_;
  double filterTimeConstant_;
  uint64_t filterOrder_;
  double frequency_;
  uint64_t fftLength_ = 0;
  uint64_t binCount_ = 0;
  uint64_t decimation_ = 1;
  double scale_ = 1.0;
  double enbw_ = 1.0;
  std::vector<std::complex<double>> spectrum_;
};

/// One node's row: `signalCount` value vectors of `columnCount` NaN entries and `columnCount`
/// zero timestamps until written.
class NodeTrigMetaData {
 public:
  NodeTrigMetaData(uint64_t signalCount, uint64_t columnCount);

  std::vector<uint64_t>& timestamps() noexcept { return timestamps_; }
  const std::vector<uint64_t>& timestamps() const noexcept { return timestamps_; }
  std::vector<std::vector<double>>& values() noexcept { return values_; }
  const std::vector<std::vector<double>>& values() const noexcept { return values_; }
  std::map<std::string, SignalFftMetaData>& signals() noexcept { return signals_; }
  const std::map<std::string, SignalFftMetaData>& signals() const noexcept { return signals_; }

  /// On grid stays true only while every write was an exact copy.
  void setOnGrid(bool onGrid) noexcept { onGrid_ = onGrid_ && onGrid; }
  bool onGrid() const noexcept { return onGrid_; }
  void setPreview(bool preview) noexcept { preview_ = preview; }
  bool preview() const noexcept { return preview_; }
  void setSampleCount(uint64_t count) noexcept { sampleCount_ = count; }
  uint64_t sampleCount() const noexcept { return sampleCount_; }
  /// Samples that the row's columns needed were missing from the stream.
  void noteSampleLoss() noexcept { sampleLoss_ = true; }
  bool sampleLoss() const noexcept { return sampleLoss_; }

  /// Adds the signal only when its name is new; an existing entry keeps its parameters.
  void addSignal(const std::string& name, uint64_t sampleSpacing, uint64_t sourceIndex, uint64_t secondSourceIndex,
                 int32_t kind, double timeBase, double filterTimeConstant, double frequency, int32_t windowType,
                 uint64_t filterOrder);

 private:
  std::vector<uint64_t> timestamps_;
  std::vector<std::vector<double>> values_;
  std::map<std::string, SignalFftMetaData> signals_;
  bool onGrid_ = true;
  bool preview_ = false;
  uint64_t sampleCount_ = 0;
  bool sampleLoss_ = false;
};

/// One trigger's row across nodes: the trigger, ticks per column, the delay in columns and the
/// rows of the nodes by path.
class TriggerMetaData {
 public:
  using NodeMap = std::map<std::string, std::shared_ptr<NodeTrigMetaData>>;

  TriggerMetaData(const TriggerEvent& trigger, uint64_t sampleSpacing, double delayColumns)
      : trigger_(trigger), sampleSpacing_(sampleSpacing), delayColumns_(delayColumns) {}

  const TriggerEvent& trigger() const noexcept { return trigger_; }
  uint64_t sampleSpacing() const noexcept { return sampleSpacing_; }
  double delayColumns() const noexcept { return delayColumns_; }
  NodeMap& nodes() noexcept { return nodes_; }
  const NodeMap& nodes() const noexcept { return nodes_; }

  /// The path's row, created with the counts when the path is new; an existing row is returned
  /// unchanged.
  NodeTrigMetaData& node(const std::string& path, uint64_t signalCount, uint64_t columnCount);

  /// Rows just before this one were dropped to keep up, so the grid it lands in is not contiguous.
  void setRowsLostBefore() noexcept { rowsLostBefore_ = true; }
  bool rowsLostBefore() const noexcept { return rowsLostBefore_; }

 private:
  TriggerEvent trigger_;
  uint64_t sampleSpacing_;
  double delayColumns_;
  NodeMap nodes_;
  bool rowsLostBefore_ = false;
};

}  // namespace quvane::detail
