#include "user_mode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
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
std::string writeWhole(int fd, const std::string& bytes) {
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

// A device, a pipe or a link named as the image is written through, never replaced or removed.
bool isReplaceable(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

// An image of an earlier compile would otherwise be taken for this one's.
void removeStaleImage(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path.c_str());
}

// Empty on success, else the system's reason. The bytes go to a file of their own beside `path`
// that takes its name once whole, so that `path` never holds part of an image.
std::string writeFile(const std::string& path, const std::string& bytes) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  if (!isReplaceable(path)) {
    const int fd = ::open(path.c_str(), flags | O_TRUNC);
    return fd < 0 ? std::system_category().message(errno) : writeWhole(fd, bytes);
  }
  std::string partial;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    partial = path + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(partial.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::system_category().message(errno);
  std::string failure = writeWhole(fd, bytes);
  if (failure.empty() && ::rename(partial.c_str(), path.c_str()) != 0) {
    failure = std::system_category().message(errno);
  }
  if (!failure.empty()) ::unlink(partial.c_str());
  return failure;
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
    removeStaleImage(imagePath);
    std::cerr << "kadrelc: no image written\n";
    return 1;
  }
  // The image made above goes to the file as it is: its bytes already name this destination.
  if (const std::string failure = writeFile(imagePath, image); !failure.empty()) {
    removeStaleImage(imagePath);
    std::cerr << "kadrelc: cannot write the image to '" << imagePath << "': " << failure << "\n";
    return 2;
  }
  std::cout << "kadrelc: wrote " << imagePath << " (" << image.size() << " bytes, "
            << compiler.impl().assembler->getMachineCode().size() << " instruction words)\n";
  return 0;
}

}  // namespace kadrelc
