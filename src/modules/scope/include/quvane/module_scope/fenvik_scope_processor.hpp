#pragma once

// Scope vectors of the Fenvik family: one vector record per shot with all its segments back to
// back, real or complex. Each record becomes one history entry: the time trace (modes other than
// 3) or the spectrum (mode 3), averaged with a ScopeAverager.

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quvane/foundation/time.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/module_scope/scope_processor.hpp"

namespace quvane {

namespace detail {

/// Kinds of result, which fix the wave's channel table.
enum class FenvikScopeKind { realTime, realSpectrum, complexTime, complexSpectrum };

struct FenvikScopeResult {
  FenvikScopeKind kind = FenvikScopeKind::realTime;
  std::vector<float> values;
};

class ComplexScopeDataProcessor {
 public:
  virtual ~ComplexScopeDataProcessor() = default;
  virtual FenvikScopeResult process(std::span<const std::complex<double>> values, uint64_t segmentLength,
                                    uint32_t segments, double dtSeconds) = 0;
};

class FenvikRealScopeDataProcessor {
 public:
  virtual ~FenvikRealScopeDataProcessor() = default;
  virtual FenvikScopeResult process(std::span<const double> values, uint64_t segmentLength, uint32_t segments,
                                    double dtSeconds) = 0;
};

/// The processor of the value kind for a mode: FFT for mode 3, time trace otherwise.
std::unique_ptr<ComplexScopeDataProcessor> makeComplexScopeDataProcessor(const ScopeModuleSettings* settings);
std::unique_ptr<FenvikRealScopeDataProcessor> makeRealScopeDataProcessor(const ScopeModuleSettings* settings);

/// The channel table and header of a result wave.
CoreScopeWave makeFenvikScopeWave(FenvikScopeResult&& result, const FenvikScopeExtraHeader& header, double timeBase);

}  // namespace detail

class FenvikDataProcessor {
 public:
  FenvikDataProcessor(std::shared_ptr<detail::ScopeHistory> result, ScopeModuleSettings* settings,
                      std::shared_ptr<TimeTracker> tracker, std::shared_ptr<ChunkNameGenerator> chunkNames);
  ~FenvikDataProcessor();

  /// One record into one history entry; "Unsupported data element type in FenvikDataProcessor."
  /// for elements other than double and complex double.
  bool process(const FenvikScopeVectorData& record, double timeBase);
  double progress() const noexcept { return progress_; }
  uint64_t records() const noexcept { return records_; }

 private:
  void publish(CoreScopeWave&& wave);

  std::unique_ptr<detail::ComplexScopeDataProcessor> complex_;
  std::unique_ptr<detail::FenvikRealScopeDataProcessor> real_;
  double progress_ = 0.0;
  uint64_t records_ = 0;
  std::shared_ptr<detail::ScopeHistory> result_;
  ScopeModuleSettings* settings_;
  std::shared_ptr<TimeTracker> tracker_;
  std::shared_ptr<ChunkNameGenerator> chunkNames_;
};

}  // namespace quvane
