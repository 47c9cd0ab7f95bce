#pragma once

// The device-relative paths of the multiband instruments that a sweep touches besides the
// demodulators: oscillator frequencies, synthesizer centre frequencies and RF path switches.

#include <cstdint>
#include <optional>
#include <string>

namespace quvane::detail {

enum class RfSignal : uint32_t { input = 0, output = 1 };

/// "sigins" or "sigouts"; QVException "Unknown RF mode signal." otherwise.
std::string toString(RfSignal signal);

std::string oscFrequencyPath(const std::string& index);
std::string synthesizerCenterFrequencyPath(const std::string& index);
std::string rfPathNodePath(RfSignal signal, const std::string& channel);

/// The index of a whole-path match ("oscs/N/freq" in any case; the others case-sensitive).
std::optional<uint32_t> parseOscFrequencyPath(const std::string& path);
std::optional<uint32_t> parseSynthesizerCenterFrequencyPath(const std::string& path);
std::optional<uint32_t> parseRfPathNodePath(const std::string& path);

}  // namespace quvane::detail
