#pragma once

// Sample records of scalar nodes and of the fixed-size event samples. They are plain value types,
// stored by value in the node containers: a default record has timestamp 0, NaN in every
// floating-point measurement and 0 in every integer field. Field names are those of the MATLAB
// output. Constructors from an event read element i of its data area through the bounded readers and
// raise a QVException when the element is not there; `record()` gives the C record back.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {

namespace detail {
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Asks a record for a construction that leaves its fields unset, for storage that is written
/// whole right after (the block append of received samples).
struct ForOverwrite {};

/// A zeroed C record, so that its padding never carries stale memory out.
template <typename Record>
Record zeroedRecord() noexcept {
  Record record;
  std::memset(&record, 0, sizeof(record));
  return record;
}
}  // namespace detail

/// A double value. Event types 1 (plain doubles, timestamp 0) and 32 (timed doubles).
struct CoreDouble {
  uint64_t timestamp = 0;
  // NaN, so that an empty container's last value reads as "no value".
  double value = detail::kNaN;

  CoreDouble() = default;
  explicit CoreDouble(double v) noexcept : value(v) {}
  CoreDouble(uint64_t ts, double v) noexcept : timestamp(ts), value(v) {}
  explicit CoreDouble(const QVDoubleData& record) noexcept
      : timestamp(record.timestamp), value(record.value) {}
  /// Element i of a timed double event.
  CoreDouble(const QVEvent& event, size_t i) : CoreDouble(readEventRecord<QVDoubleData>(event, i)) {}
  QVDoubleData record() const noexcept { return {timestamp, value}; }
};

/// A signed 64-bit value. Event types 2 (plain integers, timestamp 0) and 33 (timed integers).
struct CoreInteger {
  uint64_t timestamp = 0;
  int64_t value = 0;

  CoreInteger() = default;
  explicit CoreInteger(int64_t v) noexcept : value(v) {}
  CoreInteger(uint64_t ts, int64_t v) noexcept : timestamp(ts), value(v) {}
  explicit CoreInteger(const QVIntegerData& record) noexcept
      : timestamp(record.timestamp), value(record.value) {}
  /// Element i of a timed integer event.
  CoreInteger(const QVEvent& event, size_t i) : CoreInteger(readEventRecord<QVIntegerData>(event, i)) {}
  QVIntegerData record() const noexcept { return {timestamp, value}; }
};

/// A complex value, real part first. Event type 34.
struct CoreComplex {
  uint64_t timestamp = 0;
  std::complex<double> value{detail::kNaN, detail::kNaN};

  CoreComplex() = default;
  CoreComplex(uint64_t ts, std::complex<double> v) noexcept : timestamp(ts), value(v) {}
  explicit CoreComplex(const QVComplexData& record) noexcept
      : timestamp(record.timestamp), value(record.real, record.imag) {}
  CoreComplex(const QVEvent& event, size_t i) : CoreComplex(readEventRecord<QVComplexData>(event, i)) {}
  QVComplexData record() const noexcept { return {timestamp, value.real(), value.imag()}; }
};

/// A byte string kept as received (zero bytes included). Event types 7 and 38.
struct CoreString {
  uint64_t timestamp = 0;
  std::string value;

  CoreString() = default;
  CoreString(uint64_t ts, std::string v) : timestamp(ts), value(std::move(v)) {}
  /// Exactly the record's bytes; the timestamp of a type-7 record is 0.
  explicit CoreString(const ByteArrayRecord& record) : timestamp(record.timestamp), value(record.bytes) {}
};

/// A demodulator sample. Event type 3.
struct CoreDemodSample {
  uint64_t timestamp;
  double x;
  double y;
  double frequency;
  double phase;
  /// DIO input bits.
  uint32_t bits;
  /// Trigger input bits.
  uint32_t trigger;
  double auxin0;
  double auxin1;

