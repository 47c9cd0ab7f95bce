#pragma once

// One scope shot: the settings in force when it was taken and up to four channels of samples in
// raw instrument units. Built from the scope records of event types 4, 35 and 36, or empty by the
// scope module.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "quvane/nodes/aligned_allocator.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// Element formats of `CoreScopeWave::sampleformat` bits 0-1.
inline constexpr uint8_t kScopeFormatInt16 = 0;
inline constexpr uint8_t kScopeFormatInt32 = 1;
inline constexpr uint8_t kScopeFormatFloat = 2;
/// Bit 2 of `sampleformat`: the channels' samples are interleaved.
inline constexpr uint8_t kScopeInterleaved = 0x04;
/// Bit 3 of `flags`: the samples per channel are `totalsamples`, not `samplecount`.
inline constexpr uint8_t kScopeUsesTotalSamples = 0x08;
/// The most samples an old scope record (type 4) can carry in an event.
inline constexpr uint32_t kMaxOldScopeSamples = 2097140;

/// Full-scale factor of a raw sample of an element format: 2^-15, 2^-31 or 1.
double scopeSampleScale(uint8_t format) noexcept;

struct CoreScopeWave {
  template <typename T>
  using AlignedVector = std::vector<T, AlignedAllocator<T>>;

  /// Tag of the constructor that copies the header only.
  struct HeaderOnly {};

  uint64_t timestamp = 0;
  /// `timestamp` minus `samplecount` sample intervals; 0 for the old record form.
  uint64_t startTimestamp = 0;
  uint64_t triggertimestamp = 0;
  /// Seconds between two samples.
  double dt = detail::kNaN;
  /// Enabled channels, at least 1 when the wave holds samples.
  uint32_t channelCount = 0;
  std::array<uint8_t, 4> channelenable{};
  std::array<uint8_t, 4> channelinput{};
  uint8_t triggerenable = 0;
  uint8_t triggerinput = 0;
  std::array<uint8_t, 4> channelbwlimit{};
  std::array<uint8_t, 4> channelmath{};
  std::array<float, 4> channelscaling{kNaNf, kNaNf, kNaNf, kNaNf};
  std::array<double, 4> channeloffset{detail::kNaN, detail::kNaN, detail::kNaN, detail::kNaN};
  uint32_t sequencenumber = 0;
  uint32_t segmentnumber = 0;
  uint32_t totalsegments = 1;
  uint32_t blocknumber = 0;
  uint64_t totalsamples = 0;
  uint8_t datatransfermode = 0;
  uint8_t blockmarker = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;
  /// Samples per channel in this event.
  uint32_t samplecount = 0;
  /// Set by the scope module for waves made from demodulated data.
  double centerFrequency = detail::kNaN;

  /// Owned samples; only the one of the wave's format holds data.
  AlignedVector<int16_t> int16Samples;
  AlignedVector<int32_t> int32Samples;
  AlignedVector<float> floatSamples;
  /// Samples inside an event, set instead of the vectors by a wave built without copying. They
  /// are valid only while that event is neither reused nor freed.
  std::span<const int16_t> int16View;
  std::span<const int32_t> int32View;
  std::span<const float> floatView;

  /// Seconds per timestamp tick; 0 when no constructor set it.
  double timeBase = 0.0;

  CoreScopeWave() = default;
  explicit CoreScopeWave(double timeBase) noexcept : timeBase(timeBase) {}
  /// The old record (type 4); it carries no timestamps.
  CoreScopeWave(const ScopeWaveRecord<QVScopeWaveOldHeader>& record, bool copy);
  /// The scope record (type 35).
  CoreScopeWave(const ScopeWaveRecord<QVScopeWaveHeader>& record, bool copy, double timeBase);
  /// The scope record with segment information (type 36).
  CoreScopeWave(const ScopeWaveRecord<QVScopeWaveExHeader>& record, bool copy, double timeBase);
  /// Every field from `timestamp` to `centerFrequency` and the time base; no samples.
  CoreScopeWave(const CoreScopeWave& other, HeaderOnly) { copyHeaderFrom(other); }

