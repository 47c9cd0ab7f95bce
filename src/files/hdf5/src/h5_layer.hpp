#pragma once

// A thin owner of HDF5 C handles and the few operations the writer needs. Every failure becomes a
// QVException whose text is the operation's message followed by the first entry of the library's
// error stack, so a caller learns both what we tried and why the library refused.

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quvane::hdf5 {

/// Throws "<what> <major> (<minor>)" from the library's error stack, or "<what>: Unknown HDF5 error".
[[noreturn]] void fail(const std::string& what);

/// One handle, closed by the function that fits its kind. A file or dataset is flushed before it
/// is closed; when that flush fails (a full disk), the writes the library still holds go to a
/// memory copy of the file, so that the close completes: a close that fails leaves an id behind
/// that crashes the library's shutdown at process exit.
class Handle {
 public:
  Handle() = default;
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)), close_(other.close_) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, H5I_INVALID_HID);
      close_ = other.close_;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  hid_t id() const noexcept { return id_; }
  explicit operator bool() const noexcept { return id_ >= 0; }
  /// Closes without reporting: for error paths, where a failure is already on its way.
  void reset() noexcept;
  /// Closes a handle that was written through; a flush or close that failed, or a file whose
  /// writes had to be set aside before, throws `what` with the library's reason.
  void close(const std::string& what);

 private:
  hid_t id_ = H5I_INVALID_HID;
  herr_t (*close_)(hid_t) = nullptr;
};

/// Checks a returned id; throws `what` when negative.
Handle checked(hid_t id, herr_t (*close)(hid_t), const std::string& what);
void check(herr_t status, const std::string& what);

/// Allocates on disk, in one request, the storage the library has placed for a contiguous
/// dataset, so that blocks written into it in any order cost what one sequential write does. A
/// full disk throws `what` with the system's reason; a dataset not yet placed is left alone.
void reserveStorage(hid_t dataset, const std::string& what);

/// The descriptor of the file that holds the object (files are opened with the POSIX driver); -1
/// for objects without a file.
int descriptorOf(hid_t id);

/// Opens the file for reading and writing, or creates it when absent; never truncates.
Handle openOrCreateFile(const std::string& path);

/// True when an object exists at the absolute path; false when it or a parent is missing.
bool exists(hid_t file, const std::string& path);
/// Creates the group and its missing parents.
void createGroups(hid_t file, const std::string& path);
Handle openGroup(hid_t file, const std::string& path);

/// The library's native type of a numeric element type.
template <typename T>
hid_t nativeType() {
  if constexpr (std::is_same_v<T, float>) return H5T_NATIVE_FLOAT;
  else if constexpr (std::is_same_v<T, double>) return H5T_NATIVE_DOUBLE;
  else if constexpr (std::is_same_v<T, uint8_t>) return H5T_NATIVE_UCHAR;
  else if constexpr (std::is_same_v<T, uint16_t>) return H5T_NATIVE_USHORT;
  else if constexpr (std::is_same_v<T, uint32_t>) return H5T_NATIVE_UINT;
  else if constexpr (std::is_same_v<T, uint64_t>) return H5T_NATIVE_ULLONG;
  else if constexpr (std::is_same_v<T, int16_t>) return H5T_NATIVE_SHORT;
  else if constexpr (std::is_same_v<T, int32_t>) return H5T_NATIVE_INT;
  else {
    static_assert(std::is_same_v<T, int64_t>);
    return H5T_NATIVE_LLONG;
  }
}

/// Memory and file type of an element type; the string type is variable-length UTF-8.
template <typename T>
Handle typeOf();

/// The bytes handed to H5Dwrite for a vector: the vector itself, or pointers to its texts.
template <typename T>
struct WriteBuffer {
  explicit WriteBuffer(const std::vector<T>& values) : data(values.data()) {}
  const void* data;
};
template <>
struct WriteBuffer<std::string> {
  explicit WriteBuffer(const std::vector<std::string>& values);
  std::vector<const char*> pointers;
  const void* data;
};

/// Text attribute (scalar, variable-length UTF-8) and double attribute on an open object.
bool hasAttribute(hid_t object, const std::string& name);
void writeTextAttribute(hid_t object, const std::string& name, const std::string& value);
void writeDoubleAttribute(hid_t object, const std::string& name, double value);

/// The file name of an open object's file.
std::string fileName(hid_t object);

}  // namespace quvane::hdf5
