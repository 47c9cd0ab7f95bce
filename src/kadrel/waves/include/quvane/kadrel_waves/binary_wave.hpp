#pragma once

// Binary waveform files: little-endian 16-bit words, each a sample in bits 15..2 and its two
// marker bits in bits 1..0, one channel; a trailing odd byte belongs to no word.

#include <cstdint>
#include <string>

#include "quvane/kadrel_waves/signal.hpp"

namespace quvane::kadrel {

/// The byte size of the binary waveform file, known without reading it. Throws
/// QVAWGCompilerException when it is no regular file or cannot be opened (a device or a pipe
/// might never end), and when it has more than `sizeLimit` bytes.
uint64_t binaryWaveformSize(const std::string& path, uint64_t sizeLimit);

/// The file decoded, read in pieces: one channel of samples and marker bits, whose channel marker
/// bits are those any word uses. Throws as binaryWaveformSize does before anything is read.
Signal readBinaryWaveform(const std::string& path, uint64_t sizeLimit);

}  // namespace quvane::kadrel
