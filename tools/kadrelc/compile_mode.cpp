#include "compile_mode.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "placeholder_nodes.hpp"
#include "timing_mode.hpp"

namespace kadrelc {

namespace {

bool parseNumber(const std::string& text, double& number) {
  char* end = nullptr;
  number = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

}  // namespace

bool applySetting(quvane::kadrel::AWGCompilerConfig& config, const std::string& setting) {
  const auto equals = setting.find('=');
  if (equals == std::string::npos) return false;
  const std::string key = setting.substr(0, equals);
  const std::string value = setting.substr(equals + 1);
  if (key == "option") {
    config.deviceOptions.push_back(value);
    return true;
  }
  double number = 0.0;
  if (!parseNumber(value, number) || number < 0.0) return false;
  if (key == "fifo") {
    config.fifoPlay = number != 0.0;
  } else if (key == "nocache") {
    config.noWaveformCache = number != 0.0;
  } else if (key == "cores") {
    config.coreCount = static_cast<std::uint64_t>(number);
  } else if (key == "core") {
    config.coreIndex = static_cast<std::uint64_t>(number);
  } else if (key == "group") {
    config.awgIndex = static_cast<std::uint64_t>(number);
  } else if (key == "compress") {
    config.compressSources = number != 0.0;
  } else if (key == "optimizer") {
    config.optimizerOptions = static_cast<std::uint64_t>(number);
  } else if (key == "rate") {
    config.sampleRate = number;
  } else if (key == "format") {
    config.sampleFormat = static_cast<std::int32_t>(number);
  } else {
    return false;
  }
  return true;
}

namespace {

void printMetadata(const quvane::kadrel::CustomFunctions& builtins) {
  const auto nodes = builtins.nodeList();
  if (!nodes.empty()) {
    std::cout << "Node list:";
    for (std::size_t i = 0; i + 1 < nodes.size(); i += 2) {
      std::cout << " 0x" << std::hex << nodes[i] << std::dec << " " << nodes[i + 1];
    }
    std::cout << "\n";
  }
  if (!builtins.requiredOptions.empty()) {
    std::cout << "Required options:";
    for (const auto& option : builtins.requiredOptions) std::cout << " " << option;
    std::cout << "\n";
  }
  if (builtins.triggerSource != 0) {
    std::cout << "External triggering: " << (builtins.triggerSource == 1 ? "dio" : "qsync") << "\n";
  }
}

}  // namespace

int compileProgram(const std::string& text, std::uint32_t deviceType, std::uint64_t debugFlags,
                   const CompileOptions& options) {
  using namespace quvane::kadrel;
  AWGCompilerConfig config;
  config.deviceType = deviceType;
  config.debugFlags = debugFlags;
  config.timingReport = options.timingReport;
  // The device that requires FIFO play gets it unless a setting says otherwise.
  config.fifoPlay = deviceType == EVRANO;
  for (const auto& setting : options.settings) {
    if (!applySetting(config, setting)) {
      std::cerr << "kadrelc: unknown setting " << setting << "\n";
      return 2;
    }
  }
  std::unique_ptr<AWGCompiler> compiler;
  try {
    compiler = std::make_unique<AWGCompiler>(config);
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }
  std::string failure;
  try {
    compiler->loadWaveforms(options.waves);
    compiler->compileString(text);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::cout << compiler->getMessages();
  if (!failure.empty()) {
    std::cout << "Compilation failed: " << failure << "\n";
    return 1;
  }
  auto& impl = compiler->impl();
  printMetadata(*impl.builtins);
  if (options.timingReport) printTimingReport(impl.compiler, std::cout);
  if (options.placeholderNodes) printPlaceholderNodes(impl.compiler.instructionList(), std::cout);
  if (options.machineWords) {
    for (std::uint32_t word : impl.assembler->getMachineCode()) std::printf("0x%08x\n", word);
  }
  if (!options.elfPath.empty()) {
    try {
      compiler->writeToFile(options.elfPath);
    } catch (const std::exception& e) {
      std::cout << "Writing the image failed: " << e.what() << "\n";
      return 2;
    }
  }
  return 0;
}

}  // namespace kadrelc
