#include "h5_layer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"

namespace quvane::hdf5 {
namespace {

// The library prints its error stack to stderr by default; we report it in our exceptions.
void silenceLibrary() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

std::string messageOf(hid_t id) {
  char text[256] = {};
  if (H5Eget_msg(id, nullptr, text, sizeof text) < 0) return {};
  return text;
}

// The outermost entry of the library's error stack, and the system's error number that a file
// driver below it recorded (0 when none did).
struct StackReason {
  bool found = false;
  std::string text;
  int systemError = 0;
};

// The library keeps the system's error only in the description text of the entry of the driver
// call that failed ("..., errno = 28, error message = ...").
int systemErrorIn(const char* description) {
  if (description == nullptr) return 0;
  const char* at = std::strstr(description, "errno = ");
  return at == nullptr ? 0 : std::atoi(at + std::strlen("errno = "));
}

herr_t takeReason(unsigned, const H5E_error2_t* error, void* data) {
  auto* reason = static_cast<StackReason*>(data);
  if (!reason->found) {
    reason->found = true;
    reason->text = messageOf(error->maj_num) + " (" + messageOf(error->min_num) + ")";
  }
  if (const int number = systemErrorIn(error->desc); number > 0) reason->systemError = number;
  return 0;
}

StackReason currentReason() {
  StackReason reason;
  const hid_t stack = H5Eget_current_stack();
  if (stack >= 0) {
    H5Ewalk2(stack, H5E_WALK_DOWNWARD, takeReason, &reason);
    H5Eclose_stack(stack);
  }
  return reason;
}

// The library's reason for the last failure, taken off its error stack, with the system's reason
// (a full disk) where a file driver recorded one: that is what a user can act on. `systemError`,
// when not 0, stands in for a stack that holds none.
std::string reasonOf(const std::string& what, int systemError = 0) {
  const StackReason reason = currentReason();
  std::string text = reason.found ? what + " " + reason.text : what + ": Unknown HDF5 error";
  if (const int number = reason.systemError != 0 ? reason.systemError : systemError; number != 0) {
    text += "; " + std::string(std::strerror(number));
  }
  return text;
}

// Only files and datasets hold writes back until they are flushed.
bool holdsWrites(H5I_type_t type) { return type == H5I_FILE || type == H5I_DATASET; }

herr_t flush(hid_t id, H5I_type_t type) {
  return type == H5I_FILE ? H5Fflush(id, H5F_SCOPE_LOCAL) : H5Dflush(id);
}

// The memory copy has no name on disk.
bool setAside(int fd) {
  struct stat info {};
  return fd >= 0 && ::fstat(fd, &info) == 0 && info.st_nlink == 0;
}

// Moves the file under the library's descriptor to an anonymous memory copy of it. The library may
// read back what it wrote before, so the copy holds the whole file; this runs only after a failure.
void setAsideFileOf(hid_t id) {
  const int fd = descriptorOf(id);
  if (fd < 0 || setAside(fd)) return;
  const int copy = ::memfd_create("quvane-hdf5-unwritten", MFD_CLOEXEC);
  if (copy < 0) return;
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n <= 0 || ::pwrite(copy, buffer.data(), static_cast<size_t>(n), at) != n) break;
    at += n;
  }
  ::dup2(copy, fd);
  ::close(copy);
}

// Flushes, sets the file aside when that failed or was needed before, and closes; the reason of
// the first failure, empty when there was none.
std::string release(hid_t id, herr_t (*close)(hid_t), const std::string& what) {
  std::string reason;
  if (const H5I_type_t type = H5Iget_type(id); holdsWrites(type)) {
    errno = 0;
    if (flush(id, type) < 0) {
      reason = reasonOf(what, errno);
    } else if (setAside(descriptorOf(id))) {
      reason = what + " (an earlier write to the file failed)";
    }
    if (!reason.empty()) setAsideFileOf(id);
  }
  if (close(id) < 0 && reason.empty()) reason = reasonOf(what);
  return reason;
}

// A file the library fails to create on a full disk leaves it a block it never frees, and its
// shutdown at exit loops over that block. So a new file's first page must fit before the library
// makes it; any other trouble is left to the library to report.
void checkRoomForNewFile(const std::string& path) {
  constexpr off_t kFirstPage = 4096;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const int error = ::posix_fallocate(fd, 0, kFirstPage);
  ::close(fd);
  ::unlink(path.c_str());
  if (error == ENOSPC || error == EDQUOT) {
    QV_THROW(QVException("Unable to create file " + path + ": " + std::strerror(error), QV_ERROR_FILE));
  }
}

}  // namespace

void fail(const std::string& what) { QV_THROW(QVException(reasonOf(what), QV_ERROR_FILE)); }

void Handle::reset() noexcept {
  if (id_ >= 0 && close_ != nullptr) {
    try {
      release(id_, close_, {});
    } catch (...) {
      // Only making a text can throw; an error path has nothing more to do for the id then.
    }
  }
  id_ = H5I_INVALID_HID;
}

void Handle::close(const std::string& what) {
  if (id_ < 0 || close_ == nullptr) return;
  const std::string reason = release(std::exchange(id_, H5I_INVALID_HID), close_, what);
  if (!reason.empty()) QV_THROW(QVException(reason, QV_ERROR_FILE));
}

Handle checked(hid_t id, herr_t (*close)(hid_t), const std::string& what) {
  if (id < 0) fail(what);
  return Handle(id, close);
}

