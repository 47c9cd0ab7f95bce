#include "compile_mode.hpp"

#include <iostream>
#include <memory>

#include "quvane/kadrel/compiler_inputs.hpp"
#include "quvane/kadrel/device_constants.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_planner/prefetch_load_planner.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace kadrelc {

namespace {

const char* typeName(std::int32_t type) {
  switch (type) {
    case quvane::kadrel::CompilerMessage::Error: return "Compiler Error";
    case quvane::kadrel::CompilerMessage::Warning: return "Warning";
    default: return "Info";
  }
}

}  // namespace

int compileProgram(const std::string& text, std::uint32_t deviceType, std::uint64_t debugFlags) {
  using namespace quvane::kadrel;
  AWGCompilerConfig config;
  config.deviceType = deviceType;
  config.debugFlags = debugFlags;
  std::unique_ptr<DeviceConstants> constants;
  try {
    constants = std::make_unique<DeviceConstants>(getDeviceConstants(deviceType));
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }
  auto wavetable = std::make_shared<Wavetable>(*constants, 0, 0, std::string());
  Compiler compiler(config, *constants, wavetable);
  // The planner's later stages are not there yet: it runs only to show the program tree.
  if (debugFlags & 4) {
    CompilerStages stages;
    stages.makePlanner = makePrefetchLoadPlanner;
    compiler.setStages(std::move(stages));
  }
  std::string failure;
  try {
    compiler.compile(text);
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
  return 0;
}

}  // namespace kadrelc
