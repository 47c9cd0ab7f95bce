#include "user_mode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>

#include "compile_mode.hpp"
#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "quvane/kadrel_compiler/compile_kadrel.hpp"

namespace kadrelc {

namespace {

// The option in any case, as a device reports its options.
bool hasMemoryExtension(const std::vector<std::string>& settings) {
  return std::any_of(settings.begin(), settings.end(), [](std::string setting) {
    for (char& c : setting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return setting == "OPTION=ME";
  });
}

std::string imageBeside(const std::string& sourcePath) {
  const auto slash = sourcePath.find_last_of('/');
  const auto dot = sourcePath.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? sourcePath.substr(0, dot) : sourcePath) + ".elf";
}

// Empty on success, else the system's reason.
std::string writeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::system_category().message(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put >= 0) done += static_cast<std::size_t>(put);
    else if (errno != EINTR) error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error == 0 ? std::string() : std::system_category().message(error);
}

}  // namespace

int compileToImage(const std::string& text, const std::string& sourcePath, std::string imagePath,
                   std::uint32_t deviceType, const std::vector<std::string>& settings,
                   const std::vector<std::string>& waves) {
  using namespace quvane::kadrel;
  const bool fromInput = sourcePath == "-";
  const std::string sourceName = fromInput ? "<stdin>" : sourcePath;
  if (imagePath.empty()) {
    if (fromInput) {
      std::cerr << "kadrelc: a program read from standard input needs -o IMAGE\n";
      return 2;
    }
    imagePath = imageBeside(sourcePath);
  }
  // The generation's own image layout, as the compile call of the C interface makes it.
  KadrelCompileArguments arguments;
  try {
    arguments.props = awgDevicePropsOf(deviceType, hasMemoryExtension(settings));
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }
  arguments.sampleRate = std::numeric_limits<double>::quiet_NaN();
  AWGCompilerConfig config = makeKadrelCompileConfig(arguments, 0);
  for (const auto& setting : settings) {
    if (!applySetting(config, setting)) {
      std::cerr << "kadrelc: unknown setting " << setting << "\n";
      return 2;
    }
  }
  AWGCompiler compiler(config);
  std::string failure;
  std::string image;
  try {
    compiler.loadWaveforms(waves);
    compiler.compileString(text);
    image = compiler.writeToString(imagePath);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  const std::string messages = compiler.getMessages(sourceName);
  std::cerr << messages;
  if (failure.empty() && image.empty()) failure = "the compilation reported errors";
  if (!failure.empty()) {
    // The messages say why; the failure's own text only when there are none.
    if (messages.find(": error: ") == std::string::npos) std::cerr << sourceName << ": error: " << failure << "\n";
    std::cerr << "kadrelc: no image written\n";
    return 1;
  }
  // The image made above goes to the file as it is: its bytes already name this destination.
  if (const std::string failure = writeFile(imagePath, image); !failure.empty()) {
    std::cerr << "kadrelc: cannot write the image to '" << imagePath << "': " << failure << "\n";
    return 2;
  }
  std::cout << "kadrelc: wrote " << imagePath << " (" << image.size() << " bytes, "
            << compiler.impl().assembler->getMachineCode().size() << " instruction words)\n";
  return 0;
}

}  // namespace kadrelc
