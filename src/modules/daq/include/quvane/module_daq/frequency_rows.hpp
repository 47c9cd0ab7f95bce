#pragma once

// How a spectrum from the FFT worker becomes one grid row of a frequency-domain signal: which
// column each bin goes to (negative frequencies first for a two-sided spectrum), how the bins are
// scaled (single-sided doubling, the phase-to-frequency weighting), the demodulator filter
// response in place of the spectrum, and the frequency axis the grid's header describes.

#include <cstdint>
#include <limits>
#include <vector>

#include "quvane/module_daq/trigger_metadata.hpp"

namespace quvane::detail {

class TransferFunctionRepo;

/// The grid header values of a frequency-domain row.
struct FrequencyRowHeader {
  double colDelta = 0.0;
  double colOffset = 0.0;
  double center = 0.0;
  double bandwidth = std::numeric_limits<double>::quiet_NaN();
  double nenbw = std::numeric_limits<double>::quiet_NaN();
  /// Bits 0-1 of the chunk header's module flags (the window type), for new grids only.
  uint32_t moduleFlags = 0;
};

struct FrequencyCell {
  uint64_t column = 0;
  double value = 0.0;
};

struct FrequencyRow {
  /// In write order (forward); columns between them are not written.
  std::vector<FrequencyCell> cells;
  FrequencyRowHeader header;
};

/// The row of `fft` for the signal's selector (1 real, 2 imaginary, 3 absolute, 4 phase, 5 filter
/// response; others give NaN). Filter responses come from `transferFunctions` at the row's bin
/// width (a new width discards the stored ones); without a time constant they are NaN. Cells at
/// or beyond `columns` (the grid's width) are left out.
FrequencyRow frequencyRow(const SignalFftMetaData& fft, int32_t selector, TransferFunctionRepo& transferFunctions,
                          bool fftAbsolute, uint64_t columns);

/// The header of a row without a spectrum for its signal: an axis at 0, shifted to
/// `reportedFrequency` with `fftAbsolute`; no bandwidth, no noise bandwidth, no window.
FrequencyRowHeader missingFrequencyRowHeader(bool fftAbsolute, double reportedFrequency);

}  // namespace quvane::detail
