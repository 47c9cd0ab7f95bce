#include "quvane/kadrel_compiler/awg_compiler.hpp"

#include <boost/filesystem/operations.hpp>
#include <iostream>
#include <sstream>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/input_file.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "quvane/kadrel_compiler/waveform_loading.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

const std::string kRule(47, '-');
constexpr std::size_t kLabelWidth = 8;

}  // namespace

AWGCompilerImpl::AWGCompilerImpl(const AWGCompilerConfig& compilerConfig)
    : config(compilerConfig),
      deviceConstants(getDeviceConstants(compilerConfig.deviceType)),
      wavetable(std::make_shared<Wavetable>(deviceConstants, config.entryAddress, config.waveCacheSize,
                                            config.waveCacheDirectory)),
      compiler(config, deviceConstants, wavetable),
      assembler(std::make_unique<AWGAssembler>(deviceConstants)) {
  wavetable->maxImageSize = config.maxImageSize;
  installStages();
}

AWGCompilerImpl::~AWGCompilerImpl() = default;

void AWGCompilerImpl::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback = callback;
  compiler.setCancelCallback(callback);
  wavetable->cancelCallback = callback;
  generator->cancelCallback = std::move(callback);
}

void AWGCompilerImpl::loadWaveforms(const std::vector<std::string>& paths) {
  loadWaveformFiles(paths, *wavetable, config.waveCacheDirectory, cancelCallback, waveformArguments);
}

void AWGCompilerImpl::compileFile(const std::string& path) {
  boost::system::error_code error;
  if (!boost::filesystem::exists(boost::filesystem::status(path, error)) || error) {
    throw QVAWGCompilerException(ErrorMessages::format(110, path));
  }
  std::string text;
  // An existing path that cannot be read (a folder, a pipe, a device) would otherwise compile as
  // an empty program, wait for a writer, or never end.
  try {
    text = readInputFile(path);
  } catch (const InputFileException& e) {
    throw QVAWGCompilerException("Cannot read input file '" + path + "': " + e.reason());
  }
  sourceFile = path;
  compileString(text);
}

void AWGCompilerImpl::compileString(const std::string& text) {
  const bool fifoSupported = deviceConstants.fifoPlayModeRequired;
  if (config.fifoPlay && !fifoSupported) {
    throw QVAWGCompilerException(ErrorMessages::format(212, awgDeviceTypeToString(config.deviceType)));
  }
  if (!config.fifoPlay && fifoSupported) {
    throw QVAWGCompilerException(ErrorMessages::format(213, awgDeviceTypeToString(config.deviceType)));
  }
  source = text;
  messages.clear();

  std::vector<Assembler> records;
  try {
    records = compiler.compile(text);
  } catch (const CompilerException& e) {
    const auto compilerMessages = compiler.getMessages();
    messages.insert(messages.end(), compilerMessages.begin(), compilerMessages.end());
    throw QVAWGCompilerException(e.what());
  }
  listing = makeListing(records);
  const auto compilerMessages = compiler.getMessages();
  messages.insert(messages.end(), compilerMessages.begin(), compilerMessages.end());

  assembler->assembleAsmList(records);
  const auto& words = assembler->getMachineCode();
  if (config.debugFlags & 0x20) {
    std::cout << "Generated machine code:\n" << kRule << "\n";
    assembler->printListing(0);
  }
  if (words.size() > deviceConstants.instructionMemorySize) {
    failWithMessage(12, words.size(), deviceConstants.instructionMemorySize);
  }
  std::uint64_t waveforms = 0;
  for (const auto& waveform : wavetable->waveforms) {
    if (waveform->markedForLoad && waveform->signal.length != 0) ++waveforms;
  }
  if (waveforms > deviceConstants.maxWaveformCount) {
    failWithMessage(235, waveforms, deviceConstants.maxWaveformCount);
  }
}

void AWGCompilerImpl::failWithMessage(std::int32_t code, std::uint64_t count, std::uint64_t maximum) {
  messages.push_back(CompilerMessage{CompilerMessage::Error, 0,
                                     ErrorMessages::format(code, static_cast<unsigned long long>(count),
                                                           static_cast<unsigned long long>(maximum))});
  throw QVAWGCompilerException("Compiler error while generating assembly");
}

std::string AWGCompilerImpl::makeListing(const std::vector<Assembler>& records) {
  std::string text;
  bool labelPending = false;
  for (const auto& record : records) {
    if (record.opcode == opcodes::kPlaceholder) continue;
    const std::string line = Assembler::toString(record);
    if (record.opcode == opcodes::kLabel) {
      text += line;
      if (line.size() < kLabelWidth) text.append(kLabelWidth - line.size(), ' ');
      labelPending = true;
      continue;
    }
    if (!labelPending) text.append(kLabelWidth, ' ');
    labelPending = false;
    text += line;
    text += '\n';
  }
  return text;
}

std::string AWGCompilerImpl::formatMessage(const CompilerMessage& message) {
  std::string text;
  switch (message.type) {
    case CompilerMessage::Error: text = "Compiler Error"; break;
    case CompilerMessage::Warning: text = "Warning"; break;
    case CompilerMessage::Info: text = "Info"; break;
    default: break;
  }
  text += message.line > 0 ? " (line: " + std::to_string(message.line) + "): " : std::string(": ");
  return text + message.message;
}

std::string AWGCompilerImpl::getMessages() const {
  std::string text;
  for (const auto& message : messages) text += formatMessage(message) + "\n";
  return text + assembler->getErrorText();
}

std::string AWGCompilerImpl::formatMessage(const CompilerMessage& message, const std::string& sourceName) {
  std::string text = sourceName;
  if (message.line > 0) text += ":" + std::to_string(message.line);
  switch (message.type) {
    case CompilerMessage::Warning: text += ": warning: "; break;
    case CompilerMessage::Info: text += ": info: "; break;
    default: text += ": error: "; break;
  }
  return text + message.message;
}

std::string AWGCompilerImpl::getMessages(const std::string& sourceName) const {
  std::string text;
  for (const auto& message : messages) text += formatMessage(message, sourceName) + "\n";
  // The assembler's lines name its own records, not the source's.
  std::istringstream assemblerErrors(assembler->getErrorText());
  for (std::string line; std::getline(assemblerErrors, line);) {
    if (!line.empty()) text += sourceName + ": error: " + line + "\n";
  }
  return text;
}

AWGCompiler::AWGCompiler(const AWGCompilerConfig& config)
    : impl_(std::make_unique<AWGCompilerImpl>(config)) {}
AWGCompiler::~AWGCompiler() = default;

void AWGCompiler::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  impl_->setCancelCallback(std::move(callback));
}
void AWGCompiler::loadWaveforms(const std::vector<std::string>& paths) { impl_->loadWaveforms(paths); }
void AWGCompiler::compileFile(const std::string& path) { impl_->compileFile(path); }
void AWGCompiler::compileString(const std::string& source) { impl_->compileString(source); }
void AWGCompiler::writeToStream(std::ostream& stream, const std::string& destination) {
  impl_->writeToStream(stream, destination);
}
std::string AWGCompiler::writeToString(const std::string& destination) { return impl_->writeToString(destination); }
std::size_t AWGCompiler::writeInto(const std::string& destination, const ImageRoom& room) {
  return impl_->writeInto(destination, room);
}
void AWGCompiler::writeToFile(const std::string& path) { impl_->writeToFile(path); }
std::string AWGCompiler::getMessages() const { return impl_->getMessages(); }
std::string AWGCompiler::getMessages(const std::string& sourceName) const { return impl_->getMessages(sourceName); }

}  // namespace quvane::kadrel