  // The defaults are set here rather than beside the fields, so that the construction for
  // overwrite can leave them out.
  CoreDemodSample() noexcept
      : timestamp(0),
        x(detail::kNaN),
        y(detail::kNaN),
        frequency(detail::kNaN),
        phase(detail::kNaN),
        bits(0),
        trigger(0),
        auxin0(detail::kNaN),
        auxin1(detail::kNaN) {}
  /// Fields left unset: the caller writes the whole record next. Not explicit, so that vector
  /// code that assigns from its source compiles; that code is never run for these appends.
  CoreDemodSample(detail::ForOverwrite) noexcept {}
  explicit CoreDemodSample(const QVDemodSample& record) noexcept
      : timestamp(record.timestamp),
        x(record.x),
        y(record.y),
        frequency(record.frequency),
        phase(record.phase),
        bits(record.dioBits),
        trigger(record.trigger),
        auxin0(record.auxIn0),
        auxin1(record.auxIn1) {}
  CoreDemodSample(const QVEvent& event, size_t i)
      : CoreDemodSample(readEventRecord<QVDemodSample>(event, i)) {}
  QVDemodSample record() const noexcept {
    auto r = detail::zeroedRecord<QVDemodSample>();
    r.timestamp = timestamp;
    r.x = x;
    r.y = y;
    r.frequency = frequency;
    r.phase = phase;
    r.dioBits = bits;
    r.trigger = trigger;
    r.auxIn0 = auxin0;
    r.auxIn1 = auxin1;
    return r;
  }

  double r() const noexcept { return std::sqrt(x * x + y * y); }
  double theta() const noexcept { return std::atan2(y, x); }
};

/// An auxiliary-input sample. Event type 5.
struct CoreAuxInSample {
  uint64_t timestamp = 0;
  double ch0 = detail::kNaN;
  double ch1 = detail::kNaN;

  CoreAuxInSample() = default;
  explicit CoreAuxInSample(const QVAuxInSample& record) noexcept
      : timestamp(record.timestamp), ch0(record.ch0), ch1(record.ch1) {}
  CoreAuxInSample(const QVEvent& event, size_t i)
      : CoreAuxInSample(readEventRecord<QVAuxInSample>(event, i)) {}
  QVAuxInSample record() const noexcept { return {timestamp, ch0, ch1}; }
};

/// A DIO sample. Event type 6; the record's trailing word is not kept.
struct CoreDioSample {
  uint64_t timestamp = 0;
  uint32_t bits = 0;

  CoreDioSample() = default;
  explicit CoreDioSample(const QVDioSample& record) noexcept
      : timestamp(record.timestamp), bits(record.bits) {}
  CoreDioSample(const QVEvent& event, size_t i) : CoreDioSample(readEventRecord<QVDioSample>(event, i)) {}
  QVDioSample record() const noexcept { return {timestamp, bits, 0}; }
};

/// An impedance sample. Event type 68.
struct CoreImpedanceSample {
  uint64_t timestamp = 0;
  double realz = detail::kNaN;
  double imagz = detail::kNaN;
  double frequency = detail::kNaN;
  double phase = detail::kNaN;
  uint32_t flags = 0;
  uint32_t trigger = 0;
  double param0 = detail::kNaN;
  double param1 = detail::kNaN;
  double drive = detail::kNaN;
  double bias = detail::kNaN;

  CoreImpedanceSample() = default;
  explicit CoreImpedanceSample(const QVImpedanceSample& record) noexcept
      : timestamp(record.timestamp),
        realz(record.realZ),
        imagz(record.imagZ),
        frequency(record.frequency),
        phase(record.phase),
        flags(record.flags),
        trigger(record.trigger),
        param0(record.param0),
        param1(record.param1),
        drive(record.drive),
        bias(record.bias) {}
  CoreImpedanceSample(const QVEvent& event, size_t i)
      : CoreImpedanceSample(readEventRecord<QVImpedanceSample>(event, i)) {}
  QVImpedanceSample record() const noexcept {
    auto r = detail::zeroedRecord<QVImpedanceSample>();
    r.timestamp = timestamp;
    r.realZ = realz;
    r.imagZ = imagz;
    r.frequency = frequency;
    r.phase = phase;
    r.flags = flags;
    r.trigger = trigger;
    r.param0 = param0;
    r.param1 = param1;
    r.drive = drive;
    r.bias = bias;
    return r;
  }

  double absz() const noexcept { return std::sqrt(realz * realz + imagz * imagz); }
  double phasez() const noexcept { return std::atan2(imagz, realz); }
};

