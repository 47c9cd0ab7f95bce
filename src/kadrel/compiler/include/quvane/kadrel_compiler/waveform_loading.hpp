#pragma once

// The waveform files a compilation is handed before its program: folders and files turned into
// waveforms of the wavetable, named after their files. Every file is read by the wavetable when the
// program first uses its waveform; here only what can be known without reading it is checked.

#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_waves/binary_wave.hpp"

namespace quvane {
class CancelCallback;
}

namespace quvane::kadrel {

class Wavetable;

/// Appends `paths` to `arguments`, then registers the waveform files found under them in
/// order. Missing paths and file-system errors are warned about on standard error and skipped;
/// a binary file that is no regular file, cannot be opened or is larger than the device type's
/// largest image throws QVAWGCompilerException. A cancel callback that
/// answers true stops the loading quietly. Files inside `waveCacheDirectory` are never taken
/// from a folder listing.
void loadWaveformFiles(const std::vector<std::string>& paths, Wavetable& wavetable,
                       const std::string& waveCacheDirectory,
                       const std::weak_ptr<CancelCallback>& cancelCallback,
                       std::vector<std::string>& arguments);

}  // namespace quvane::kadrel
