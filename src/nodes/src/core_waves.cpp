#include "quvane/nodes/core_waves.hpp"

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

using Names = std::vector<std::string>;

struct SignalTable {
  Names doubles;
  Names integers;
};

Names joined(std::initializer_list<const Names*> parts) {
  Names out;
  for (const Names* part : parts) {
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

const std::array<SignalTable, 5>& sweeperTables() {
  static const std::array<SignalTable, 5> tables = [] {
    const Names common{"grid", "bandwidth", "tc", "tcmeas", "settling"};
    const Names demod{"x", "xstddev", "xpwr", "y",     "ystddev",     "ypwr",
                      "r", "rstddev", "rpwr", "phase", "phasestddev", "phasepwr"};
    const Names demodExtra{"frequency", "frequencystddev", "frequencypwr", "auxin0",   "auxin0stddev",
                           "auxin0pwr", "auxin1",          "auxin1stddev", "auxin1pwr"};
    const Names impedance{"realz",        "realzstddev",  "realzpwr",    "imagz",           "imagzstddev",
                          "imagzpwr",     "absz",         "abszstddev",  "abszpwr",         "phasez",
                          "phasezstddev", "phasezpwr",    "frequency",   "frequencystddev", "frequencypwr",
                          "param0",       "param0stddev", "param0pwr",   "param1",          "param1stddev",
                          "param1pwr",    "drive",        "drivestddev", "drivepwr",        "bias",
                          "biasstddev",   "biaspwr"};
    const Names centerFrequency{"centerfrequency"};
    const Names timestamps{"count", "settimestamp", "nexttimestamp"};
    return std::array<SignalTable, 5>{{
        {{"grid", "bandwidth", "value", "stddev", "pwr"}, {"count"}},
        {joined({&common, &demod, &demodExtra}), timestamps},
        {joined({&common, &impedance}), {"count", "settimestamp", "nexttimestamp", "flags"}},
        {joined({&common, &demod, &centerFrequency}), timestamps},
        {joined({&common, &demod}), timestamps},
    }};
  }();
  return tables;
}

const Names& spectrumNames() {
  static const Names names{"grid", "filter", "x", "y", "r"};
  return names;
}

void logSignalNotFound(const std::string& name) { QV_LOG(error) << "Signal '" << name << "' not found."; }

/// The named vector, or the fallback grown to `count` after logging the name.
template <typename Map, typename Fallback>
auto& findSignal(Map& signals, Fallback& fallback, const std::string& name, uint64_t count,
                 typename Fallback::value_type fill) {
  const auto it = signals.find(name);
  if (it != signals.end()) {
    return it->second;
  }
  logSignalNotFound(name);
  fallback.resize(static_cast<size_t>(count), fill);
  return fallback;
}

template <typename Map>
void setPoint(Map& signals, const std::string& name, size_t index,
              typename Map::mapped_type::value_type value) {
  const auto it = signals.find(name);
  if (it == signals.end()) {
    logSignalNotFound(name);
    return;
  }
  it->second.at(index) = value;
}

uint32_t sweeperTypeOf(const SweepStatistics& statistics, bool centerFrequency) {
  switch (statistics.index()) {
    case 1: return 1;                          // demodulator samples
    case 2: return centerFrequency ? 3u : 4u;  // demodulator vector elements
    case 4: return 2;                          // impedance samples
    default: return 0;                         // plain and auxiliary-input values
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

CoreSweeperWave::CoreSweeperWave(uint32_t type, uint64_t samplecount, uint8_t flags, uint8_t sweepmode,
                                 uint8_t bandwidthmode) {
  if (type > 4) {
    QV_THROW(QVAPIException("Unknown type for sweeper wave."));
  }
  header_.samplecount = samplecount;
  header_.flags = flags;
  header_.sampleformat = static_cast<uint8_t>(type);
  header_.sweepmode = sweepmode;
  header_.bandwidthmode = bandwidthmode;
  const SignalTable& table = sweeperTables()[type];
  for (const auto& name : table.doubles) {
    signals_.emplace(name, std::vector<double>(static_cast<size_t>(samplecount), kNaN));
  }
  for (const auto& name : table.integers) {
    integerSignals_.emplace(name, std::vector<uint64_t>(static_cast<size_t>(samplecount), 0));
  }
}

CoreSweeperWave::CoreSweeperWave(const SweepStatistics& statistics, uint64_t samplecount, uint8_t flags,
                                 uint8_t sweepmode, uint8_t bandwidthmode, bool centerFrequency)
    : CoreSweeperWave(sweeperTypeOf(statistics, centerFrequency), samplecount, flags, sweepmode,
                      bandwidthmode) {}

std::vector<double>& CoreSweeperWave::getSignal(const std::string& name) {
  return findSignal(signals_, fallback_, name, header_.samplecount, kNaN);
}

std::vector<uint64_t>& CoreSweeperWave::getIntegerSignal(const std::string& name) {
  return findSignal(integerSignals_, integerFallback_, name, header_.samplecount, uint64_t{0});
}

void CoreSweeperWave::setSignalValue(const std::string& name, size_t index, double value) {
  setPoint(signals_, name, index, value);
}

void CoreSweeperWave::setIntegerSignalValue(const std::string& name, uint64_t value, size_t index) {
  setPoint(integerSignals_, name, index, value);
}

void CoreSweeperWave::writeQuantity(const std::string& name, const RunningStatistics& statistics,
                                    size_t index) {
  setSignalValue(name, index, statistics.mean());
  setSignalValue(name + "stddev", index, statistics.standardDeviation());
  setSignalValue(name + "pwr", index, statistics.meanOfSquares());
}

void CoreSweeperWave::assignTimestampAndSamples(uint64_t timestamp, const SweepStatistics& statistics,
                                                const SweepPointSettings& point, size_t index,
                                                double centerfrequency) {
  header_.timestamp = timestamp;
  const auto writeValue = [&](const RunningStatistics& values) {
    setSignalValue("grid", index, point.grid);
    setSignalValue("bandwidth", index, point.bandwidth);
    setIntegerSignalValue("count", values.count(), index);
    setSignalValue("value", index, values.mean());
    setSignalValue("stddev", index, values.standardDeviation());
    setSignalValue("pwr", index, values.meanOfSquares());
  };
  const auto writeCommon = [&](uint64_t count) {
    setSignalValue("grid", index, point.grid);
    setSignalValue("bandwidth", index, point.bandwidth);
    setIntegerSignalValue("count", count, index);
    setSignalValue("tc", index, point.tc);
    setSignalValue("tcmeas", index, point.tcmeas);
    setSignalValue("settling", index, point.settling);
    setIntegerSignalValue("settimestamp", point.settimestamp, index);
    setIntegerSignalValue("nexttimestamp", point.nexttimestamp, index);
  };
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, RunningStatistics>) {
          writeValue(s);
        } else if constexpr (std::is_same_v<S, AuxInSampleStatistics>) {
          writeValue(s.ch0());
        } else if constexpr (std::is_same_v<S, DemodSampleStatistics>) {
          writeCommon(s.count());
          writeQuantity("x", s.x(), index);
          writeQuantity("y", s.y(), index);
          writeQuantity("r", s.r(), index);
          writeQuantity("phase", s.theta(), index);
          writeQuantity("frequency", s.frequency(), index);
          writeQuantity("auxin0", s.auxin0(), index);
          writeQuantity("auxin1", s.auxin1(), index);
        } else if constexpr (std::is_same_v<S, ComplexSampleStatistics>) {
          writeCommon(s.count());
          writeQuantity("x", s.x(), index);
          writeQuantity("y", s.y(), index);
          writeQuantity("r", s.r(), index);
          writeQuantity("phase", s.theta(), index);
          if (!std::isnan(centerfrequency)) {
            setSignalValue("centerfrequency", index, centerfrequency);
          }
        } else {
          writeCommon(s.count());
          writeQuantity("realz", s.realz(), index);
          writeQuantity("imagz", s.imagz(), index);
          writeQuantity("absz", s.absz(), index);
          writeQuantity("phasez", s.phasez(), index);
          writeQuantity("frequency", s.frequency(), index);
          writeQuantity("param0", s.param0(), index);
          writeQuantity("param1", s.param1(), index);
          writeQuantity("drive", s.drive(), index);
          writeQuantity("bias", s.bias(), index);
          setIntegerSignalValue("flags", s.flags(), index);
        }
      },
      statistics);
}

void CoreSweeperWave::unwrapPhase(const std::string& name) {
  const auto it = signals_.find(name);
  if (it == signals_.end()) {
    logSignalNotFound(name);
    return;
  }
  constexpr double pi = 3.141592653589793;
  constexpr double twoPi = 6.283185307179586;
  double offset = 0.0;
  double previous = 0.0;
  for (double& value : it->second) {
    if (std::isnan(value)) {
      continue;
    }
    const double r = std::remainder(value, twoPi);
    const double d = r - previous;
    if (d < -pi) {
      offset += twoPi;
    }
    if (d > pi) {
      offset -= twoPi;
    }
    value = r + offset;
    previous = r;
  }
}

CoreSpectrumWave::CoreSpectrumWave(uint32_t type, uint64_t sampleCount) {
  if (type != 1) {
    QV_THROW(QVAPIException("Unknown type for spectrum wave."));
  }
  header_.sampleformat = static_cast<uint8_t>(type);
  header_.samplecount = sampleCount;
  for (const auto& name : spectrumNames()) {
    signals_.emplace(name, std::vector<double>(static_cast<size_t>(sampleCount), kNaN));
  }
}

void CoreSpectrumWave::resize(uint64_t n) {
  header_.samplecount = n;
  for (auto& [name, values] : signals_) {
    values.resize(static_cast<size_t>(n), kNaN);
  }
  for (auto& [name, values] : integerSignals_) {
    values.resize(static_cast<size_t>(n), 0);
  }
}

std::vector<double>& CoreSpectrumWave::getSignal(const std::string& name) {
  return findSignal(signals_, fallback_, name, header_.samplecount, kNaN);
}

const std::vector<double>& CoreSpectrumWave::getSignal(const std::string& name) const {
  const auto it = signals_.find(name);
  if (it != signals_.end()) {
    return it->second;
  }
  logSignalNotFound(name);
  fallback_.resize(static_cast<size_t>(header_.samplecount), kNaN);
  return fallback_;
}

CoreAdvisorWave::CoreAdvisorWave() {
  for (const char* name : {"grid", "x", "y"}) {
    signals_.emplace(name, std::vector<double>());
  }
}

CoreAdvisorWave::CoreAdvisorWave(uint8_t sampleformat, uint8_t flags, const std::vector<double>& grid,
                                 const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != grid.size() || y.size() != grid.size()) {
    QV_THROW(QVAPIException("Illegal size of vectors in CoreAdvisorWave."));
  }
  header_.samplecount = grid.size();
  header_.flags = flags;
  header_.sampleformat = sampleformat;
  signals_.emplace("grid", grid);
  signals_.emplace("x", x);
  signals_.emplace("y", y);
}

std::vector<double>& CoreAdvisorWave::getSignal(const std::string& name) {
  return findSignal(signals_, fallback_, name, header_.samplecount, kNaN);
}

}  // namespace quvane
