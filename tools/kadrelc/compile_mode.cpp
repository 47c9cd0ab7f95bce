#include "compile_mode.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "quvane/kadrel/compiler_inputs.hpp"
#include "quvane/kadrel/device_constants.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_planner/prefetch_load_planner.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "timing_mode.hpp"
#include "machine_words.hpp"

namespace kadrelc {

namespace {

const char* typeName(std::int32_t type) {
  switch (type) {
    case quvane::kadrel::CompilerMessage::Error: return "Compiler Error";
    case quvane::kadrel::CompilerMessage::Warning: return "Warning";
    default: return "Info";
  }
}

bool parseNumber(const std::string& text, double& number) {
  char* end = nullptr;
  number = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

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
  } else if (key == "cores") {
    config.coreCount = static_cast<std::uint64_t>(number);
  } else if (key == "core") {
    config.coreIndex = static_cast<std::uint64_t>(number);
  } else if (key == "group") {
    config.awgIndex = static_cast<std::uint64_t>(number);
  } else if (key == "rate") {
    config.sampleRate = number;
  } else {
    return false;
  }
  return true;
}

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
  for (const auto& setting : options.settings) {
    if (!applySetting(config, setting)) {
      std::cerr << "kadrelc: unknown setting " << setting << "\n";
      return 2;
    }
  }
  std::unique_ptr<DeviceConstants> constants;
  try {
    constants = std::make_unique<DeviceConstants>(getDeviceConstants(deviceType));
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }
  auto wavetable = std::make_shared<Wavetable>(*constants, 0, 0, std::string());
  Compiler compiler(config, *constants, wavetable);
  auto builtins = std::make_shared<CustomFunctions>(
      config, *constants, wavetable, nullptr, compiler.asmCommands,
      [&compiler](const std::string& warning) { compiler.warning(warning, -1); });
  CompilerStages stages;
  stages.builtins = builtins;
  stages.makePlanner = makePrefetchLoadPlanner;
  compiler.setStages(std::move(stages));
  std::string failure;
  std::vector<Assembler> records;
  try {
    records = compiler.compile(text);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  for (const auto& message : compiler.getMessages()) {
    std::cout << typeName(message.type);
    if (message.line > 0) std::cout << " (line: " << message.line << ")";
    std::cout << ": " << message.message << "\n";
  }
  if (!failure.empty()) {
    std::cout << "Compilation failed: " << failure << "\n";
    return 1;
  }
  printMetadata(*builtins);
  if (options.timingReport) printTimingReport(compiler, std::cout);
  if (options.machineWords) {
    std::cout.flush();
    return printMachineWords(records, deviceType);
  }
  return 0;
}

}  // namespace kadrelc
