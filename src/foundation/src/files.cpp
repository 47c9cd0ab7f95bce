#include "quvane/foundation/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/memory_pages.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

int openFile(const fs::path& path, int flags) {
  int fd;
  do {
    // Non-blocking so that probing a FIFO cannot hang; it has no effect on regular files.
    fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    return home;
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> work(1024);
  if (::getpwuid_r(::getuid(), &entry, work.data(), work.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    QV_THROW(QVException(
        "Could not identify the user directory. Explicit definition of the paths is needed."));
  }
  return found->pw_dir;
}

std::string executableGrandparent() {
  boost::system::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) {
    return {};
  }
  return fs::canonical(executable).parent_path().parent_path().string();
}

}  // namespace

bool canCreateFile(const fs::path& path) {
  int fd = openFile(path, O_CREAT | O_EXCL);
  if (fd >= 0) {
    ::close(fd);
    fs::remove(path);
    return true;
  }
  if (errno != EEXIST) {
    return false;
  }
  // Something is there already: answer whether it could be written without changing it.
  fd = openFile(path, O_APPEND);
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

bool isWritableDirectory(const fs::path& dir) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::ostringstream name;
    name << ".qvprobe-" << ::getpid() << '-' << std::hex << random();
    const fs::path probe = dir / name.str();
    const int fd = openFile(probe, O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    ::close(fd);
    if (::unlink(probe.c_str()) != 0) {
      QV_LOG(warning) << "Could not remove the probe file " << probe << ".";
    }
    return true;
  }
  return false;
}

void platformPreConnectHook() {}

std::string qvFolder(const std::string& appName, uint32_t type) {
  switch (type) {
    case 0:
    case 1:
      return homeFolder();
    case 2: {
      std::string folder = executableGrandparent();
      return folder.empty() ? homeFolder() : folder;
    }
    default:
      QV_THROW(QVException("Unknown directory type."));
  }
}

std::string appFolderPath(const std::string& appName, const std::string& base,
                          const std::string& subfolder) {
  fs::path path(base);
  if (base != "/data" && base != "/settings") {
    path /= "Quvane";
  }
  path /= "Tessora";
  path /= appName;
  if (!subfolder.empty()) {
    path /= subfolder;
  }
  return path.string();
}

namespace {

// Enough of a refused name for the user to know it again.
constexpr size_t refusedNameBytes = 50;

[[noreturn]] void throwTooLong(std::string_view text, std::string_view what, const std::string& reason) {
  QV_THROW(QVAPIException(std::string(what) + " '" + quotedExcerpt(text, refusedNameBytes) + "' is too long: " + reason,
                          QV_ERROR_LENGTH));
}

}  // namespace

void refuseOverlongFileName(std::string_view name, std::string_view what) {
  if (name.size() > maxFileNameBytes) {
    throwTooLong(name, what, "a name in a folder takes at most " + std::to_string(maxFileNameBytes) + " bytes.");
  }
}

void refuseOverlongPath(std::string_view path, std::string_view what) {
  if (path.size() > maxPathBytes) {
    throwTooLong(path, what, "a path takes at most " + std::to_string(maxPathBytes) + " bytes.");
  }
  size_t begin = 0;
  while (begin <= path.size()) {
    const size_t end = std::min(path.find('/', begin), path.size());
    if (end - begin > maxFileNameBytes) {
      throwTooLong(path, what,
                   "it holds a name of " + std::to_string(end - begin) + " bytes, and a name in a folder takes at most " +
                       std::to_string(maxFileNameBytes) + " bytes.");
    }
    begin = end + 1;
  }
}

void makeDirectories(const fs::path& dir) {
  try {
    fs::create_directories(dir);
  } catch (const fs::filesystem_error& e) {
    // The system's reason alone: the library's own text repeats the path and names its function.
    QV_THROW(QVException("Could not create directory '" + dir.string() + "'. " + e.code().message(), QV_ERROR_FILE));
  }
  if (!isWritableDirectory(dir)) {
    QV_THROW(QVException("Could not access directory '" + dir.string() + "'.", QV_ERROR_FILE));
  }
}

int reserveFileRange(int fd, uint64_t offset, uint64_t bytes) noexcept {
  if (bytes == 0) return 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(bytes)) == 0) return 0;
  return errno == ENOSPC || errno == EDQUOT ? errno : 0;
}

MappedFileRange::MappedFileRange(int fd, uint64_t begin, uint64_t end) noexcept {
  const uint64_t page = detail::pageBytes();
  begin_ = begin / page * page;
  bytes_ = end - begin_;
  struct stat file {};
  if (end <= begin || ::fstat(fd, &file) != 0) return;
  if (static_cast<uint64_t>(file.st_size) < end && ::ftruncate(fd, static_cast<off_t>(end)) != 0) return;
  void* at = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(begin_));
  if (at != MAP_FAILED) at_ = static_cast<unsigned char*>(at);
}

MappedFileRange::~MappedFileRange() {
  if (at_ != nullptr) ::munmap(at_, bytes_);
}

int MappedFileRange::bringIn(uint64_t offset, uint64_t bytes) const noexcept {
  return detail::populateForWriting(at(offset), bytes);
}

}  // namespace quvane