void check(herr_t status, const std::string& what) {
  if (status < 0) fail(what);
}

int descriptorOf(hid_t id) {
  const hid_t file = H5Iget_file_id(id);
  if (file < 0) return -1;
  void* handle = nullptr;
  const herr_t found = H5Fget_vfd_handle(file, H5P_DEFAULT, &handle);
  H5Fclose(file);
  return found < 0 || handle == nullptr ? -1 : *static_cast<int*>(handle);
}

void reserveStorage(hid_t dataset, const std::string& what) {
  const haddr_t at = H5Dget_offset(dataset);
  const hsize_t bytes = H5Dget_storage_size(dataset);
  const int fd = descriptorOf(dataset);
  if (at == HADDR_UNDEF || fd < 0) return;
  if (const int error = reserveFileRange(fd, at, bytes)) {
    QV_THROW(QVException(what + ": " + std::strerror(error), QV_ERROR_FILE));
  }
}

Handle openOrCreateFile(const std::string& path) {
  silenceLibrary();
  // The POSIX driver, whatever the environment selects: a failed write is set aside through its
  // descriptor.
  const Handle access = checked(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "Unable to create property list");
  check(H5Pset_fapl_sec2(access.id()), "Unable to set property list");
  struct stat info {};
  hid_t id = H5I_INVALID_HID;
  if (::stat(path.c_str(), &info) == 0) {
    id = H5Fopen(path.c_str(), H5F_ACC_RDWR, access.id());
  } else {
    checkRoomForNewFile(path);
    id = H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, access.id());
  }
  return checked(id, H5Fclose, "Unable to create file " + path);
}

bool exists(hid_t file, const std::string& path) {
  silenceLibrary();
  if (path.empty() || path == "/") return true;
  // Each level is tested on its own: the library refuses a path whose parent is missing.
  size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;
    const htri_t link = H5Lexists(file, prefix.c_str(), H5P_DEFAULT);
    if (link < 0) fail("Unable to check for the object " + prefix);
    if (link == 0) return false;
    if (end != std::string::npos && H5Oexists_by_name(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
  }
  return H5Oexists_by_name(file, path.c_str(), H5P_DEFAULT) > 0;
}

void createGroups(hid_t file, const std::string& path) {
  const Handle links = checked(H5Pcreate(H5P_LINK_CREATE), H5Pclose, "Unable to create property list");
  check(H5Pset_create_intermediate_group(links.id(), 1), "Unable to set property list");
  checked(H5Gcreate2(file, path.c_str(), links.id(), H5P_DEFAULT, H5P_DEFAULT), H5Gclose,
          "Unable to create the group \"" + path + "\":");
}

Handle openGroup(hid_t file, const std::string& path) {
  return checked(H5Gopen2(file, path.c_str(), H5P_DEFAULT), H5Gclose, "Unable to open the group \"" + path + "\":");
}

template <typename T>
Handle typeOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    Handle type = checked(H5Tcopy(H5T_C_S1), H5Tclose, "Unable to copy the string type");
    check(H5Tset_size(type.id(), H5T_VARIABLE), "Unable to size the string type");
    check(H5Tset_cset(type.id(), H5T_CSET_UTF8), "Unable to set the string character set");
    return type;
  } else {
    return checked(H5Tcopy(nativeType<T>()), H5Tclose, "Unable to copy a native type");
  }
}

template Handle typeOf<float>();
template Handle typeOf<double>();
template Handle typeOf<uint8_t>();
template Handle typeOf<uint16_t>();
template Handle typeOf<uint32_t>();
template Handle typeOf<uint64_t>();
template Handle typeOf<int16_t>();
template Handle typeOf<int32_t>();
template Handle typeOf<int64_t>();
template Handle typeOf<std::string>();

WriteBuffer<std::string>::WriteBuffer(const std::vector<std::string>& values) {
  pointers.reserve(values.size());
  for (const std::string& value : values) pointers.push_back(value.c_str());
  data = pointers.data();
}

bool hasAttribute(hid_t object, const std::string& name) {
  const htri_t found = H5Aexists(object, name.c_str());
  if (found < 0) fail("Unable to check for attribute in group");
  return found > 0;
}

namespace {
void writeAttribute(hid_t object, const std::string& name, hid_t type, const void* value) {
  const Handle space = checked(H5Screate(H5S_SCALAR), H5Sclose, "Unable to create the dataspace");
  const Handle attribute = checked(H5Acreate2(object, name.c_str(), type, space.id(), H5P_DEFAULT, H5P_DEFAULT),
                                   H5Aclose, "Unable to create the attribute \"" + name + "\":");
  check(H5Awrite(attribute.id(), type, value), "Unable to write the attribute \"" + name + "\":");
}
}  // namespace

void writeTextAttribute(hid_t object, const std::string& name, const std::string& value) {
  const Handle type = typeOf<std::string>();
  const char* text = value.c_str();
  writeAttribute(object, name, type.id(), &text);
}

void writeDoubleAttribute(hid_t object, const std::string& name, double value) {
  writeAttribute(object, name, H5T_NATIVE_DOUBLE, &value);
}

std::string fileName(hid_t object) {
  const ssize_t size = H5Fget_name(object, nullptr, 0);
  if (size <= 0) return {};
  std::string name(static_cast<size_t>(size), '\0');
  H5Fget_name(object, name.data(), name.size() + 1);
  return name;
}

}  // namespace quvane::hdf5
