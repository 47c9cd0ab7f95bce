#pragma once

// Containers of numeric samples: integers, complex values, demodulator, auxiliary-input and DIO
// samples.

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// Integers: events of type 2 (values without timestamps) and of every other type (pairs of a
/// timestamp and a value). The only container besides the doubles that gives a last value.
template <>
struct SampleTraits<CoreInteger> {
  static uint64_t timestamp(const CoreInteger& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreInteger& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreInteger defaultSample() noexcept { return CoreInteger(); }
  static double value(const CoreInteger& s) noexcept { return static_cast<double>(s.value); }

  static bool usesEquisampledAppend(const qvData<CoreInteger>& node, const QVEvent& event) noexcept {
    return node.equisampled() && event.valueType != QV_VALUE_TYPE_INTEGER;
  }
  static bool eventCarriesTimestamps(const QVEvent& event) noexcept {
    return event.valueType != QV_VALUE_TYPE_INTEGER;
  }
  static void decodeEvent(const QVEvent& event, std::vector<CoreInteger>& out);

  /// Linear (single precision, rounded half away from zero) or nearest; stamped with the grid time.
  static CoreInteger interpolate(const CoreInteger& previous, const CoreInteger& next, uint64_t gridTime,
                                 int mode);
  /// The window's running mean is kept in double precision inside the accumulator.
  static void addToMean(CoreInteger& mean, const CoreInteger& sample, uint64_t joined) noexcept;
  static CoreInteger meanSample(const CoreInteger& mean, uint64_t gridTime) noexcept;
  /// Averaged passes give the rounded running mean; the first pass's timestamp stays.
  static void storeCell(CoreInteger& cell, const CoreInteger& value, uint32_t count, bool average) noexcept;
};

/// Complex values: every event is read as (timestamp, real, imaginary) records. A cell between
/// two samples takes the earlier one whole; window cells and averaged passes combine both parts.
template <>
struct SampleTraits<CoreComplex> {
  static uint64_t timestamp(const CoreComplex& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreComplex& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreComplex defaultSample() noexcept { return CoreComplex(0, {detail::kNaN, 0.0}); }

  static bool usesEquisampledAppend(const qvData<CoreComplex>& node, const QVEvent&) noexcept {
    return node.equisampled();
  }
  static void decodeEvent(const QVEvent& event, std::vector<CoreComplex>& out);

  static CoreComplex interpolate(const CoreComplex& previous, const CoreComplex&, uint64_t, int) {
    return previous;
  }
  static void addToMean(CoreComplex& mean, const CoreComplex& sample, uint64_t joined) noexcept;
  static CoreComplex meanSample(const CoreComplex& mean, uint64_t gridTime) noexcept {
    return CoreComplex(gridTime, mean.value);
  }
  static void storeCell(CoreComplex& cell, const CoreComplex& value, uint32_t count, bool average) noexcept;
};

/// Demodulator samples: always appended through the loss-detecting path. The six doubles are
/// interpolated and averaged; the DIO and trigger bits always come together from one sample.
template <>
struct SampleTraits<CoreDemodSample> {
  static uint64_t timestamp(const CoreDemodSample& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreDemodSample& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreDemodSample defaultSample() noexcept { return CoreDemodSample(); }

  static bool usesEquisampledAppend(const qvData<CoreDemodSample>&, const QVEvent&) noexcept { return true; }
  static void decodeEvent(const QVEvent& event, std::vector<CoreDemodSample>& out);
  /// Appends whole demodulator records laid out as in an event's data.
  static void appendRecordBlock(std::span<const uint8_t> records, std::vector<CoreDemodSample>& out);

  static CoreDemodSample interpolate(const CoreDemodSample& previous, const CoreDemodSample& next,
                                     uint64_t gridTime, int mode) noexcept;
  static void addToMean(CoreDemodSample& mean, const CoreDemodSample& sample, uint64_t joined) noexcept;
  static CoreDemodSample meanSample(const CoreDemodSample& mean, uint64_t gridTime) noexcept;
  static void storeCell(CoreDemodSample& cell, const CoreDemodSample& value, uint32_t count,
                        bool average) noexcept;

  /// Trims the last chunk to start at the first sample at or after `timestamp`, or raises
  /// `timestamp` to the chunk's first sample; true when the chunk starts at `timestamp` then.
  static bool alignToTimestamp(qvData<CoreDemodSample>& node, uint64_t& timestamp);
};

/// Auxiliary-input samples: always appended through the loss-detecting path; both channels are
/// interpolated and averaged alike.
template <>
struct SampleTraits<CoreAuxInSample> {
  static uint64_t timestamp(const CoreAuxInSample& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreAuxInSample& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreAuxInSample defaultSample() noexcept { return CoreAuxInSample(); }

  static bool usesEquisampledAppend(const qvData<CoreAuxInSample>&, const QVEvent&) noexcept { return true; }
  static void decodeEvent(const QVEvent& event, std::vector<CoreAuxInSample>& out);

  static CoreAuxInSample interpolate(const CoreAuxInSample& previous, const CoreAuxInSample& next,
                                     uint64_t gridTime, int mode) noexcept;
  static void addToMean(CoreAuxInSample& mean, const CoreAuxInSample& sample, uint64_t joined) noexcept;
  static CoreAuxInSample meanSample(const CoreAuxInSample& mean, uint64_t gridTime) noexcept {
    CoreAuxInSample cell = mean;
    cell.timestamp = gridTime;
    return cell;
  }
  static void storeCell(CoreAuxInSample& cell, const CoreAuxInSample& value, uint32_t count,
                        bool average) noexcept;
};

/// DIO samples: always appended through the loss-detecting path (every event is read as 16-byte
/// DIO records); a bit word is never interpolated or averaged.
template <>
struct SampleTraits<CoreDioSample> : detail::WholeSampleGridRule<CoreDioSample> {
  static uint64_t timestamp(const CoreDioSample& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreDioSample& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreDioSample defaultSample() noexcept { return CoreDioSample(); }

  static bool usesEquisampledAppend(const qvData<CoreDioSample>&, const QVEvent&) noexcept { return true; }
  static void decodeEvent(const QVEvent& event, std::vector<CoreDioSample>& out);
};

extern template class qvData<CoreInteger>;
extern template class qvData<CoreComplex>;
extern template class qvData<CoreDemodSample>;
extern template class qvData<CoreAuxInSample>;
extern template class qvData<CoreDioSample>;

/// Appends the demodulator records of `event` that were left where they were received straight to
/// `node`, when it holds demodulator samples and takes them so (see appendRecordsAsReceived): a
/// stream then costs one copy of its samples, not two. False, with nothing changed, when the event
/// must be completed and appended as a whole.
bool appendRecordsAsReceived(QvNode& node, const QVEvent& event, std::span<const uint8_t> records);

}  // namespace quvane
