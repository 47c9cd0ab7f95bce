#pragma once

// One Kadrel program compiled for one AWG core of a named device type in a single call, with its
// options as a JSON object of keyword arguments; the image comes back in memory. The engine of
// the C interface's compile function: no data server, no device, no module.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_compiler/awg_device_props.hpp"

namespace quvane::kadrel {

/// What the keyword arguments, the device type and its options settle for a compilation.
struct KadrelCompileArguments {
  SequencerType sequencer = sequencer_type::kAuto;
  AwgDeviceProps props;
  double sampleRate = 0;  // NaN unless the device needs one
  std::string fileName;
  std::string wavePath;
  /// The files (or, without "waveforms", the wave folder) to load.
  std::vector<std::string> waveforms;
  std::vector<std::string> deviceOptions;
};

/// Checks the arguments in a fixed order; the first failing check throws QVException with
/// result code 0x801F and a text naming the keyword.
KadrelCompileArguments parseKadrelCompileArguments(std::string deviceType, std::string options,
                                                   const std::string& keywordArguments);

/// The compiler configuration of such a compilation for the AWG core group `index`.
AWGCompilerConfig makeKadrelCompileConfig(const KadrelCompileArguments& arguments, uint64_t index);

/// The image padded with zeros to a multiple of 4 bytes, and the compact JSON object
/// {"messages": ..., "maxelfsize": ...}. A failed compilation throws QVException (0x8000)
/// "Compilation failed: " with the compiler's messages.
std::pair<std::string, std::string> compileKadrel(const std::string& source, std::string deviceType,
                                                  std::string options, uint64_t index,
                                                  const std::string& keywordArguments);
/// The same, the padded image written into the room `room` hands out for its size (what the
/// room throws passes on); returns the JSON object.
std::string compileKadrelInto(const std::string& source, std::string deviceType, std::string options, uint64_t index,
                              const std::string& keywordArguments, const ImageRoom& room);

}  // namespace quvane::kadrel
