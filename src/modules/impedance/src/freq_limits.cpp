#include "quvane/module_impedance/freq_limits.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "quvane/foundation/logging.hpp"

namespace quvane::impedance {

namespace {

constexpr size_t kInstrumentEntries = 8;

const char* const kSystemRange = "/$device$/system/impedance/$table$/$index$/range";
const char* const kSystemFreq = "/$device$/system/impedance/$table$/$index$/freq";
const char* const kActiveRange = "/$device$/raw/impedance/calib/$table$/$index$/range";
const char* const kActiveFreq = "/$device$/raw/impedance/calib/$table$/$index$/freq";

double traceRange(const CalibTrace& trace) {
  // A trace without ranges matches no range.
  return trace.currentRanges.empty() ? std::nan("") : static_cast<double>(trace.currentRanges.back());
}

// The trace measured at range r, or failing that at its partner range, scanning from `start`.
std::optional<size_t> findTrace(const std::vector<CalibTrace>& traces, size_t start, double r, double partner) {
  for (size_t j = start; j < traces.size(); ++j) {
    const double range = traceRange(traces[j]);
    if (std::abs(range - r) < 1e-9) {
      return j;
    }
    if (j + 1 == traces.size() || range < 0.9 * r) {
      if (j > 0 && std::abs(traceRange(traces[j - 1]) - partner) < 1e-9) {
        return j - 1;
      }
      if (std::abs(range - partner) < 1e-9) {
        return j;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<FreqLimit> openMeasurementFreqLimits4T() {
  std::vector<FreqLimit> limits(kInstrumentEntries);
  limits[0] = {0.01, 1e7};
  limits[1] = {0.001, 300000.0};
  limits[2] = {1e-5, 2000.0};
  return limits;
}

std::vector<FreqLimit> openMeasurementFreqLimits2T() {
  std::vector<FreqLimit> limits(kInstrumentEntries);
  limits[0] = {0.01, 1e7};
  limits[1] = {0.001, 300000.0};
  limits[2] = {1e-4, 50000.0};
  limits[3] = {1e-5, 2000.0};
  return limits;
}

SetOpenFreqLimits::SetOpenFreqLimits(const std::string& device, ImpedanceNodeAccess& session)
    : session_(session), placeholders_("device", device) {
  saveLimits();
  const std::vector<FreqLimit> open4T = openMeasurementFreqLimits4T();
  const std::vector<FreqLimit> open2T = openMeasurementFreqLimits2T();
  for (size_t i = 0; i < 3; ++i) {
    writeEntry("freqlimit4T", i, open4T[i]);
  }
  for (size_t i = 0; i < 4; ++i) {
    writeEntry("freqlimit2T", i, open2T[i]);
  }
  for (size_t i = 3; i < kInstrumentEntries; ++i) {
    writeEntry("freqlimit4T", i, open4T[i]);
  }
  for (size_t i = 4; i < kInstrumentEntries; ++i) {
    writeEntry("freqlimit2T", i, open2T[i]);
  }
  QV_LOG(debug) << "SetOpenFreqLimits: Successfully set frequency limits for open measurement.";
}

SetOpenFreqLimits::~SetOpenFreqLimits() {
  try {
    restoreLimits();
    QV_LOG(debug) << "SetOpenFreqLimits: Restored original Frequency limits.";
  } catch (...) {
    QV_LOG(warning) << "SetOpenFreqLimits: Could not restore original Frequency Limits to nodes.";
  }
}

void SetOpenFreqLimits::saveLimits() {
  for (size_t i = 0; i < kInstrumentEntries; ++i) {
    placeholders_.set("index", std::to_string(i));
    for (auto [table, list] : {std::pair{"freqlimit4T", &saved_.freqLimit4T}, std::pair{"freqlimit2T", &saved_.freqLimit2T}}) {
      placeholders_.set("table", table);
      FreqLimit limit;
      limit.range = session_.getDouble(placeholders_.expand(kSystemRange));
      limit.frequency = session_.getDouble(placeholders_.expand(kSystemFreq));
      list->push_back(limit);
    }
  }
}

void SetOpenFreqLimits::restoreLimits() {
  for (size_t i = 0; i < kInstrumentEntries; ++i) {
    writeEntry("freqlimit4T", i, saved_.freqLimit4T[i]);
    writeEntry("freqlimit2T", i, saved_.freqLimit2T[i]);
  }
}

void SetOpenFreqLimits::writeEntry(const char* table, size_t index, const FreqLimit& limit) {
  placeholders_.set("index", std::to_string(index));
  placeholders_.set("table", table);
  session_.setDouble(placeholders_.expand(kActiveFreq), limit.frequency);
  session_.setDouble(placeholders_.expand(kActiveRange), limit.range);
}

void MovingAverageFilter::apply(const std::vector<std::complex<double>>& x, std::vector<std::complex<double>>& y) const {
  if (&x == &y) {
    // Filtering in place would read values already overwritten.
    const std::vector<std::complex<double>> copy = x;
    apply(copy, y);
    return;
  }
  const size_t n = x.size();
  const auto order = static_cast<size_t>(order_);
  const auto ahead = static_cast<size_t>(ahead_);
  const auto behind = static_cast<size_t>(behind_);
  if (n < order) {
    QV_LOG(error) << "Filter.hpp: Vector x is smaller than the order of Moving Average Filter.";
    y = x;
    return;
  }
  if (y.empty()) {
    y.assign(n, {});
  } else if (y.size() != n) {
    QV_LOG(warning) << "Filter.hpp: y.size != x.size. Will resize y to x.size.";
    y.resize(n);
  }
  const std::vector<std::complex<double>>& src = x;
  std::complex<double> sum = src[0];
  y[0] = src[0];
  for (size_t i = 1; i < n; ++i) {
    if (i < behind) {
      sum += src[2 * i - 1] + src[2 * i];
      y[i] = sum / static_cast<double>(2 * i + 1);
    } else if (i + ahead < n) {
      sum += src[i + ahead] - src[i - behind];
      y[i] = sum / static_cast<double>(order);
    } else if (i == n - 1) {
      y[i] = src[i];
    } else {
      sum -= src[2 * i - n - 1] + src[2 * i - n];
      y[i] = sum / static_cast<double>(2 * (n - i) - 1);
    }
  }
}

double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& signal,
                                 const std::vector<double>& frequencies, double standardLimit) {
  if (signal.empty() || signal.size() != frequencies.size()) {
    QV_LOG(error) << "ImpedanceModule::computeFreqLimitsMinRange: input not usable. Return std. frequency limit.";
    return standardLimit;
  }
  std::vector<std::complex<double>> filtered(signal.size());
  MovingAverageFilter().apply(signal, filtered);
  std::vector<double> magnitudes;
  std::vector<double> filteredMagnitudes;
  double maximum = 0.0;
  for (size_t i = 0; i < frequencies.size() && frequencies[i] <= standardLimit; ++i) {
    magnitudes.push_back(std::hypot(signal[i].real(), signal[i].imag()));
    filteredMagnitudes.push_back(std::hypot(filtered[i].real(), filtered[i].imag()));
    maximum = std::max(maximum, filteredMagnitudes.back());
  }
  const size_t taken = magnitudes.size();
  if (taken == 0 || frequencies[taken - 1] / frequencies[0] < 10.0) {
    QV_LOG(warning) << "Less than 1 decade covered for actual range. Return std. Freq Limit.";
    return standardLimit;
  }
  const auto [clean, index] = ComputeBandwidth::computeIndex(filteredMagnitudes, magnitudes, 0.9996 * maximum);
  (void)clean;
  return index >= 0 ? frequencies[static_cast<size_t>(index)] : standardLimit;
}

bool findFreqLimitsMinRange(ImpedanceCompensationData& data, bool twoTerminal, double stopFrequency) {
  if (25.0 * (std::log10(data.stop) - std::log10(data.start)) > static_cast<double>(data.points)) {
    QV_LOG(warning) << "Not enough points (need 25pts/decade minimum) are measured to execute findFreqLimitsMinRange. "
                    << "Use standard limits in Cal Data.";
    return false;
  }
  std::vector<FreqLimit>& selected = twoTerminal ? data.freqLimit2T : data.freqLimit4T;
  std::vector<FreqLimit> limits = selected;
  if (limits.size() < 2) {
    return false;
  }
  bool changed = false;
  size_t searchStart = 0;
  size_t lastEvaluated = 100;
  double computedLimit = 1e9;
  for (size_t i = 1; i < limits.size(); ++i) {
    const double prevFreq = limits[i - 1].frequency;
    double r = limits[i].range;
    if (r == 0.0 && prevFreq == 0.0) {
      break;
    }
    if (prevFreq > 0.0 && r == 0.0) {
      r = 1e-7;
    }
    if (limits[i].frequency >= stopFrequency) {
      QV_LOG(warning) << "Compensated range does not cover frequency range in which " << r
                      << "A is minimum range. Keep std. Limit Freq.";
      continue;
    }
    const auto decades = static_cast<int64_t>(std::abs(std::log10(r)) + 0.5);
    const double partner = decades % 2 != 0 ? r * 10.0 : r / 10.0;
    QV_LOG(status) << "Search freq limit for setting minimum current range for range = " << r
                   << " A and partnerRange = " << partner << "A.";
    const std::optional<size_t> found = findTrace(data.traces, searchStart, r, partner);
    if (!found) {
      QV_LOG(warning) << "No matching trace was found for current range " << r << "A. Keep original limit.";
      continue;
    }
    searchStart = *found;
    if (*found != lastEvaluated) {
      const CalibTrace& trace = data.traces[*found];
      computedLimit = computeFreqLimitsMinRange(trace.loadData, trace.frequency, prevFreq);
      lastEvaluated = *found;
    }
    const double limit = computedLimit;
    auto logMoved = [&] {
      QV_LOG(debug) << "Range = " << r << "A. Old LimitFreq = " << prevFreq << "Hz, new LimitFreq = " << limit << "Hz.";
    };
    if (limits[i].frequency > limit) {
      QV_LOG(warning) << "Frequency Limit for setting minimum current range for range " << r
                      << "A lays below frequency limit of next smaller minimum current range.";
      if (i + 1 == limits.size() || limit < limits[i + 1].frequency) {
        QV_LOG(warning) << "Seems like a strong low pass efffect was measured during compensation. "
                        << "Will not change limit frequencies.";
        return false;
      }
      limits[i].frequency = limit;
      limits[i - 1].frequency = limit;
      logMoved();
      changed = true;
    } else if (limit < prevFreq) {
      limits[i - 1].frequency = limit;
      logMoved();
      changed = true;
    } else {
      QV_LOG(debug) << "Kept original limit (" << prevFreq << "Hz) for range " << r << "A.";
    }
  }
  if (!changed) {
    return false;
  }
  std::swap(limits, selected);
  QV_LOG(debug) << "Swaped Frequencylimits successfully";
  return true;
}

}  // namespace quvane::impedance
