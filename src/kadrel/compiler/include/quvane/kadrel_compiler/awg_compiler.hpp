// The one entry through which a Kadrel program is compiled for an AWG core: it builds the
// device constants, the wavetable, the compiler with every real stage and the assembler from one
// configuration, compiles a text or a file, writes the program image and renders the messages.
// One object serves one compilation on one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/compiler_inputs.hpp"

namespace quvane {
class CancelCallback;
}

namespace quvane::kadrel {

class AWGCompilerImpl;

/// Memory of the caller's for an image of `bytes` bytes, which the image is written into; it may
/// throw to refuse the size.
using ImageRoom = std::function<char*(std::size_t bytes)>;

class AWGCompiler {
 public:
  /// Keeps a reference to the configuration, which must outlive the object. An unsupported
  /// device type throws QVAWGCompilerException and builds nothing.
  explicit AWGCompiler(const AWGCompilerConfig& config);
  ~AWGCompiler();
  AWGCompiler(const AWGCompiler&) = delete;
  AWGCompiler& operator=(const AWGCompiler&) = delete;

  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  /// Registers the waveform files under the paths (files or folders); may be called repeatedly.
  void loadWaveforms(const std::vector<std::string>& paths);
  void compileFile(const std::string& path);
  void compileString(const std::string& source);
  /// Writes nothing after a compile that reported errors.
  void writeToStream(std::ostream& stream, const std::string& destination);
  /// The same image in memory; empty after a compile that reported errors.
  std::string writeToString(const std::string& destination);
  /// The same image written into the room `room` hands out for its size, which it returns; no
  /// room is asked for and 0 returned after a compile that reported errors.
  std::size_t writeInto(const std::string& destination, const ImageRoom& room);
  void writeToFile(const std::string& path);
  /// Every message as one line, then the assembler's errors.
  std::string getMessages() const;
  /// The same messages as a user's tools show them, each line headed by the source's name:
  /// "<source>:<line>: error: <text>" (warning, info; "<source>: error: ..." without a line).
  std::string getMessages(const std::string& sourceName) const;

  AWGCompilerImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<AWGCompilerImpl> impl_;
};

}  // namespace quvane::kadrel
