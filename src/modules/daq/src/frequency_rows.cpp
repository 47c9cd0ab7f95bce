#include "quvane/module_daq/frequency_rows.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "quvane/module_fft/filter_transfer_function.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_support/demodulator_filter.hpp"

namespace quvane::detail {

namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

double component(std::complex<double> c, int32_t selector) {
  switch (selector) {
    case 1:
      return c.real();
    case 2:
      return c.imag();
    case 3:
      return std::sqrt(c.real() * c.real() + c.imag() * c.imag());
    case 4:
      return std::atan2(c.imag(), c.real());
    default:
      return kNotANumber;
  }
}

constexpr int32_t kFilterSelector = 5;

double nepBandwidth(uint64_t order, double timeConstant) {
  try {
    return DemodulatorFilter(order).timeConstantToNepBandwidth(timeConstant);
  } catch (const QVAPIException&) {
    // Orders above the filter table have no bandwidth; the row is still written.
    return kNotANumber;
  }
}

}  // namespace

FrequencyRow frequencyRow(const SignalFftMetaData& fft, int32_t selector, TransferFunctionRepo& transferFunctions,
                          bool fftAbsolute, uint64_t columns) {
  const std::vector<std::complex<double>>& spectrum = fft.spectrum();
  const uint64_t n = spectrum.size();
  const uint64_t decimation = fft.decimation();
  const double scale = fft.scale();
  const bool twoSided = fft.isComplex();
  const uint64_t half = n / 2;
  const double df = 1.0 / (static_cast<double>(fft.sampleSpacing()) *
                           (fft.timeBase() * static_cast<double>(fft.fftLength())));
  const bool filterKnown = !std::isnan(fft.filterTimeConstant());

  FrequencyRow row;
  FrequencyRowHeader& header = row.header;
  header.colDelta = df / static_cast<double>(decimation);
  header.colOffset =
      twoSided ? ((1.0 - static_cast<double>(n * decimation / 2)) * df) / static_cast<double>(decimation) : 0.0;
  if (fftAbsolute) {
    header.colOffset += fft.frequency();
  }
  header.center = fft.frequency();
  header.bandwidth = filterKnown ? nepBandwidth(fft.filterOrder(), fft.filterTimeConstant()) : kNotANumber;
  header.nenbw = fft.enbw();
  header.moduleFlags = filterKnown ? static_cast<uint32_t>(fft.windowType()) & 3u : 0u;

  const FilterTransferFunction* response = nullptr;
  if (selector == kFilterSelector) {
    response = filterKnown ? &transferFunctions.response(df, fft.filterTimeConstant(), fft.filterOrder(),
                                                         twoSided ? half : n)
                           : &transferFunctions.fallback();
  }
  // The fallback response holds no values: a filter of unknown time constant has no response.
  const auto filterAt = [response](uint64_t k) {
    return k < response->values().size() ? response->at(k) : kNotANumber;
  };
  const auto write = [&row, columns](uint64_t column, double value) {
    if (column < columns) {
      row.cells.push_back({column, value});
    }
  };

  row.cells.reserve(static_cast<size_t>(std::min(n, columns)));
  if (twoSided) {
    uint64_t column = decimation - 1;
    // Negative frequencies first: bin i mirrors the positive bin n − i (filter index k = n − i).
    for (uint64_t i = half + 1, k = half - 1; i < n; ++i, --k, column += decimation) {
      write(column, response != nullptr ? filterAt(k) : component(spectrum[i] * scale, selector));
    }
    for (uint64_t i = 0; i < half; ++i, column += decimation) {
      write(column, response != nullptr ? filterAt(i) : component(spectrum[i] * scale, selector));
    }
    return row;
  }
  for (uint64_t i = 0; i < n; ++i) {
    double value = 0.0;
    if (response != nullptr) {
      value = filterAt(i);
    } else if (fft.isFrequency()) {
      const double f = i > 0 ? 2.0 * (static_cast<double>(i) * df) : 0.0;
      value = component(spectrum[i] * scale * f, selector);
    } else {
      value = component(spectrum[i] * scale * (i > 0 ? 2.0 : 1.0), selector);
    }
    write(i * decimation, value);
  }
  return row;
}

FrequencyRowHeader missingFrequencyRowHeader(bool fftAbsolute, double reportedFrequency) {
  FrequencyRowHeader header;
  if (fftAbsolute) {
    header.colOffset += reportedFrequency;
  }
  return header;
}

}  // namespace quvane::detail
