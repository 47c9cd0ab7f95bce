// The pieces of the program image that stand on their own: compressed texts, the JSON and binary
// version records, the arguments record and the two ways of placing waveforms in the image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quvane/kadrel_front/compiler_inputs.hpp"

namespace quvane::kadrel {

class ElfWriter;
class Wavetable;

/// The complete zlib stream (level 9) of the text; failures name the destination.
std::string compressText(const std::string& text, const std::string& destination);

/// "belmir", "sorvaj" or "tarvok", and the four-letter tag of the binary record.
std::string targetGeneration(std::uint32_t deviceType);
std::string generationTag(std::uint32_t deviceType);

std::string makeArgumentsJson(const std::string& destination, const std::string& sourceFile,
                              const std::vector<std::string>& waveformArguments);
/// triggerMode 1 (DIO) and 2 (QSync) are recorded; options only when there are some.
std::string makeVersionJson(std::uint32_t deviceType, std::int32_t bitstreamRevision,
                            std::int32_t triggerMode, const std::set<std::string>& requiredOptions);
std::array<std::uint32_t, 4> makeVersionBin(std::uint32_t deviceType, std::int32_t bitstreamRevision);

/// Every waveform at its own address, in wave-index order, without filler.
void writeWavesToElfMapped(const AWGCompilerConfig& config, const std::shared_ptr<Wavetable>& wavetable,
                           ElfWriter& writer);
/// The used, non-empty waveforms in address order, zero filler closing the gaps between them.
void writeWavesToElfAbsolute(const AWGCompilerConfig& config, const std::shared_ptr<Wavetable>& wavetable,
                             ElfWriter& writer);

}  // namespace quvane::kadrel