/// A counter sample. Event type 46.
struct CoreCounterSample {
  uint64_t timestamp = 0;
  int32_t counter = 0;
  uint32_t trigger = 0;

  CoreCounterSample() = default;
  explicit CoreCounterSample(const QVCounterSample& record) noexcept
      : timestamp(record.timestamp), counter(record.counter), trigger(record.trigger) {}
  CoreCounterSample(const QVEvent& event, size_t i)
      : CoreCounterSample(readEventRecord<QVCounterSample>(event, i)) {}
  QVCounterSample record() const noexcept { return {timestamp, counter, trigger}; }
};

/// A trigger sample. Event type 47.
struct CoreTriggerSample {
  uint64_t timestamp = 0;
  uint64_t sampletick = 0;
  uint32_t trigger = 0;
  uint32_t missedtrigger = 0;
  uint32_t awgtrigger = 0;
  uint32_t dio = 0;
  uint32_t sequenceindex = 0;

  CoreTriggerSample() = default;
  explicit CoreTriggerSample(const QVTriggerSample& record) noexcept
      : timestamp(record.timestamp),
        sampletick(record.sampleTick),
        trigger(record.trigger),
        missedtrigger(record.missedTrigger),
        awgtrigger(record.awgTrigger),
        dio(record.dio),
        sequenceindex(record.sequenceIndex) {}
  CoreTriggerSample(const QVEvent& event, size_t i)
      : CoreTriggerSample(readEventRecord<QVTriggerSample>(event, i)) {}
  QVTriggerSample record() const noexcept {
    auto r = detail::zeroedRecord<QVTriggerSample>();
    r.timestamp = timestamp;
    r.sampleTick = sampletick;
    r.trigger = trigger;
    r.missedTrigger = missedtrigger;
    r.awgTrigger = awgtrigger;
    r.dio = dio;
    r.sequenceIndex = sequenceindex;
    return r;
  }
};

/// A change of the node tree: the action and the path concerned. Event types 16 and 48.
struct CoreTreeChange {
  uint64_t timestamp = 0;
  uint32_t action = 0;
  std::string name;

  CoreTreeChange() = default;
  CoreTreeChange(uint64_t ts, uint32_t a, std::string n) : timestamp(ts), action(a), name(std::move(n)) {}
  /// The timestamp of a type-16 record is 0.
  explicit CoreTreeChange(const TreeChangeRecord& record)
      : timestamp(record.timestamp), action(record.action), name(record.name) {}
  /// The type-48 record; a name longer than the field holds is cut to it, NUL included.
  QVTreeChangeData record() const noexcept {
    auto r = detail::zeroedRecord<QVTreeChangeData>();
    r.timestamp = timestamp;
    r.action = action;
    copyName(r.name);
    return r;
  }
  /// The type-16 record, as `record()` without the timestamp.
  QVTreeChangeDataOld untimedRecord() const noexcept {
    auto r = detail::zeroedRecord<QVTreeChangeDataOld>();
    r.action = action;
    copyName(r.name);
    return r;
  }

 private:
  void copyName(char (&field)[QV_TREE_CHANGE_NAME_SIZE]) const noexcept {
    std::memcpy(field, name.data(), std::min(name.size(), sizeof(field) - 1));
  }
};

/// The reply to an asynchronous set or get. Event type 50.
struct CoreAsyncReply {
  uint64_t timestamp = 0;
  uint64_t sampletimestamp = 0;
  uint16_t command = 0;
  /// Widened from the record's 16 bits without sign.
  uint32_t resultcode = 0;
  uint32_t tag = 0;

  CoreAsyncReply() = default;
  explicit CoreAsyncReply(const QVAsyncReply& record) noexcept
      : timestamp(record.timestamp),
        sampletimestamp(record.sampleTimestamp),
        command(record.command),
        resultcode(record.resultCode),
        tag(record.tag) {}
  CoreAsyncReply(const QVEvent& event, size_t i) : CoreAsyncReply(readEventRecord<QVAsyncReply>(event, i)) {}
  QVAsyncReply record() const noexcept {
    return {timestamp, sampletimestamp, command, static_cast<uint16_t>(resultcode), tag};
  }
};

}  // namespace quvane
