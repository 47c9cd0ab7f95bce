// The compile step: one compiler object per core, one ELF file per core; every failure becomes
// status text.

#include <chrono>
#include <cmath>
#include <limits>

#include <boost/filesystem/path.hpp>

#include "quvane/module_awg/awg_module.hpp"
#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

class CompilerCancelCallback final : public CancelCallback {
 public:
  explicit CompilerCancelCallback(const std::atomic<bool>* interrupt)
      : interrupt_(interrupt), last_(std::chrono::steady_clock::now()) {}

  bool cancel() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ > std::chrono::milliseconds(500)) {
      QV_LOG(debug) << "CompilerCancelCallback was not called for "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count() << " ms.";
    }
    last_ = now;
    if (*interrupt_) {
      QV_LOG(status) << "Compiler interrupted";
      QV_THROW(QVInterruptException("Compiler interrupted."));
    }
    return false;
  }

 private:
  const std::atomic<bool>* interrupt_;
  std::chrono::steady_clock::time_point last_;
};

/// Splits at `separator`; with `keepEmpty` false, adjacent separators count as one.
std::vector<std::string> splitText(const std::string& text, char separator, bool keepEmpty) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find(separator, begin);
    std::string part = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (keepEmpty || !part.empty()) parts.push_back(std::move(part));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

}  // namespace

bool AwgModule::compile() {
  try {
    return compileCores();
  } catch (const QVException& e) {
    const std::string text = formatExceptionForUser(e);
    QV_LOG(error) << "AWG module: compiler failed: " << text;
    appendStatus(text);
  } catch (const std::exception& e) {
    QV_LOG(warning) << "AWG module: compiler failed: " << e.what();
    appendStatus(std::string("General error: ") + e.what());
  }
  appendStatus("Compilation failed");
  status_ = 1;
  return false;
}

bool AwgModule::compileCores() {
  CompilerState& s = compilerState_;
  const bool fromFile = s.compileFromFile;
  if (fromFile && s.sourceFile.empty()) QV_THROW(QVAPIException("Sequencer file to compile missing."));
  if (!fromFile && s.sourceString.empty()) QV_THROW(QVAPIException("Sequencer string to compile empty."));
  if (s.elfFile.empty()) {
    const boost::filesystem::path source(s.sourceFile);
    elfFileParam_->setString(fromFile ? source.stem().string() + ".elf" : "awg_default.elf");
  }
  if (!refreshCores(true)) {
    status_ = 1;
    return false;
  }
  const std::string waves = dataPath() + "/waves";
  std::vector<std::string> waveforms;
  if (s.waveforms.empty()) {
    waveforms.push_back(waves);
  } else {
    for (const std::string& part : splitText(s.waveforms, ';', true)) {
      waveforms.push_back(part.empty() ? waves : waves + "/" + part);
    }
  }
  const detail::AwgDevice& device = deviceAccessor_.get();
  // Every compiler object below refers to this one configuration; only the per-core fields change.
  kadrel::AWGCompilerConfig config;
  config.deviceType = device.props().type;
  config.sampleFormat = static_cast<int32_t>(device.props().sampleFormat);
  config.sampleRate = std::numeric_limits<double>::quiet_NaN();
  config.entryAddress = device.props().entryAddress;
  config.maxPlayChannels = 2;
  config.maxIndexedPlayChannels = 4;
  config.noWaveformCache = device.props().noWaveformCache;
  config.fifoPlay = device.isFifoPlay();
  config.coreCount = s.coreCount;
  config.awgIndex = 0;
  config.coreIndex = 0;
  config.optimizerOptions = 255;
  config.debugFlags = 0;
  config.maxUnrollIterations = 0x20000;
  config.waveCacheSize = 0x8000000;
  config.waveCacheDirectory = waves + "/.cache";
  config.maxImageSize = device.props().maxElfSize;
  const auto cancel = std::make_shared<CompilerCancelCallback>(&interruptRequested_);
  for (uint64_t i = 0; i < s.coreCount; ++i) {
    const detail::AwgDevice& core = *s.cores[i];
    config.deviceOptions = splitText(
        session().getString(NodePath(Placeholders("device", core.device()).expand("/$device$/features/options"))),
        '\n', false);
    config.awgIndex = s.coreIndices[i] / s.coreCount;
    config.sampleRate = core.getSampleRate();
    config.coreIndex = i;
    kadrel::AWGCompiler compiler(config);
    compiler.setCancelCallback(cancel);
    try {
      compiler.loadWaveforms(waveforms);
    } catch (const QVAWGCompilerException&) {
      appendStatus(compiler.getMessages());
      status_ = 1;
      return false;
    }
    status_ = -1;
    compilerStatusParam_->setInt(-1);
    elfStatusParam_->setInt(-1);
    const std::string elfPath = elfFilePath(i);
    const std::string ofCores =
        s.coreCount >= 2 ? " for core " + std::to_string(i + 1) + " of " + std::to_string(s.coreCount) : "";
    try {
      if (fromFile) {
        const std::string source = sourceFilePath();
        const std::string text = "Compiling file " + source + ofCores;
        appendStatus(text);
        QV_LOG(info) << text;
        compiler.compileFile(source);
      } else {
        const std::string text = "Compiling source string" + ofCores;
        appendStatus(text);
        QV_LOG(info) << text;
        compiler.compileString(s.sourceString);
      }
      compiler.writeToFile(elfPath);
      const std::string messages = compiler.getMessages();
      appendStatus(messages.empty() ? "Compilation successful" : messages);
      status_ = messages.empty() ? 0 : 2;
      QV_LOG(info) << "Sequence successfully compiled and written to " << elfPath;
    } catch (const QVAWGCompilerException& e) {
      const std::string messages = compiler.getMessages();
      appendStatus(messages.empty() ? e.what() : messages);
      appendStatus("Compilation failed");
      status_ = 1;
      return false;
    }
  }
  return true;
}

}  // namespace quvane
