#pragma once

// The input waves of the precompensation advisor, apart from the module: the generated step and
// pulse, the user's vector resampled to the simulation's rate, and the reading of an AWG wave from
// its descriptors (a JSON text) and its interleaved 16-bit words.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quvane::precompensation {

/// Input waves have 200 to 10,000,000 points.
inline constexpr int64_t kMinWaveLength = 200;
inline constexpr int64_t kMaxWaveLength = 10'000'000;
/// The step and the pulse happen at this sample; the time axis starts this many periods early.
inline constexpr int64_t kPulseIndex = 96;

/// A time axis ("grid", seconds) and the values at those times ("x").
struct TimedWave {
  std::vector<double> grid;
  std::vector<double> x;
};

int64_t limitWaveLength(int64_t length);
TimedWave makeStepWave(int64_t length, double fs);
TimedWave makePulseWave(int64_t length, double fs);

struct ResampleSettings {
  double gain = 1.0;
  double offset = 0.0;
  double sourceRate = 2.4e9;
  double delay = 0.0;
  double fs = 2.4e9;
};

/// The user's vector (scaled and offset) at the simulation's rate, by linear interpolation
/// extended beyond the last segment. Without a wave, `status` says why, and `limitLength` whether
/// the caller limits its length parameter.
struct ResampleResult {
  std::optional<TimedWave> wave;
  std::string status;
  bool limitLength = false;
};
ResampleResult resampleInputVector(std::span<const double> input, const ResampleSettings& settings);

/// One entry of an AWG's waveform descriptors, as far as the advisor reads it.
struct AwgWaveDescriptor {
  uint64_t channels = 0;
  uint64_t length = 0;
  /// One marker word follows the channels' words of every sample point.
  bool markers = false;
};

/// The "waveforms" list of an AWG's descriptors. Entries are read only when asked for, so that a
/// malformed entry matters only once it is chosen.
class AwgDescriptorList {
 public:
  /// None for a text that is not JSON, with the reader's message in `error`; QVException when the
  /// member "waveforms" is missing.
  static std::optional<AwgDescriptorList> parse(const std::string& json, std::string& error);

  size_t size() const noexcept;
  /// QVException for a missing member or a count that is not an unsigned decimal number.
  AwgWaveDescriptor at(size_t index) const;

 private:
  struct Entries;
  explicit AwgDescriptorList(std::shared_ptr<const Entries> entries) : entries_(std::move(entries)) {}
  std::shared_ptr<const Entries> entries_;
};

/// The samples of one output channel, words / 32767: channel awgIndex mod 2 when the wave has
/// that many channels, else channel 0. At most 10,000,000 samples.
std::vector<double> decodeAwgWave(std::span<const uint8_t> bytes, uint64_t channels, bool markers,
                                  int64_t awgIndex);

/// The text of a vector value's bytes; a zero-terminated text ends at its first zero.
std::string textOfBytes(std::span<const uint8_t> bytes);

}  // namespace quvane::precompensation
