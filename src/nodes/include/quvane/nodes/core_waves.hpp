#pragma once

// Result waves of the measurement modules: one sweep, one zoom-FFT spectrum or one modelled advisor
// response. Each is a small header plus named signals of equal length, one entry per point. They
// are built by the modules, never received from a data server.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "quvane/foundation/statistics.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/nodes/sample_statistics.hpp"

namespace quvane {

/// What one sweep point was measured with, by the kind of samples averaged.
using SweepStatistics = std::variant<RunningStatistics, DemodSampleStatistics, ComplexSampleStatistics,
                                     AuxInSampleStatistics, ImpedanceSampleStatistics>;

/// The settings of one sweep point.
struct SweepPointSettings {
  double grid = 0.0;
  double bandwidth = 0.0;
  double tc = 0.0;
  double tcmeas = 0.0;
  double settling = 0.0;
  uint64_t settimestamp = 0;
  uint64_t nexttimestamp = 0;
};

struct CoreSweeperWaveHeader {
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  /// The wave type, 0 to 4: which signals the wave has.
  uint8_t sampleformat = 0;
  uint8_t sweepmode = 0;
  uint8_t bandwidthmode = 0;
  uint8_t reserved[12] = {};
  uint64_t timestamp = 0;
};

/// One sweep: per point the grid value, the settings and the statistics of every measured quantity.
struct CoreSweeperWave {
 public:
  using Signals = std::map<std::string, std::vector<double>>;
  using IntegerSignals = std::map<std::string, std::vector<uint64_t>>;

  /// Header 0, no signals.
  CoreSweeperWave() = default;
  /// The signals of `type`, samplecount long (doubles NaN, integers 0); a type above 4 raises
  /// QVAPIException "Unknown type for sweeper wave.".
  CoreSweeperWave(uint32_t type, uint64_t samplecount, uint8_t flags, uint8_t sweepmode,
                  uint8_t bandwidthmode);
  /// The type that fits the statistics: 0 for plain and auxiliary-input values, 1 for demodulator
  /// samples, 2 for impedance samples, 3 or 4 (with or without centre frequency) for demodulator vectors.
  CoreSweeperWave(const SweepStatistics& statistics, uint64_t samplecount, uint8_t flags, uint8_t sweepmode,
                  uint8_t bandwidthmode, bool centerFrequency);

  uint64_t timestamp() const noexcept { return header_.timestamp; }
  void setTimestamp(uint64_t timestamp) noexcept { header_.timestamp = timestamp; }
  uint64_t getSampleCount() const noexcept { return header_.samplecount; }
  const CoreSweeperWaveHeader& getHeader() const noexcept { return header_; }
  const Signals& getSignals() const noexcept { return signals_; }
  const IntegerSignals& getIntegerSignals() const noexcept { return integerSignals_; }

  /// The named signal; an unknown name logs "Signal '<name>' not found." and gives a vector of
  /// samplecount entries that belongs to no signal.
  std::vector<double>& getSignal(const std::string& name);
  std::vector<uint64_t>& getIntegerSignal(const std::string& name);

  /// Writes one point; an index beyond the signal raises std::out_of_range, an unknown name logs.
  void setSignalValue(const std::string& name, size_t index, double value);
  void setIntegerSignalValue(const std::string& name, uint64_t value, size_t index);

  /// Sets the timestamp and writes point `index` from the statistics and the point's settings;
  /// `centerfrequency` is written for demodulator vectors unless it is NaN.
  void assignTimestampAndSamples(uint64_t timestamp, const SweepStatistics& statistics,
                                 const SweepPointSettings& point, size_t index, double centerfrequency);

  /// Unwraps the named signal in place across the ±π boundary, NaN entries skipped.
  void unwrapPhase(const std::string& name);

 private:
  void writeQuantity(const std::string& name, const RunningStatistics& statistics, size_t index);

  std::vector<double> fallback_;
  std::vector<uint64_t> integerFallback_;
  CoreSweeperWaveHeader header_;
  Signals signals_;
  IntegerSignals integerSignals_;
};

struct CoreSpectrumWaveHeader {
  uint64_t timestamp = 0;
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  /// Always 1.
  uint8_t sampleformat = 0;
  uint8_t spectrummode = 0;
  uint8_t window = 0;
  uint8_t reserved[12] = {};
  double bandwidth = 0.0;
  double rate = 0.0;
  double center = 0.0;
  double resolution = 0.0;
  double aliasingreject = 0.0;
  double nenbw = 0.0;
  double overlap = 0.0;
};

/// One spectrum of the zoom FFT: signals grid, filter, x, y and r.
struct CoreSpectrumWave {
 public:
  using Signals = std::map<std::string, std::vector<double>>;

  /// Header 0, no signals.
  CoreSpectrumWave() = default;
  /// A type other than 1 raises QVAPIException "Unknown type for spectrum wave.".
  CoreSpectrumWave(uint32_t type, uint64_t sampleCount);

  uint64_t timestamp() const noexcept { return header_.timestamp; }
  void setTimestamp(uint64_t timestamp) noexcept { header_.timestamp = timestamp; }
  const CoreSpectrumWaveHeader& getHeader() const noexcept { return header_; }
  CoreSpectrumWaveHeader& getHeader() noexcept { return header_; }

  /// samplecount becomes n; every signal is cut or grown to n (new entries NaN, integers 0).
  void resize(uint64_t n);

  const Signals& getSignals() const noexcept { return signals_; }
  /// As `CoreSweeperWave::getSignal`.
  std::vector<double>& getSignal(const std::string& name);
  const std::vector<double>& getSignal(const std::string& name) const;

 private:
  mutable std::vector<double> fallback_;
  std::vector<uint64_t> integerFallback_;
  CoreSpectrumWaveHeader header_;
  Signals signals_;
  std::map<std::string, std::vector<uint64_t>> integerSignals_;
};

struct CoreAdvisorWaveHeader {
  uint64_t timestamp = 0;
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;
};

/// One modelled response of an advisor: signals grid, x and y.
struct CoreAdvisorWave {
 public:
  using Signals = std::map<std::string, std::vector<double>>;

  /// Header 0, signals grid, x and y empty.
  CoreAdvisorWave();
  /// samplecount is the length of grid; x or y of another length raises QVAPIException
  /// "Illegal size of vectors in CoreAdvisorWave.".
  CoreAdvisorWave(uint8_t sampleformat, uint8_t flags, const std::vector<double>& grid,
                  const std::vector<double>& x, const std::vector<double>& y);

  uint64_t timestamp() const noexcept { return header_.timestamp; }
  void setTimestamp(uint64_t timestamp) noexcept { header_.timestamp = timestamp; }
  const CoreAdvisorWaveHeader& getHeader() const noexcept { return header_; }

  const Signals& getSignals() const noexcept { return signals_; }
  /// As `CoreSweeperWave::getSignal`.
  std::vector<double>& getSignal(const std::string& name);

 private:
  std::vector<double> fallback_;
  CoreAdvisorWaveHeader header_;
  Signals signals_;
};

/// Sweeps and spectra have no numbered signals: NaN for every index.
inline double selectSignal(const CoreSweeperWave&, size_t) noexcept { return detail::kNaN; }
inline double selectSignal(const CoreSpectrumWave&, size_t) noexcept { return detail::kNaN; }

}  // namespace quvane
