#pragma once

// The waveform files a compilation is handed before its program: folders and files turned into
// waveforms of the wavetable, named after their files. Text files are read later by the
// wavetable; binary files of 16-bit words are decoded here.

#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_waves/signal.hpp"

namespace quvane {
class CancelCallback;
}

namespace quvane::kadrel {

class Wavetable;

/// Appends `paths` to `arguments`, then registers the waveform files found under them in
/// order. Missing paths and file-system errors are warned about on standard error and skipped;
/// a binary file that cannot be read throws QVAWGCompilerException. A cancel callback that
/// answers true stops the loading quietly. Files inside `waveCacheDirectory` are never taken
/// from a folder listing.
void loadWaveformFiles(const std::vector<std::string>& paths, Wavetable& wavetable,
                       const std::string& waveCacheDirectory,
                       const std::weak_ptr<CancelCallback>& cancelCallback,
                       std::vector<std::string>& arguments);

/// One channel of samples and marker bits from a file of little-endian 16-bit words, each a
/// sample in bits 15..2 and its markers in bits 1..0; a trailing odd byte is ignored. A file of
/// more than `sizeLimit` bytes, or that is no regular file, throws QVAWGCompilerException before
/// it is read.
Signal readBinaryWaveform(const std::string& path, uint64_t sizeLimit);

}  // namespace quvane::kadrel
