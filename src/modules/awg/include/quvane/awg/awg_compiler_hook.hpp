#pragma once

// Where the sequencer compiler plugs into the AWG module: one compiler object per core, made from
// the compilation's settings. Until one is installed, compilations fail with a clear text.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quvane {

class CancelCallback;

/// The compiler configuration that the module fills per compilation and per core.
struct AwgCompileSettings {
  uint32_t deviceType = 0;
  uint32_t sampleFormat = 0;
  double sampleRate = 0.0;
  uint32_t entryAddress = 0;
  uint32_t maxPlayChannels = 2;
  uint32_t maxIndexedPlayChannels = 4;
  bool noWaveformCache = false;
  bool fifoPlay = false;
  uint64_t coreCount = 0;
  uint64_t awgIndex = 0;
  uint64_t coreIndex = 0;
  std::vector<std::string> deviceOptions;
  uint32_t optimizerOptions = 255;
  uint32_t debugFlags = 0;
  uint64_t maxUnrollIterations = 0x20000;
  bool annotateListing = false;
  bool timingReport = false;
  bool compressSources = false;
  uint64_t waveCacheSize = 0x8000000;
  std::string waveCacheDirectory;
};

/// One compilation for one core. Failures are QVAWGCompilerException; the report stays readable.
class AwgCoreCompiler {
 public:
  virtual ~AwgCoreCompiler() = default;
  virtual void setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual void loadWaveforms(const std::vector<std::string>& paths) = 0;
  virtual void compileFile(const std::string& path) = 0;
  virtual void compileString(const std::string& source) = 0;
  virtual void writeToFile(const std::string& path) = 0;
  /// The compiler's messages, one per line; empty when there are none.
  virtual std::string getMessages() const = 0;
};

using AwgCompilerMaker = std::function<std::unique_ptr<AwgCoreCompiler>(const AwgCompileSettings&)>;

/// Installs the compiler for every AWG module made afterwards; an empty maker removes it.
void installAwgCompiler(AwgCompilerMaker maker);

}  // namespace quvane
