#pragma once

// The node-path patterns by which the recording modules recognise the sample streams they
// understand. All compare without regard to letter case.

#include <cstdint>
#include <optional>
#include <string>

namespace quvane::sample_streams {

/// Whole-path tests.
bool isDemodSamplePath(const std::string& path);
bool isAuxInSamplePath(const std::string& path);
bool isImpedanceSamplePath(const std::string& path);
bool isCounterSamplePath(const std::string& path);
bool isTriggerStreamSamplePath(const std::string& path);
bool isPidStreamPath(const std::string& path);
bool isBoxcarSamplePath(const std::string& path);

/// The demodulator a sample path ends in: its base path ("/devN/demods/M/") and its index.
struct DemodPathMatch {
  std::string basePath;
  uint64_t index = 0;
};
std::optional<DemodPathMatch> findDemodSample(const std::string& path);

/// The demodulator index of a path that ends in a demodulator sample; empty otherwise, and for an
/// index that does not fit in 64 bits.
std::optional<uint64_t> demodIndexFromPath(const std::string& path);

}  // namespace quvane::sample_streams
