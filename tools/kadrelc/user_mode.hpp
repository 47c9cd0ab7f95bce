// The driver as a user meets it: one program compiled into an image file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kadrelc {

/// Compiles the text of `sourcePath` ("-": standard input) for the device type and writes the
/// image to `imagePath`, or, when that is empty, beside the source with the extension ".elf".
/// Messages go to standard error as "<source>:<line>: error|warning|info: <text>"; a successful
/// compile prints what it wrote on standard output; a failed one leaves no image file at
/// `imagePath`, not even an older one. The settings are those of compile mode.
/// Returns 1 when the program does not compile, 2 for an unknown setting, a missing image name or
/// an image that cannot be written, else 0.
/// An option=ME among the settings gives the image limit of a device with the memory extension;
/// the waves are the waveform files and folders the program's waveforms are taken from, each
/// named after its file.
int compileToImage(const std::string& text, const std::string& sourcePath, std::string imagePath,
                   std::uint32_t deviceType, const std::vector<std::string>& settings,
                   const std::vector<std::string>& waves);

}  // namespace kadrelc
