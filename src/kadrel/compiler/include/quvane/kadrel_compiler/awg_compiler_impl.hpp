// The state of one compilation behind AWGCompiler, open to the image writer, the waveform loader
// and the tests: the compiler with its stages, the wavetable the image is written from, the
// texts and messages of the last compile.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_backend/awg_assembler.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_waves/elf_writer.hpp"

namespace quvane::kadrel {

class CustomFunctions;
class WaveformGenerator;

class AWGCompilerImpl {
 public:
  explicit AWGCompilerImpl(const AWGCompilerConfig& config);
  ~AWGCompilerImpl();
  AWGCompilerImpl(const AWGCompilerImpl&) = delete;
  AWGCompilerImpl& operator=(const AWGCompilerImpl&) = delete;

  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void loadWaveforms(const std::vector<std::string>& paths);
  void compileFile(const std::string& path);
  void compileString(const std::string& source);
  void writeToStream(std::ostream& stream, const std::string& destination) const;
  /// The image as writeToStream writes it, in a string.
  std::string writeToString(const std::string& destination) const;
  /// The image as writeToStream writes it, into the room `room` hands out for its size; returns
  /// the size, 0 without asking for room after a compile that reported errors.
  std::size_t writeInto(const std::string& destination, const ImageRoom& room) const;
  void writeToFile(const std::string& path) const;
  std::string getMessages() const;
  std::string getMessages(const std::string& sourceName) const;
  static std::string formatMessage(const CompilerMessage& message);
  static std::string formatMessage(const CompilerMessage& message, const std::string& sourceName);
  /// The listing text of final records: a label shares the line of the instruction after it.
  static std::string makeListing(const std::vector<Assembler>& records);

  // Members in the order they are built; destruction releases them in reverse.
  const AWGCompilerConfig& config;
  const DeviceConstants deviceConstants;
  std::shared_ptr<Wavetable> wavetable;
  Compiler compiler;
  std::string sourceFile;
  std::string source;
  std::string listing;
  std::vector<CompilerMessage> messages;
  std::unique_ptr<AWGAssembler> assembler;
  std::vector<std::string> waveformArguments;
  std::weak_ptr<CancelCallback> cancelCallback;
  // The real stages the compiler reaches through its seams; the image reads the built-ins' state.
  std::shared_ptr<WaveformGenerator> generator;
  std::shared_ptr<CustomFunctions> builtins;

 private:
  /// The image's writer with every section added; none after a compile that reported errors.
  /// Throws QVAWGCompilerException for an image the device would not take.
  std::optional<ElfWriter> buildImage(const std::string& destination) const;
  void installStages();
  [[noreturn]] void failWithMessage(std::int32_t code, std::uint64_t count, std::uint64_t maximum);
};

}  // namespace quvane::kadrel
