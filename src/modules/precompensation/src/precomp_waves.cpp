#include "quvane/module_precompensation/precomp_waves.hpp"

#include <algorithm>
#include <limits>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text_nesting.hpp"

namespace quvane::precompensation {
namespace {

namespace pt = boost::property_tree;

constexpr double kWordScale = 32767.0;

TimedWave emptyWaveAroundPulse(int64_t length, double fs) {
  TimedWave wave;
  const auto n = static_cast<size_t>(std::max<int64_t>(length, 0));
  wave.grid.resize(n);
  wave.x.assign(n, 0.0);
  for (size_t k = 0; k < n; ++k) wave.grid[k] = static_cast<double>(static_cast<int64_t>(k) - kPulseIndex) / fs;
  return wave;
}

/// Descriptor counts come from the instrument: digits only, within 64 bits.
uint64_t unsignedMember(const pt::ptree& entry, const char* name) {
  const std::string text = entry.get<std::string>(name);
  uint64_t value = 0;
  bool valid = !text.empty();
  for (const char c : text) {
    if (c < '0' || c > '9' || value > (std::numeric_limits<uint64_t>::max() - (c - '0')) / 10) {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!valid) {
    QV_THROW(QVException("The AWG wave descriptor's " + std::string(name) + " '" + text +
                         "' is not an unsigned number."));
  }
  return value;
}

}  // namespace

int64_t limitWaveLength(int64_t length) { return std::clamp(length, kMinWaveLength, kMaxWaveLength); }

TimedWave makeStepWave(int64_t length, double fs) {
  TimedWave wave = emptyWaveAroundPulse(length, fs);
  for (size_t k = kPulseIndex + 1; k < wave.x.size(); ++k) wave.x[k] = 1.0;
  return wave;
}

TimedWave makePulseWave(int64_t length, double fs) {
  TimedWave wave = emptyWaveAroundPulse(length, fs);
  if (wave.x.size() > static_cast<size_t>(kPulseIndex)) wave.x[kPulseIndex] = 1.0;
  return wave;
}

ResampleResult resampleInputVector(std::span<const double> input, const ResampleSettings& s) {
  ResampleResult result;
  const size_t count = input.size();
  if (count < 2) {
    result.status = "Source wave contains less than 2 samples, resampling impossible - ignoring";
    return result;
  }
  // The vector's duration in samples of the simulation.
  const double duration = s.fs * (static_cast<double>(count - 1) * (1.0 / s.sourceRate));
  if (!(duration <= static_cast<double>(kMaxWaveLength))) {
    result.status =
        "Resampling of the source wave to the target sample frequency will result in more than 10M samples - "
        "ignoring";
    result.limitLength = true;
    return result;
  }
  if (!(duration >= static_cast<double>(kMinWaveLength - 1))) {
    result.status = "Resampling of the source wave to the target sample frequency will result in less than " +
                    std::to_string(kMinWaveLength) + " samples - ignoring";
    result.limitLength = true;
    return result;
  }
  const auto n = static_cast<size_t>(static_cast<int64_t>(duration) + 1);
  const auto value = [&](size_t m) { return input[m] * s.gain + s.offset; };
  const auto time = [&](size_t m) { return static_cast<double>(m) / s.sourceRate + s.delay; };
  TimedWave wave;
  wave.grid.resize(n);
  wave.x.resize(n);
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / s.fs + s.delay;
    wave.grid[i] = t;
    while (j < count - 2 && t > time(j + 1)) ++j;
    wave.x[i] = value(j) + (t - time(j)) * (value(j + 1) - value(j)) * s.sourceRate;
  }
  result.wave = std::move(wave);
  return result;
}

struct AwgDescriptorList::Entries {
  std::vector<pt::ptree> entries;
};

std::optional<AwgDescriptorList> AwgDescriptorList::parse(const std::string& json, std::string& error) {
  // The device's list nests three levels (object, list, descriptor); the reader recurses per level.
  constexpr std::size_t kNestingLimit = 16;
  if (jsonNestingDepth(json, kNestingLimit) > kNestingLimit) {
    error = "the descriptors nest more than " + std::to_string(kNestingLimit) + " levels deep";
    return std::nullopt;
  }
  pt::ptree tree;
  try {
    std::istringstream stream(json);
    pt::read_json(stream, tree);
  } catch (const pt::json_parser_error& e) {
    error = e.what();
    return std::nullopt;
  }
  auto entries = std::make_shared<Entries>();
  try {
    for (const auto& [key, entry] : tree.get_child("waveforms")) entries->entries.push_back(entry);
  } catch (const pt::ptree_error& e) {
    QV_THROW(QVException(std::string("AWG wave descriptors: ") + e.what()));
  }
  return AwgDescriptorList(std::move(entries));
}

size_t AwgDescriptorList::size() const noexcept { return entries_->entries.size(); }

AwgWaveDescriptor AwgDescriptorList::at(size_t index) const {
  const pt::ptree& entry = entries_->entries.at(index);
  try {
    AwgWaveDescriptor descriptor;
    descriptor.channels = unsignedMember(entry, "channels");
    descriptor.length = unsignedMember(entry, "length");
    const std::string markerBits = entry.get<std::string>("marker_bits");
    descriptor.markers = markerBits != "0" && markerBits != "0;0";
    return descriptor;
  } catch (const pt::ptree_error& e) {
    QV_THROW(QVException(std::string("AWG wave descriptor ") + std::to_string(index) + ": " + e.what()));
  }
}

std::vector<double> decodeAwgWave(std::span<const uint8_t> bytes, uint64_t channels, bool markers,
                                  int64_t awgIndex) {
  const uint64_t words = bytes.size() / 2;
  if (channels == 0 || channels > words) return {};
  const uint64_t stride = channels + (markers ? 1 : 0);
  const uint64_t channel = static_cast<uint64_t>(awgIndex % 2) < channels ? static_cast<uint64_t>(awgIndex % 2) : 0;
  const uint64_t n = std::min<uint64_t>(words / stride, kMaxWaveLength);
  std::vector<double> samples(n);
  for (uint64_t i = 0; i < n; ++i) {
    const size_t at = 2 * (channel + stride * i);
    const auto word = static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
    samples[i] = word / kWordScale;
  }
  return samples;
}

std::string textOfBytes(std::span<const uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), end);
}

}  // namespace quvane::precompensation