  CoreScopeWave(const CoreScopeWave&) = default;
  CoreScopeWave(CoreScopeWave&&) noexcept = default;
  CoreScopeWave& operator=(const CoreScopeWave&) = default;
  CoreScopeWave& operator=(CoreScopeWave&&) noexcept = default;

  /// Takes the header of `other`; the sample vectors are emptied, their storage kept.
  void copyHeaderFrom(const CoreScopeWave& other);

  /// Ticks between two samples, truncated toward zero.
  int64_t timestampDelta() const noexcept;
  uint8_t sampleFormat() const noexcept { return sampleformat & 0x03; }
  /// Refuses, with `QVAPIException` "Not supported scope sample format " and the format, a wave
  /// whose sample-format byte names no layout of int16, int32 or float samples (3 when bits 0-1
  /// are 3, else the whole byte): its samples cannot be read.
  void requireReadableSampleFormat() const;
  bool isInterleaved() const noexcept { return (sampleformat & kScopeInterleaved) != 0; }
  bool hasChannelBlocks() const noexcept { return !isInterleaved(); }
  bool usesTotalSamples() const noexcept { return (flags & kScopeUsesTotalSamples) != 0; }
  /// Samples per channel.
  uint64_t sampleCount() const noexcept { return usesTotalSamples() ? totalsamples : samplecount; }

  struct SegmentSize {
    uint64_t samples;
    uint64_t remainder;
  };
  /// `totalsamples` divided among the segments; `totalsegments` must not be 0.
  SegmentSize samplesPerSegment() const noexcept {
    return SegmentSize{totalsamples / totalsegments, totalsamples % totalsegments};
  }
  /// Enabled channels among channels 0 to n - 1.
  uint32_t enabledChannelCount(size_t n) const noexcept;
  /// Just past the float samples of the enabled channels among the first n: the start of channel
  /// n's block, or the end of all samples for n = 4.
  const float* floatDataEnd(size_t n) const noexcept;
  /// The record's own size and the capacity of its sample vectors, in bytes.
  size_t sizeInBytes() const noexcept;

  /// The samples of element type T (int16_t, int32_t or float): the wave's own vector, or the
  /// event it was built over.
  template <typename T>
  std::span<const T> samples() const noexcept {
    const auto pick = [](const AlignedVector<T>& owned, std::span<const T> view) {
      return owned.empty() ? view : std::span<const T>(owned.data(), owned.size());
    };
    if constexpr (std::is_same_v<T, int16_t>) {
      return pick(int16Samples, int16View);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return pick(int32Samples, int32View);
    } else {
      static_assert(std::is_same_v<T, float>, "scope samples are int16_t, int32_t or float");
      return pick(floatSamples, floatView);
    }
  }
  /// Calls `f` with the samples of the wave's sample format (`samples<T>()`); not at all for a
  /// format that names no layout. Whether it was called.
  template <typename F>
  bool withSamples(F&& f) const {
    switch (sampleFormat()) {
      case kScopeFormatInt16: f(samples<int16_t>()); return true;
      case kScopeFormatInt32: f(samples<int32_t>()); return true;
      case kScopeFormatFloat: f(samples<float>()); return true;
      default: return false;
    }
  }

  AlignedVector<int16_t>& dataInt16() noexcept { return int16Samples; }
  const AlignedVector<int16_t>& dataInt16() const noexcept { return int16Samples; }
  AlignedVector<int32_t>& dataInt32() noexcept { return int32Samples; }
  const AlignedVector<int32_t>& dataInt32() const noexcept { return int32Samples; }
  AlignedVector<float>& dataFloat() noexcept { return floatSamples; }
  const AlignedVector<float>& dataFloat() const noexcept { return floatSamples; }

 private:
  static constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

  template <typename Header>
  void takeScopeHeader(const Header& header, double timeBase);
  void takeSamples(std::span<const uint8_t> bytes, uint64_t words, size_t headerSize, bool copy);
};

}  // namespace quvane
