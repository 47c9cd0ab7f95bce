#pragma once

// Current-range frequency limits: the instrument picks its current range automatically from a
// table of (range, frequency) entries. The open reference is measured under a fixed table; after
// a compensation the limits of the data are lowered where a range's measured trace rolls off early.

#include <complex>
#include <string>
#include <vector>

#include "quvane/foundation/placeholders.hpp"
#include "quvane/module_impedance/calibration_data.hpp"
#include "quvane/module_impedance/node_access.hpp"

namespace quvane::impedance {

/// The table the instrument uses while the open reference is measured.
std::vector<FreqLimit> openMeasurementFreqLimits4T();
std::vector<FreqLimit> openMeasurementFreqLimits2T();

/// Scoped guard: saves the instrument's limits and writes the open-measurement table; the
/// destructor writes the saved limits back and never throws.
class SetOpenFreqLimits {
 public:
  SetOpenFreqLimits(const std::string& device, ImpedanceNodeAccess& session);
  ~SetOpenFreqLimits();
  SetOpenFreqLimits(const SetOpenFreqLimits&) = delete;
  SetOpenFreqLimits& operator=(const SetOpenFreqLimits&) = delete;

 private:
  void saveLimits();
  void restoreLimits();
  void writeEntry(const char* table, size_t index, const FreqLimit& limit);

  ImpedanceNodeAccess& session_;
  Placeholders placeholders_;
  ImpedanceCompensationData saved_;  // only its two limit lists are used
};

/// Moving average of a fixed window of five points, narrowed towards both ends.
class MovingAverageFilter {
 public:
  void apply(const std::vector<std::complex<double>>& x, std::vector<std::complex<double>>& y) const;

 private:
  int order_ = 5;
  int ahead_ = 2;
  int behind_ = 3;
};

/// The frequency up to which a current range's trace stays flat; the standard limit when the
/// trace cannot tell.
double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& signal,
                                 const std::vector<double>& frequencies, double standardLimit);

/// Lowers the selected limit list of the data (2T or 4T) where the load traces roll off below
/// their nominal limit; true when the list was replaced. stopFrequency is the compensation's
/// stop frequency.
bool findFreqLimitsMinRange(ImpedanceCompensationData& data, bool twoTerminal, double stopFrequency);

}  // namespace quvane::impedance
